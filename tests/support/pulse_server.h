#pragma once

#include "support/bus_daemon.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace blend::test {

// A PulseAudio server of the test's own with one null sink ("null"), run as the current user on a
// runtime, state and home folder of its own in a temporary folder, so it touches no sound server of
// the machine. While the object lives PULSE_SERVER names it (the previous value comes back
// afterwards), so the station's audio output and the pactl/parec run here all reach it. The server
// runs in a process group of its own and is ended with the object.
//
//     blend::test::PulseServer pulse;
//     ASSERT_TRUE(pulse.running()) << pulse.failure();
//
// It waits for the server as long as a loaded machine may need (a minute); a server that does not
// come up is a failure that says why, never a skip: a skip would pass unseen in the suite.
//
// Qt's audio connects to the server once per process, at its first use: a test program that runs
// several tests in one process shares that connection, so each sound test wants its own process
// (as ctest runs them).
class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool running() const { return failure_.isEmpty(); }
    // Why the server could not be started, with the end of its log.
    const QString& failure() const { return failure_; }
    const QString& address() const { return address_; }
    // An address in the same folder where no server listens.
    QString deadAddress() const;

    // Stops the server where it stands (SIGSTOP), so that it takes connections but answers nothing,
    // and lets it go on.
    void pause();
    void resume();

    // The process ids of the clients with a stream playing into the server now.
    QList<qint64> streamProcesses() const;
    // The loudest sample (0 to 32767) of what the null sink plays over the time given, recorded from
    // its monitor while this process's events are handled (the station's output runs on them); -1
    // when the monitor brought less.
    int peakOver(int milliseconds) const;

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    QString failure_;
    SavedVariable serverVariable_;
};

}  // namespace blend::test
