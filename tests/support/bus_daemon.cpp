/*
 * Gives tests a message bus of their own and a way to change the environment for a while.
 * startBusDaemon() blocks until the daemon's address line has come or the wait is over, and
 * SavedVariable remembers one variable's earlier state so that it can be put back.
 */
#include "support/bus_daemon.h"

#include <unistd.h>
#include <QDeadlineTimer>
#include <QFile>
#include <stdexcept>

namespace blend::test {

QString startBusDaemon(QProcess& daemon, const QTemporaryDir& folder, const QStringList& arguments,
                       const std::string& owner) {
    const QString logPath = folder.filePath(QStringLiteral("dbus-daemon.log"));
    daemon.setStandardErrorFile(logPath);
    daemon.setChildProcessModifier([] { setpgid(0, 0); });
    daemon.start(QStringLiteral("dbus-daemon"),
                 arguments + QStringList{QStringLiteral("--nofork"), QStringLiteral("--nosyslog"),
                                         QStringLiteral("--print-address")});
    if (!daemon.waitForStarted(10000))
        throw std::runtime_error(owner + ": dbus-daemon did not start: " + daemon.errorString().toStdString());

    // The daemon prints its address once it listens.
    QByteArray out;
    const QDeadlineTimer deadline(20000);
    while (!out.contains('\n') && !deadline.hasExpired() && daemon.state() == QProcess::Running) {
        daemon.waitForReadyRead(200);
        out += daemon.readAllStandardOutput();
    }
    // Without a newline indexOf() gives -1 and left() then an empty array, so half an address ends
    // in the throw below.
    const QString address = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
    if (address.isEmpty()) {
        QFile log(logPath);
        log.open(QIODevice::ReadOnly);
        throw std::runtime_error(owner + ": dbus-daemon gave no address: " + log.readAll().toStdString());
    }
    return address;
}

// Only the pointer is kept, so name must stay valid until restore(); a string literal does.
void SavedVariable::set(const char* name, const QByteArray& value) {
    name_ = name;
    // qgetenv() gives an empty array for an unset variable as well as for an empty one, so this
    // flag tells them apart.
    had_ = qEnvironmentVariableIsSet(name);
    previous_ = qgetenv(name);
    qputenv(name, value);
}

void SavedVariable::restore() const {
    if (!name_)
        return;
    if (had_)
        qputenv(name_, previous_);
    else
        qunsetenv(name_);
}

}  // namespace blend::test
