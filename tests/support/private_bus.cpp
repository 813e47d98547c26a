/*
 * Runs a private dbus-daemon from a configuration written into a temporary folder and points the
 * system bus variable at it. The constructor writes the file, starts the daemon and sets the
 * variable last, so a failed start leaves the variable alone; the destructor restores it before
 * stopping the daemon.
 */
#include "private_bus.h"

#include <sys/types.h>
#include <unistd.h>
#include <QFile>
#include <csignal>
#include <stdexcept>

namespace blend::test {

namespace {

const char* kBusVariable = "DBUS_SYSTEM_BUS_ADDRESS";

QByteArray busConfig(const QString& socketPath) {
    return QByteArray(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)") +
           socketPath.toUtf8() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)";
}

}  // namespace

PrivateBus::PrivateBus() {
    if (!dir_.isValid())
        throw std::runtime_error("private bus: no temporary folder");
    const QString config = dir_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(busConfig(dir_.filePath(QStringLiteral("system_bus_socket")))) < 0)
        throw std::runtime_error("private bus: cannot write the configuration");
    file.close();

    address_ = startBusDaemon(daemon_, dir_, {QStringLiteral("--config-file=") + config}, "private bus");
    busVariable_.set(kBusVariable, address_.toUtf8());
}

PrivateBus::~PrivateBus() {
    busVariable_.restore();
    if (daemon_.state() != QProcess::NotRunning) {
        // A negative number signals a whole process group, which here carries the daemon's process
        // id.
        const pid_t group = static_cast<pid_t>(daemon_.processId());
        ::kill(-group, SIGTERM);
        // SIGTERM gets five seconds before SIGKILL; the second wait lets QProcess collect the
        // ended process before daemon_ is destroyed.
        if (!daemon_.waitForFinished(5000)) {
            ::kill(-group, SIGKILL);
            daemon_.waitForFinished(5000);
        }
    }
}

QString PrivateBus::deadAddress() const {
    return QStringLiteral("unix:path=") + dir_.filePath(QStringLiteral("no_bus_here"));
}

}  // namespace blend::test
