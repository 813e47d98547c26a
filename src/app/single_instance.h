#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace blend::app {

// One station per program folder. The lock is an flock on <folder>/blendstation.lock: the kernel
// drops it when the process ends, however it ends, so a crashed station never blocks the next
// start. The station that holds it listens on a local socket, on which a second start asks it to
// come to the front.
class StationLock : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Acquired, HeldByAnother, Failed };

    explicit StationLock(const QString& programFolder, QObject* parent = nullptr);
    ~StationLock() override;

    Outcome acquire();
    // Why acquire() failed, in Chinese, with the system's error text.
    const QString& error() const { return error_; }
    QString lockPath() const;
    // The local socket's path: in the user's runtime folder, named after the program folder.
    QString socketPath() const;

    // With the lock held: answers second starts from now on (raiseRequested).
    void listen();
    // Without it: asks the station that holds it to come to the front; true when it said so.
    bool askToRaise(int timeoutMs = 3000) const;

signals:
    void raiseRequested();

private:
    void onConnection();

    QString folder_;
    QString error_;
    int fd_ = -1;
    QLocalServer* server_ = nullptr;
};

}  // namespace blend::app
