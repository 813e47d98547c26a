#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include <sys/types.h>

class QLocalServer;

namespace blend::sim {

class PlantSimulator;

// The simulator's control interface: a Unix socket, mode 0600, taking one command a line and
// answering each with one line (see PlantSimulator::control). "quit" ends the simulator: a new one
// for the same folder asks the old one so, as that one no longer feeds the station.
class ControlServer : public QObject {
    Q_OBJECT
public:
    explicit ControlServer(PlantSimulator* sim, QObject* parent = nullptr);
    ~ControlServer() override;

    static QString socketPath(const QString& folder);

    // Listens at socketPath(folder), replacing a socket left by a simulator that is gone and asking
    // one that still listens there to quit. False with errorString() when the socket cannot be made.
    bool listen(const QString& folder);
    void close();
    QString errorString() const { return error_; }
    // What listen() found at the socket's path: a simulator of an earlier run it told to quit, or a
    // socket nobody listened on; empty when there was none.
    QString replaced() const { return replaced_; }

signals:
    void quitRequested();

private:
    void onConnection();

    PlantSimulator* sim_;
    QLocalServer* server_;
    QString error_;
    QString replaced_;
    // The socket file this server made: close() removes only that, not one a later run put there.
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// Sends one command line to the simulator at `folder` and gives its answer line, or nothing with
// *error when no simulator answers within timeoutMs.
std::optional<QString> sendControl(const QString& folder, const QString& line, int timeoutMs, QString* error);

}  // namespace blend::sim
