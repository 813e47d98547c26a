// Test main of the kiosk tests: the display comes first (Xvfb with xfwm4, as on the plant PC),
// then a QApplication on it, so the station's windows are real X windows under that window manager.
#include "app/station.h"
#include "kiosk.h"
#include "support/pty_pair.h"
#include "support/x_desktop.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <QFile>
#include <csignal>

namespace blend::test {

// Starts the built station as a child process for the tests and runs the test program itself. main
// registers the XDesktop environment, and each StationProcess then takes its environment from that
// session. Waiting goes through processEventsUntil, so the test's own event loop keeps running;
// settle passes a condition that is never true and so uses its full time.
void settle(int ms) {
    processEventsUntil([] { return false; }, ms);
}

StationProcess::StationProcess(const QString& folder, const QString& runtimeDir, const QString& name)
    : stderrPath_(folder + QStringLiteral("/") + name + QStringLiteral(".err")) {
    QProcessEnvironment env = xSession().environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    process_.setProcessEnvironment(env);
    process_.setStandardOutputFile(folder + QStringLiteral("/") + name + QStringLiteral(".out"));
    process_.setStandardErrorFile(stderrPath_);
    // Runs in the child between fork and exec, where only async-signal-safe calls such as setpgid
    // are allowed.
    process_.setChildProcessModifier([] { setpgid(0, 0); });
    // QProcess applies its environment, redirections and modifier at start(), so they are all set
    // above.
    process_.start(folder + QStringLiteral("/blendstation"), {});
    process_.waitForStarted(10000);
}

StationProcess::~StationProcess() {
    // QProcess's own destructor would kill just the direct child, not others in its group.
    endProcessGroup(process_);
}

// Reads the file afresh on each call, so a running station's output so far is visible; a file that
// cannot be opened reads as empty.
QString StationProcess::errorOutput() const {
    QFile file(stderrPath_);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int StationProcess::waitForExit(int timeoutMs) {
    processEventsUntil([&] { return process_.state() == QProcess::NotRunning; }, timeoutMs);
    if (process_.state() != QProcess::NotRunning || process_.exitStatus() != QProcess::NormalExit)
        return -1;
    return process_.exitCode();
}

void installStation(const QString& folder) {
    const QString target = folder + QStringLiteral("/blendstation");
    // QFile::copy refuses to overwrite an existing file. It carries the permissions over, so the
    // copy stays executable.
    QFile::remove(target);
    if (!QFile::copy(QStringLiteral(BLEND_PROGRAM_DIR "/blendstation"), target))
        throw std::runtime_error("cannot copy the station into " + folder.toStdString());
}

}  // namespace blend::test

// InitGoogleTest takes its own flags out of argv before XDesktop receives it. Google Test owns the
// environment and sets it up inside RUN_ALL_TESTS, ahead of the first test.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(
        new blend::test::XDesktop(argc, argv, "kiosk tests", blend::app::prepareApplication));
    return RUN_ALL_TESTS();
}
