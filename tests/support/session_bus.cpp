/*
 * Runs a D-Bus session daemon on a socket in a temporary folder, which also serves as its home and
 * runtime folder, and points this process at it from the end of construction until destruction.
 */
#include "support/session_bus.h"

#include "support/x_session.h"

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
    // Inherited addresses would lead the services this daemon starts to the buses of the
    // surrounding desktop.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    daemon_.setProcessEnvironment(env);
    address_ = startBusDaemon(
        daemon_, dir_,
        {QStringLiteral("--session"), QStringLiteral("--address=unix:path=") + dir_.filePath(QStringLiteral("bus"))},
        "session bus");
    busVariable_.set(kBusVariable, address_.toUtf8());
}

SessionBus::~SessionBus() {
    // The variable goes back first, so it does not name a bus that is being ended.
    busVariable_.restore();
    endProcessGroup(daemon_);
}

}  // namespace blend::test
