#include "app/single_instance.h"

#include "db/regular_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

namespace blend::app {

namespace {

const QByteArray kRaise = "raise\n";
const QByteArray kRaised = "raised\n";

}  // namespace

StationLock::StationLock(const QString& programFolder, QObject* parent)
    : QObject(parent), folder_(QFileInfo(programFolder).canonicalFilePath()) {
    if (folder_.isEmpty())
        folder_ = QDir::cleanPath(QDir(programFolder).absolutePath());
}

StationLock::~StationLock() {
    if (server_)
        server_->close();  // removes the socket file
    if (fd_ >= 0)
        ::close(fd_);
}

QString StationLock::lockPath() const {
    return folder_ + QStringLiteral("/blendstation.lock");
}

QString StationLock::socketPath() const {
    // A socket path is limited to about a hundred bytes: the folder is named by a hash.
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        dir = QDir::tempPath();
    const QByteArray hash = QCryptographicHash::hash(folder_.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return dir + QStringLiteral("/blendstation-") + QString::fromLatin1(hash);
}

StationLock::Outcome StationLock::acquire() {
    // Close-on-exec: the report helper and LibreOffice, which may outlive a crashed station, must
    // not hold the lock for it. Read-only is enough for flock, and works on a lock file another
    // user (root, by hand) made.
    // Never through a link (root would create or lock its target) nor on a FIFO (the open would wait
    // for a writer for ever).
    QString why;
    fd_ = db::openRegularFile(lockPath(), O_RDONLY | O_CREAT, 0664, why);
    if (fd_ < 0) {
        error_ = QStringLiteral("无法建立运行锁文件 %1：%2").arg(lockPath(), why);
        return Outcome::Failed;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
        return Outcome::Acquired;
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    if (err == EWOULDBLOCK)
        return Outcome::HeldByAnother;
    error_ = QStringLiteral("无法锁定运行锁文件 %1：%2").arg(lockPath(), QString::fromLocal8Bit(std::strerror(err)));
    return Outcome::Failed;
}

void StationLock::listen() {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a station that crashed: the lock says no one listens on it.
    QLocalServer::removeServer(socketPath());
    if (!server_->listen(socketPath())) {
        qWarning("blendstation: no local socket %s for a second start to reach: %s", qPrintable(socketPath()),
                 qPrintable(server_->errorString()));
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, &StationLock::onConnection);
}

void StationLock::onConnection() {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            if (!client->canReadLine())
                return;
            if (client->readLine() == kRaise) {
                emit raiseRequested();
                client->write(kRaised);
                client->flush();
            }
            client->disconnectFromServer();
        });
    }
}

bool StationLock::askToRaise(int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kRaise);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    return socket.readLine() == kRaised;
}

}  // namespace blend::app
