#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

namespace blend::test {

// Starts dbus-daemon with these arguments (and --nofork, --nosyslog, --print-address) in a process
// group of its own, its standard error in the folder's dbus-daemon.log, and returns the address it
// prints once it listens. Throws std::runtime_error beginning with `owner` ("session bus"), with
// the daemon's log when it gave no address.
QString startBusDaemon(QProcess& daemon, const QTemporaryDir& folder, const QStringList& arguments,
                       const std::string& owner);

// An environment variable set for a while: restore() puts back the value it had, or that it had
// none.
class SavedVariable {
public:
    void set(const char* name, const QByteArray& value);
    void restore() const;

private:
    const char* name_ = nullptr;
    bool had_ = false;
    QByteArray previous_;
};

}  // namespace blend::test
