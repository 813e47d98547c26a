#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

namespace blend::sim {

// One end of a field line: the master side of a pseudo-terminal pair, with a link in the program
// folder pointing at the slave device that the station opens as its port.
class PtyPort : public QObject {
    Q_OBJECT
public:
    explicit PtyPort(QObject* parent = nullptr);
    ~PtyPort() override;

    // Opens a pair, puts the line in raw mode at `baud` and points `linkPath` at the slave device,
    // replacing a link left by an earlier run (but never a file or folder). On failure returns
    // false with the reason in *error.
    bool open(const QString& linkPath, int baud, QString* error);
    // Removes the link (if it is still ours) and closes both sides.
    void close();
    // The device goes away as a pulled-out adapter does: both sides closed, the link left pointing
    // at nothing. plug() opens a new pair behind the same link.
    void unplug();
    bool plug(QString* error);
    bool unplugged() const { return !unpluggedLink_.isEmpty(); }
    bool isOpen() const { return master_ >= 0; }
    const QString& slavePath() const { return slavePath_; }
    const QString& linkPath() const { return linkPath_; }

    // Sends characters at the wire's pace (bitsPerChar / baud seconds each) rather than all at once,
    // so the station sees a reply arrive over several reads as from a real line. baud 0: at once.
    void setPacing(int baud, int bitsPerChar);
    void write(const QByteArray& bytes);
    bool outputIdle() const { return pending_.isEmpty(); }

signals:
    void received(const QByteArray& bytes);

private:
    void onReadable();
    void flushDue();

    int master_ = -1;
    // Held open so that the master side never sees a hang-up while the station is not connected,
    // and so that the line settings survive the station closing and reopening its port.
    int slave_ = -1;
    QString slavePath_;
    QString linkPath_;
    int baud_ = 0;
    QString unpluggedLink_;  // the link left behind by unplug(), and the device it named
    QString unpluggedSlave_;
    QSocketNotifier* readNotifier_ = nullptr;
    QTimer* writeTimer_ = nullptr;
    QByteArray pending_;
    qint64 charNs_ = 0;
    qint64 nextCharAtNs_ = 0;
    QElapsedTimer clock_;
};

}  // namespace blend::sim
