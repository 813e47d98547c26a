#pragma once

#include "support/bus_daemon.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace blend::test {

// A session bus of the test's own, as a desktop session has it: services such as the accessibility
// bus launcher are started on demand from the system's service files. While the object lives
// DBUS_SESSION_BUS_ADDRESS names it (the previous value comes back afterwards); the daemon and what
// it started run in a process group of their own and are ended with the object.
//
//     blend::test::SessionBus bus(display);   // throws std::runtime_error when no daemon starts
class SessionBus {
public:
    // The display is handed to the services the bus starts.
    explicit SessionBus(const QString& display);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    const QString& address() const { return address_; }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    SavedVariable busVariable_;
};

}  // namespace blend::test
