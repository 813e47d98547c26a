#pragma once

#include "support/bus_daemon.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace blend::test {

// A dbus-daemon of the test's own, standing in for the system bus: its socket lies in a temporary
// folder, its policy lets anyone own any name, and while the object lives DBUS_SYSTEM_BUS_ADDRESS
// names it (the previous value comes back afterwards). The daemon runs in a process group of its
// own and is ended with the object.
//
//     blend::test::PrivateBus bus;   // throws std::runtime_error when no daemon could be started
//     // register a stand-in service on QDBusConnection::connectToBus(bus.address(), "name")
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const QString& address() const { return address_; }
    // An address in the same folder where no bus listens.
    QString deadAddress() const;

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    SavedVariable busVariable_;
};

}  // namespace blend::test
