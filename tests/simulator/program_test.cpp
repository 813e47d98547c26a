// The built simulator as the demo runs it: faults scheduled on its command line, and its own client
// sending commands to it from another process.
#include <gtest/gtest.h>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// Launches the built simulator as a child process on a temporary folder and checks it from
// outside, by exit codes, output files and what appears in the folder. `client` runs the same
// binary with --control and hands back exit code and output as an Answer; `startSimulator` sends a
// simulator's stderr to a file that `textOf` reads. A started process is not yet a serving one, so
// `waitFor` polls for the state a step depends on. Each test declares its folder before its
// processes, so they are destroyed, and ended if still running, before the folder is deleted.
const QString kProgram = QStringLiteral(BLEND_PROGRAM_DIR "/plant-simulator");

// `status` is the client's exit code, or -1 with both texts empty when the client could not be
// started or took over 10 seconds.
struct Answer {
    int status;
    QString out;
    QString err;
};

// workingDir: where the client runs, for a folder named relative to it (as the demo names it).
Answer client(const QString& folder, const QStringList& words, const QString& workingDir = {}) {
    QProcess p;
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    p.start(kProgram, QStringList{QStringLiteral("--control"), folder} + words);
    if (!p.waitForFinished(10000))
        return {-1, {}, {}};
    // Trimming drops the final newline, so callers can compare with == and endsWith.
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(p.readAllStandardError()).trimmed()};
}

// Tests the condition before the clock, so one that already holds returns at once. The clock is
// read only between calls: a slow `done`, such as one that runs a client, can overrun `timeoutMs`.
bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        ::usleep(50'000);
    }
    return true;
}

}  // namespace

