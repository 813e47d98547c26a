#include "support/session_bus.h"

#include "support/x_session.h"

#include <unistd.h>
#include <QDeadlineTimer>
#include <QFile>
#include <stdexcept>

namespace blend::test {

namespace {

const char* kBusVariable = "DBUS_SESSION_BUS_ADDRESS";

}  // namespace

SessionBus::SessionBus(const QString& display) {
    if (!dir_.isValid())
        throw std::runtime_error("session bus: no temporary folder");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("HOME"), dir_.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    daemon_.setProcessEnvironment(env);
    daemon_.setStandardErrorFile(dir_.filePath(QStringLiteral("dbus-daemon.log")));
    daemon_.setChildProcessModifier([] { setpgid(0, 0); });
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nosyslog"),
                   QStringLiteral("--address=unix:path=") + dir_.filePath(QStringLiteral("bus")),
                   QStringLiteral("--print-address")});
    if (!daemon_.waitForStarted(10000))
        throw std::runtime_error("session bus: dbus-daemon did not start: " + daemon_.errorString().toStdString());

    // The daemon prints its address once it listens.
    QByteArray out;
    const QDeadlineTimer deadline(20000);
    while (!out.contains('\n') && !deadline.hasExpired() && daemon_.state() == QProcess::Running) {
        daemon_.waitForReadyRead(200);
        out += daemon_.readAllStandardOutput();
    }
    address_ = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
    if (address_.isEmpty()) {
        QFile log(dir_.filePath(QStringLiteral("dbus-daemon.log")));
        log.open(QIODevice::ReadOnly);
        throw std::runtime_error("session bus: dbus-daemon gave no address: " + log.readAll().toStdString());
    }
    hadAddress_ = qEnvironmentVariableIsSet(kBusVariable);
    previousAddress_ = qgetenv(kBusVariable);
    qputenv(kBusVariable, address_.toUtf8());
}

SessionBus::~SessionBus() {
    if (hadAddress_)
        qputenv(kBusVariable, previousAddress_);
    else
        qunsetenv(kBusVariable);
    endProcessGroup(daemon_);
}

}  // namespace blend::test
