#include "control_server.h"

#include "plant_simulator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/stat.h>

namespace blend::sim {

namespace {

// A line longer than this is no command; the client is told so and the rest is dropped.
constexpr qsizetype kMaxLine = 1024;

}  // namespace

ControlServer::ControlServer(PlantSimulator* sim, QObject* parent)
    : QObject(parent), sim_(sim), server_(new QLocalServer(this)) {
    connect(server_, &QLocalServer::newConnection, this, &ControlServer::onConnection);
}

ControlServer::~ControlServer() {
    close();
}

QString ControlServer::socketPath(const QString& folder) {
    // Absolute: QLocalSocket takes a relative name for one in the temporary folder, so "--control
    // build/default/demo" would ask a socket that is not there.
    return QDir(folder).absoluteFilePath(QStringLiteral("simulator.sock"));
}

bool ControlServer::listen(const QString& folder) {
    close();
    replaced_.clear();
    const QString path = socketPath(folder);
    {
        // One still answering is a simulator of an earlier run (its demo ended without it): this run
        // has taken the COM links over, so it feeds nobody and must not take the commands.
        QLocalSocket old;
        old.connectToServer(path);
        if (old.waitForConnected(1000)) {
            old.write("quit\n");
            old.waitForBytesWritten(1000);
            const bool answered = old.waitForReadyRead(2000) && old.readLine().startsWith("ok");
            // Gone before this one listens, so that its close never meets this run's socket.
            if (answered && old.state() == QLocalSocket::ConnectedState)
                old.waitForDisconnected(3000);
            replaced_ = answered ? QStringLiteral("the simulator of an earlier run, told to quit")
                                 : QStringLiteral("a simulator that would not quit, no longer reachable");
        } else if (QFileInfo::exists(path)) {
            // Nobody answers: left by a simulator that was killed.
            replaced_ = QStringLiteral("a socket nobody listened on");
        }
    }
    QLocalServer::removeServer(path);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        error_ = QStringLiteral("cannot listen on %1: %2").arg(path, server_->errorString());
        return false;
    }
    // Only the user who runs the demo may trigger faults; Qt's user access leaves the x bits on.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    error_.clear();
    return true;
}

void ControlServer::close() {
    if (!server_->isListening())
        return;
    // QLocalServer's close removes the file by name, which may by now be the next run's socket: a
    // server whose file is gone is let go unclosed (its descriptor goes with the process).
    struct stat st;
    const QByteArray path = QFile::encodeName(server_->fullServerName());
    if (::stat(path.constData(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
        server_->close();
        return;
    }
    server_->disconnect(this);
    server_->setParent(nullptr);
    server_ = new QLocalServer(this);
    connect(server_, &QLocalServer::newConnection, this, &ControlServer::onConnection);
}

void ControlServer::onConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine(kMaxLine + 1);
                QString answer;
                if (line.size() > kMaxLine && !line.endsWith('\n')) {
                    answer = QStringLiteral("error line longer than %1 characters").arg(kMaxLine);
                    socket->write(answer.toUtf8() + '\n');
                    socket->disconnectFromServer();
                    return;
                }
                if (QString::fromUtf8(line).trimmed().compare(u"quit", Qt::CaseInsensitive) == 0) {
                    socket->write("ok quitting\n");
                    socket->flush();
                    emit quitRequested();
                    return;
                }
                answer = sim_->control(QString::fromUtf8(line));
                socket->write(answer.toUtf8() + '\n');
            }
            if (socket->bytesAvailable() > kMaxLine) {
                socket->write(QStringLiteral("error line longer than %1 characters\n").arg(kMaxLine).toUtf8());
                socket->disconnectFromServer();
            }
        });
    }
}

std::optional<QString> sendControl(const QString& folder, const QString& line, int timeoutMs, QString* error) {
    const QString path = ControlServer::socketPath(folder);
    // The server answers line by line and only one answer is read here, so a second command's
    // answer would be lost.
    if (line.contains(u'\n') || line.contains(u'\r')) {
        if (error)
            *error = QStringLiteral("a command is one line");
        return std::nullopt;
    }
    if (!QFile::exists(path)) {
        if (error)
            *error = QStringLiteral("no simulator runs for %1 (no %2)").arg(folder, path);
        return std::nullopt;
    }
    QLocalSocket socket;
    QElapsedTimer clock;
    clock.start();
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) {
        if (error)
            *error = QStringLiteral("no simulator answers on %1: %2").arg(path, socket.errorString());
        return std::nullopt;
    }
    socket.write(line.toUtf8() + '\n');
    while (!socket.canReadLine()) {
        // The clock started before connecting: with 2000 ms given and 300 spent, 1700 remain for
        // the whole answer.
        const int left = timeoutMs - int(clock.elapsed());
        if (left <= 0 || !socket.waitForReadyRead(left)) {
            if (error)
                *error = QStringLiteral("the simulator on %1 gave no answer").arg(path);
            return std::nullopt;
        }
    }
    return QString::fromUtf8(socket.readLine()).trimmed();
}

}  // namespace blend::sim