TEST(SimulatorProgram, RunsScheduledFaultsAndAnswersItsClient) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    // Qt::ISODate writes whole seconds, so the fault falls due one to two seconds from now: at
    // 12:00:00.900 the text says 12:00:02, 1.1 s ahead.
    const QString soon = QDateTime::currentDateTime().addSecs(2).toString(Qt::ISODate);
    QProcess sim;
    // With files for both streams no pipe needs draining while the test waits, and stderr can be
    // read after the simulator has ended.
    sim.setStandardOutputFile(dir.filePath(QStringLiteral("frames.jsonl")));
    sim.setStandardErrorFile(dir.filePath(QStringLiteral("simulator.err")));
    sim.start(kProgram,
              {QStringLiteral("--program-folder"), folder, QStringLiteral("--running"), QStringLiteral("10,10,10,10"),
               QStringLiteral("--time-constant"), QStringLiteral("0.1"), QStringLiteral("--fault"),
               QStringLiteral("empty 2 after 0.5"), QStringLiteral("--fault"), QStringLiteral("silent 1 at ") + soon});
    ASSERT_TRUE(sim.waitForStarted());
    const QString socket = folder + QStringLiteral("/simulator.sock");
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(socket); }, 10000));

    // The status line of bin n.
    auto bin = [&](int n) {
        // A failed client leaves `out` empty, which splits into one part, not four. The result is
        // then an empty string that matches no condition, so a surrounding waitFor simply tries
        // again.
        const QStringList bins = client(folder, {QStringLiteral("status")}).out.split(QStringLiteral("; "));
        return bins.size() == 4 ? bins[n - 1] : QString();
    };
    // The text after << is evaluated only on failure and asks a new client, so it shows the state
    // after the wait, not the one last tested.
    EXPECT_TRUE(waitFor(
        [&] {
            return bin(2).endsWith(QStringLiteral("flow 0.0 total 0.001 faults empty")) ||
                   bin(2).contains(QStringLiteral("flow 0.0 "));
        },
        8000))
        << bin(2).toStdString();
    EXPECT_TRUE(waitFor([&] { return bin(1).endsWith(QStringLiteral("faults silent")); }, 8000))
        << bin(1).toStdString();

    // The cases run in order against one simulator, so what an accepted command sets stays in
    // force for the cases and checks that follow.
    struct Case {
        QStringList words;
        int status;
        const char* says;  // the answer on stdout, or why there is none on stderr
    } cases[] = {
        {{"limit", "3", "5"}, 0, "ok feeder 3 delivers at most 5 t/h"},
        {{"DRIFT", "4", "-2.5"}, 0, "ok bin 4 drifts -2.5 %/min"},
        {{"limit", "3", "-5"}, 1, "error limit wants a flow in t/h"},  // a negative number is no option
        {{"empty", "2\nclear 2"}, 1, "plant-simulator: a command is one line"},
        {{"explode"}, 1, "error unknown command \"explode\""},
    };
    for (const Case& c : cases) {
        const Answer a = client(folder, c.words);
        EXPECT_EQ(a.status, c.status) << c.words.join(' ').toStdString() << ": " << a.err.toStdString();
        // A refusal may be reported on either stream, so both are joined for it; a success must be
        // on stdout. Only the beginning is compared, as the message may go on.
        EXPECT_TRUE((a.status == 0 ? a.out : a.out + a.err).startsWith(QLatin1String(c.says)))
            << c.words.join(u' ').toStdString() << " -> " << a.out.toStdString() << a.err.toStdString();
    }
    // The refused "limit 3 -5" must have left the earlier limit of 5 in place.
    EXPECT_TRUE(bin(3).endsWith(QStringLiteral("faults limit 5"))) << bin(3).toStdString();
    // For a folder /tmp/x the client runs in /tmp and is given just "x".
    const Answer relative = client(QFileInfo(folder).fileName(), {QStringLiteral("unplug"), QStringLiteral("2")},
                                   QFileInfo(folder).absolutePath());
    EXPECT_EQ(relative.out, QStringLiteral("ok COM2 (controller) unplugged")) << relative.err.toStdString();

    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_FALSE(QFileInfo::exists(socket)) << "the simulator removes its socket";
    // With the socket file gone the client says that none runs; a socket left by a killed
    // simulator gives "no simulator answers" instead.
    const Answer gone = client(folder, {QStringLiteral("status")});
    EXPECT_EQ(gone.status, 1);
    EXPECT_TRUE(gone.err.contains(QStringLiteral("no simulator runs for"))) << gone.err.toStdString();

    QFile log(dir.filePath(QStringLiteral("simulator.err")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString err = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(err.contains(QStringLiteral("scheduled empty 2: ok bin 2 runs empty"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("scheduled silent 1: ok meter 1 stops answering"))) << err.toStdString();
}

namespace {

// A simulator for `folder` at the set flows given, its standard error in `err`.
void startSimulator(QProcess& sim, const QString& folder, const QString& flows, const QString& err,
                    const QStringList& more = {}) {
    sim.setStandardOutputFile(QProcess::nullDevice());
    sim.setStandardErrorFile(err);
    sim.start(kProgram, QStringList{QStringLiteral("--program-folder"), folder, QStringLiteral("--running"), flows,
                                    QStringLiteral("--flow-noise"), QStringLiteral("0")} +
                            more);
    // A fatal assertion leaves only this helper, not the test that called it.
    ASSERT_TRUE(sim.waitForStarted());
}

// A file that cannot be opened reads as empty, so this can be polled before the simulator has
// created it.
QString textOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

// A second run for the same folder takes the commands over from whatever the first left: a
// simulator still running (it feeds nobody once its links are taken) is told to quit, a socket
// of a killed one is replaced; the answers then come from the simulator on the links.
TEST(SimulatorProgram, AnEarlierRunIsReplacedNotLeftAnswering) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "earlier simulator killed" : "earlier simulator still running");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString folder = dir.path();
        const QString socket = folder + QStringLiteral("/simulator.sock");
        QProcess first;
        startSimulator(first, folder, QStringLiteral("11,11,11,11"), dir.filePath(QStringLiteral("first.err")));
        // Status 0 proves that a simulator answers, which the socket file alone would not.
        ASSERT_TRUE(waitFor([&] { return client(folder, {QStringLiteral("status")}).status == 0; }, 10000));
        if (killed) {
            // SIGKILL cannot be handled, so the simulator gets no chance to clean up.
            first.kill();
            ASSERT_TRUE(first.waitForFinished(5000));
            ASSERT_TRUE(QFileInfo::exists(socket)) << "a killed simulator leaves its socket";
            EXPECT_TRUE(
                client(folder, {QStringLiteral("status")}).err.contains(QStringLiteral("no simulator answers")));
        }

        QProcess second;
        startSimulator(second, folder, QStringLiteral("22,22,22,22"), dir.filePath(QStringLiteral("second.err")));
        // Skipped after a kill because waitForFinished returns false for a process whose end was
        // already waited for.
        if (!killed) {
            ASSERT_TRUE(first.waitForFinished(10000)) << "the earlier simulator is told to quit";
            EXPECT_EQ(first.exitCode(), 0);
        }
        // Until the second simulator reports the takeover, a status request might still be
        // answered by the first.
        ASSERT_TRUE(
            waitFor([&] { return textOf(dir.filePath(QStringLiteral("second.err"))).contains("replaced"); }, 10000))
            << textOf(dir.filePath(QStringLiteral("second.err"))).toStdString();
        const Answer status = client(folder, {QStringLiteral("status")});
        EXPECT_EQ(status.status, 0) << status.err.toStdString();
        // The two runs differ in their set flows, 11 and 22, so the answer shows which one gave
        // it.
        EXPECT_TRUE(status.out.contains(QStringLiteral("set 22"))) << status.out.toStdString();
        EXPECT_FALSE(status.out.contains(QStringLiteral("set 11"))) << status.out.toStdString();
        EXPECT_TRUE(QFileInfo::exists(socket)) << "the first one's end left the second one's socket";
        // exists() follows the link, so a COM1 that names a vanished device fails here too.
        EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/COM1")).exists()) << "the first one's end left the links";
        second.terminate();
        ASSERT_TRUE(second.waitForFinished(5000));
    }
}

// Started with --end-with, the simulator goes with that process however it ends, its links too.
TEST(SimulatorProgram, EndsWithTheProcessItWasToldToEndWith) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess parent;
    parent.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(parent.waitForStarted());
    QProcess sim;
    startSimulator(sim, dir.path(), QStringLiteral("10,10,10,10"), dir.filePath(QStringLiteral("sim.err")),
                   {QStringLiteral("--end-with"), QString::number(parent.processId())});
    // Only a simulator that already serves has something to clean up when the other process ends.
    ASSERT_TRUE(waitFor([&] { return client(dir.path(), {QStringLiteral("status")}).status == 0; }, 10000));
    parent.kill();
    // Waiting also reaps the killed process; until then its id would still exist as a zombie.
    ASSERT_TRUE(parent.waitForFinished(5000));
    ASSERT_TRUE(sim.waitForFinished(5000)) << textOf(dir.filePath(QStringLiteral("sim.err"))).toStdString();
    // Only `sleep` was signalled, so exit code 0 means the simulator ended by itself and in order.
    EXPECT_EQ(sim.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("COM1"))));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("simulator.sock"))));

    // A process that is already gone: the simulator does not start at all.
    QProcess late;
    startSimulator(late, dir.path(), QStringLiteral("10,10,10,10"), dir.filePath(QStringLiteral("late.err")),
                   {QStringLiteral("--end-with"), QString::number(parent.processId())});
    ASSERT_TRUE(late.waitForFinished(5000));
    EXPECT_NE(late.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("COM1"))));
}
