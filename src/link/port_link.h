#pragma once

#include "link/serial_port.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

namespace blend::link {

// One station port (1 or 2) for the life of the station: finds its device through the program
// folder, opens it with its fixed settings, and when the device goes away (a USB adapter pulled, the
// simulator restarted) keeps trying to get it back, looking COM<N> up afresh each time.
class PortLink : public QObject {
    Q_OBJECT
public:
    PortLink(int portNumber, QString programFolder, QString settings, QObject* parent = nullptr);

    // The start-up open: throws SerialError when the device cannot be opened or set, and leaves
    // nothing open then.
    void open();
    bool isConnected() const { return port_.isOpen(); }
    int portNumber() const { return portNumber_; }
    // The device of the last open (the COM<N> link itself when there is one).
    const QString& devicePath() const { return port_.devicePath(); }

    // Sends without blocking. While the device is lost the bytes are dropped: a poll letter or a
    // controller frame held back for a dead line would only arrive stale; the next one is sent
    // fresh once the line is back.
    void write(const QByteArray& bytes) { port_.write(bytes); }
    void setWakeSize(int characters) { port_.setWakeSize(characters); }
    QByteArray readAll() { return port_.readAll(); }

    void setRetryInterval(int milliseconds);
    int retryInterval() const { return retryTimer_.interval(); }

signals:
    void readyRead();
    void lost(const QString& reason);
    void reconnected();

private:
    void openDevice();
    void onLost(const QString& reason);
    void retry();

    int portNumber_;
    QString programFolder_;
    QString settings_;
    SerialPort port_;
    QTimer retryTimer_;
    QString lastRetryError_;
};

}  // namespace blend::link
