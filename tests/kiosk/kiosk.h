#pragma once

#include "support/x_desktop.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace blend::test {

// Waits, with the event loop running, for the window manager and the station to have dealt with
// what was just done, WindowPin's settling included.
void settle(int ms = 1200);

// The built station in a program folder of the test's, on the test's display: its own process
// group, standard output and error in files of the folder, a runtime folder of its own.
class StationProcess {
public:
    StationProcess(const QString& folder, const QString& runtimeDir, const QString& name = QStringLiteral("station"));
    ~StationProcess();

    QProcess& process() { return process_; }
    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() == QProcess::Running; }
    QString errorOutput() const;
    // Waits for it to end; its exit code, or -1 when it did not end in time or was killed.
    int waitForExit(int timeoutMs);

private:
    QString stderrPath_;
    QProcess process_;
};

// Copies the built station into the folder (as the tests of the built programs do).
void installStation(const QString& folder);

}  // namespace blend::test
