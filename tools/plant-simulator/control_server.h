#pragma once

#include <QObject>
#include <QString>
#include <optional>

class QLocalServer;

namespace blend::sim {

class PlantSimulator;

// The simulator's control interface: a Unix socket, mode 0600, taking one command a line and
// answering each with one line (see PlantSimulator::control).
class ControlServer : public QObject {
    Q_OBJECT
public:
    explicit ControlServer(PlantSimulator* sim, QObject* parent = nullptr);
    ~ControlServer() override;

    static QString socketPath(const QString& folder);

    // Listens at socketPath(folder), replacing a socket left by a simulator that is gone. False with
    // errorString() when another simulator listens there or the socket cannot be made.
    bool listen(const QString& folder);
    void close();
    QString errorString() const { return error_; }

private:
    void onConnection();

    PlantSimulator* sim_;
    QLocalServer* server_;
    QString error_;
};

// Sends one command line to the simulator at `folder` and gives its answer line, or nothing with
// *error when no simulator answers within timeoutMs.
std::optional<QString> sendControl(const QString& folder, const QString& line, int timeoutMs, QString* error);

}  // namespace blend::sim
