// The simulator running in-process on real pseudo-terminals, reached the way the station reaches
// its ports: through the COM1 and COM2 links with plain POSIX calls.
#include "control_server.h"
#include "plant_simulator.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

using namespace blend::sim;

namespace {

const QByteArray kStartBin1And3 = "gW12121900780F0A6437150164120510000000000051G";  // 25 and 120 t/h
const QByteArray kStopAll = "gW22220A141E280C0C0C0C0A0A0A0A2000000000005FG";

// The station's end of a line. It owns the descriptor and closes it on destruction, so a scope
// around a Port stands for the station closing its port.
class Port {
public:
    explicit Port(const QString& path) {
        // O_NONBLOCK matters because the simulator runs on this same thread: a blocking read would
        // stop the very code that has to answer. O_NOCTTY keeps the terminal from becoming the
        // process's controlling one.
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ >= 0) {
            // Raw mode is needed because replies end in 'z' and not in a newline: a terminal in
            // line mode would hold them back, and its echo would send them to the simulator as
            // input.
            termios tio{};
            ::tcgetattr(fd_, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~Port() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // A failed ASSERT leaves only this method; the test is marked as failed but runs on.
    void write(const QByteArray& bytes) { ASSERT_EQ(::write(fd_, bytes.constData(), bytes.size()), bytes.size()); }

    // Runs the event loop (the simulator lives on it) until `want` bytes came or the time is up.
    QByteArray read(qsizetype want, int timeoutMs) {
        QByteArray out;
        QElapsedTimer t;
        t.start();
        // `want` ends the wait but does not cap the result, as one read may bring more. Asking for
        // more than can come makes the call last the whole timeout.
        while (out.size() < want && t.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            pollfd p{fd_, POLLIN, 0};
            // Waits up to 1 ms for input, which keeps the loop from spinning at full load while
            // the event loop still gets frequent turns.
            if (::poll(&p, 1, 1) > 0) {
                char buf[256];
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0)
                    out.append(buf, n);
            }
        }
        return out;
    }

private:
    int fd_ = -1;
};

// A client of the control socket, with plain POSIX calls as a script's client would use.
class Control {
public:
    explicit Control(const QString& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        // At most one byte less than the field is copied. The structure was zeroed, so the path
        // keeps its terminating zero even when it is cut.
        std::memcpy(addr.sun_path, p.constData(), std::min<size_t>(p.size(), sizeof addr.sun_path - 1));
        // A Unix stream connect completes once the connection is queued, so it succeeds although
        // the server on this thread has not yet had a turn to accept.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Control() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    // Sends raw bytes and runs the event loop until an answer line came (without its newline), the
    // server closed the connection ("<closed>" is appended) or the time is up.
    QByteArray ask(const QByteArray& bytes, int timeoutMs = 1000) {
        // Empty input sends nothing and just collects the next answer. MSG_NOSIGNAL turns a write
        // to a closed connection into an error, where SIGPIPE would end the test program.
        if (!bytes.isEmpty() && ::send(fd_, bytes.constData(), bytes.size(), MSG_NOSIGNAL) != bytes.size())
            return "<send failed>";
        QElapsedTimer t;
        t.start();
        // An answer left over from an earlier call is returned at once, without running the event
        // loop.
        while (!pending_.contains('\n') && t.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 1) > 0) {
                char buf[512];
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n <= 0) {
                    pending_ += "<closed>";
                    break;
                }
                pending_.append(buf, n);
            }
        }
        const qsizetype end = pending_.indexOf('\n');
        const QByteArray line = end < 0 ? pending_ : pending_.left(end);
        // Takes out one line with its newline and keeps the rest for the next call. Without a
        // newline, after a timeout or a close, everything received so far is handed out and the
        // buffer is emptied.
        pending_.remove(0, end < 0 ? pending_.size() : end + 1);
        return line;
    }

private:
    int fd_ = -1;
    // Bytes received but not yet returned, such as the second of two answers that came together.
    QByteArray pending_;
};

// Lets time pass while the simulator keeps working; a plain sleep would stop its timers, which run
// on this thread.
void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        ::usleep(1000);
    }
}

// Flow in t/h as the reply carries it (six digits in tenths, least significant first).
double replyFlow(const QByteArray& reply) {
    // A reply has 19 characters: the letter, 11 digits of total, 6 of flow and a 'z', so the flow
    // starts at index 12. "052000" reversed is "000250", which is 250 tenths or 25.0 t/h.
    QByteArray digits = reply.mid(12, 6);
    std::reverse(digits.begin(), digits.end());
    return digits.toInt() / 10.0;
}

class SimulatorRun : public ::testing::Test {
protected:
    // A failed ASSERT in here returns from this helper only, not from the test that called it.
    void startWith(SimOptions o) {
        ASSERT_TRUE(dir.isValid());
        sim = std::make_unique<PlantSimulator>(o);
        ASSERT_TRUE(sim->start(dir.path())) << sim->errorString().toStdString();
    }
    QString com(int n) const { return dir.filePath(QStringLiteral("COM%1").arg(n)); }
    // Needs startWith first, since the server is given a pointer to the running simulator.
    void listen() {
        control = std::make_unique<ControlServer>(sim.get());
        ASSERT_TRUE(control->listen(dir.path())) << control->errorString().toStdString();
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // server goes before the simulator it points to, and the folder goes after both.
    QTemporaryDir dir;
    std::unique_ptr<PlantSimulator> sim;
    std::unique_ptr<ControlServer> control;
};

// A short time constant lets a test reach steady flow in 1.5 s, which is five of them; without
// noise the flows can be held to narrow tolerances.
SimOptions quickPlant() {
    SimOptions o;
    o.timeConstant = 0.3;
    o.flowNoise = 0;
    // In t, for bins 1 to 4. On the wire they are kilograms, least significant digit first:
    // 5678.901 is sent as "10987650000" and 12.5 as "00521000000".
    o.startTotals = {5678.901, 0, 12.5, 0};
    return o;
}

}  // namespace

TEST_F(SimulatorRun, MetersAnswerTheirLetterAndSurviveTheStationReopening) {
    startWith(quickPlant());
    EXPECT_TRUE(QFileInfo(com(1)).isSymLink());
    EXPECT_EQ(QFileInfo(com(1)).symLinkTarget(), sim->meterDevice());
    {
        // Closed at the end of this block, so the simulator sees its line closed and has to serve
        // the next opener.
        Port meters(com(1));
        ASSERT_TRUE(meters.ok());
        meters.write("a");
        EXPECT_EQ(meters.read(19, 1000), QByteArray("a10987650000000000z"));
        meters.write("xe");  // a byte that addresses no meter is ignored
        EXPECT_EQ(meters.read(19, 1000), QByteArray("e00521000000000000z"));
    }
    Port reopened(com(1));
    reopened.write("g");
    EXPECT_EQ(reopened.read(19, 1000), QByteArray("g00000000000000000z"));

    sim->stop();
    EXPECT_FALSE(QFileInfo(com(1)).isSymLink());
    EXPECT_FALSE(QFileInfo(com(2)).isSymLink());
}

// An unplugged line is gone as a pulled-out adapter is: its link names a device that no longer
// exists. Plugged in again, the same link reaches a new device
// that answers; the simulator's stop removes a link left unplugged too.
TEST_F(SimulatorRun, UnpluggedLineIsGoneUntilPluggedInAgain) {
    startWith(quickPlant());
    EXPECT_EQ(sim->control(u"unplug 1"), QStringLiteral("ok COM1 (meters) unplugged"));
    // isSymLink looks at the link itself while exists follows it, so a link to a vanished device
    // gives true here and false on the next line.
    EXPECT_TRUE(QFileInfo(com(1)).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(com(1))) << "the link names nothing";
    EXPECT_FALSE(Port(com(1)).ok());
    EXPECT_TRUE(QFileInfo::exists(com(2))) << "the other line stays";
    EXPECT_TRUE(sim->status().contains(QStringLiteral("line 1 unplugged"))) << sim->status().toStdString();

    EXPECT_TRUE(sim->control(u"plug 1").startsWith(QStringLiteral("ok COM1 (meters) plugged in on /dev/")));
    EXPECT_EQ(sim->control(u"plug 1").left(2), QStringLiteral("ok")) << "plugging a plugged line changes nothing";
    Port again(com(1));
    ASSERT_TRUE(again.ok());
    again.write("a");
    // The total is the one from before: unplugging takes away the line, not what the meter has
    // counted.
    EXPECT_EQ(again.read(19, 1000), QByteArray("a10987650000000000z"));
    EXPECT_FALSE(sim->status().contains(QStringLiteral("unplugged")));

    // Left unplugged on purpose, so that stop meets a link whose device is already gone.
    sim->control(u"unplug 2");
    sim->stop();
    EXPECT_FALSE(QFileInfo(com(1)).isSymLink());
    EXPECT_FALSE(QFileInfo(com(2)).isSymLink());
}

TEST_F(SimulatorRun, StartFrameRampsTheSelectedBinsAndStopFrameBringsThemDown) {
    startWith(quickPlant());
    std::vector<ControllerFrame> frames;
    QObject::connect(sim.get(), &PlantSimulator::frameReceived, [&](const ControllerFrame& f) { frames.push_back(f); });
    Port meters(com(1));
    Port controller(com(2));

    controller.write(kStartBin1And3);
    spin(100);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].valid);
    // Read within a third of the 0.3 s time constant, so the flow has left 0 but is still well
    // short of 120.
    const double early = sim->currentFlow(3);
    EXPECT_GT(early, 0);
    EXPECT_LT(early, 120);

    // With a first-order lag, e^-5 or about 0.7 % of the step is still missing by then: some 0.8
    // of 120 t/h, inside the tolerance of 2.
    spin(1500);  // five time constants
    EXPECT_NEAR(sim->currentFlow(1), 25, 0.5);
    EXPECT_NEAR(sim->currentFlow(3), 120, 2);
    EXPECT_EQ(sim->currentFlow(2), 0);
    EXPECT_GT(sim->currentTotal(1), 5678.901);
    meters.write("e");
    const QByteArray reply = meters.read(19, 1000);
    ASSERT_EQ(reply.size(), 19);
    EXPECT_NEAR(replyFlow(reply), 120, 2);

    // A damaged frame is logged but leaves the line as it was.
    QByteArray damaged = kStopAll;
    // Index 43 is the last character before the closing G, so "5F" becomes "5E" while the length
    // and both ends stay intact.
    damaged[43] = 'E';
    controller.write(damaged);
    spin(100);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_FALSE(frames[1].valid);
    // The target and not the flow is compared, because it would jump at once if the damaged stop
    // frame had been obeyed.
    EXPECT_EQ(sim->targetFlow(3), 120);

    controller.write(kStopAll);
    spin(1500);
    EXPECT_EQ(sim->lastAcceptedFrame()->line, 2);
    EXPECT_LT(sim->currentFlow(3), 2);
}

TEST_F(SimulatorRun, FaultsShowOnTheLine) {
    SimOptions o = quickPlant();
    o.wirePacing = false;
    startWith(o);
    Port meters(com(1));
    struct Case {
        const char* what;
        FaultOptions faults;
        // A plain function pointer, so the lambdas in the rows must not capture anything.
        bool (*check)(const QByteArray&);
    } cases[] = {
        {"parity",
         {.parityErrorRate = 1},
         [](const QByteArray& r) { return r.size() == 19 && r.count('?') == 1 && r.endsWith('z'); }},
        {"dropped", {.dropCharRate = 1}, [](const QByteArray& r) { return r.size() == 18; }},
        {"extra", {.extraCharRate = 1}, [](const QByteArray& r) { return r.size() == 20; }},
        {"garbage z",
         {.garbageZRate = 1},
         [](const QByteArray& r) {
             // The first 'z' has to lie before the last 19 bytes, that is in the garbage, and the
             // real reply must follow whole. With 22 bytes received, it must be at index 0, 1 or
             // 2.
             return r.size() > 19 && r.indexOf('z') < r.size() - 19 && r.endsWith("a10987650000000000z");
         }},
    };
    for (const Case& c : cases) {
        // A rate of 1 makes the row's fault certain. The checks expect that fault alone, so each
        // call has to replace the faults of the row before.
        sim->setFaults(c.faults);
        meters.write("a");
        // Asks for 40 bytes so that the read uses its full 150 ms; stopping at 19 could miss the
        // extra character.
        const QByteArray r = meters.read(40, 150);
        EXPECT_TRUE(c.check(r)) << c.what << ": " << r.constData();
    }

    FaultOptions silent;
    // The array counts from 0, so index 1 is bin 2, the one polled with 'c'.
    silent.silent[1] = true;
    sim->setFaults(silent);
    meters.write("c");
    EXPECT_EQ(meters.read(19, 200), QByteArray());

    // A late reply is still under way when the next poll goes out.
    FaultOptions late;
    // 300 ms falls after the first read of 200 ms and inside the second of 400 ms, so the reply to
    // a single poll shows up only in the second.
    late.lateReplyMs = 300;
    sim->setFaults(late);
    meters.write("a");
    EXPECT_EQ(meters.read(19, 200), QByteArray());
    EXPECT_EQ(meters.read(19, 400), QByteArray("a10987650000000000z"));
}

// Total in t and flow in t/h of what a meter answers to its poll; nothing when it stays silent.
struct Reading {
    double total;
    double flow;
};
// An overload beside the POSIX poll, told apart by its parameters. The bin must be 1 to 4, as it
// indexes the letters: bin 3 is polled with 'e'. A reply of any length other than 19 counts as
// none.
std::optional<Reading> poll(Port& meters, int bin) {
    meters.write(QByteArray(1, "aceg"[bin - 1]));
    const QByteArray r = meters.read(19, 300);
    if (r.size() != 19)
        return std::nullopt;
    QByteArray total = r.mid(1, 11);
    std::reverse(total.begin(), total.end());
    // Eleven digits can exceed 32 bits, hence toLongLong. "10987650000" reversed is 5678901 kg,
    // which gives 5678.901 t.
    return Reading{total.toLongLong() / 1000.0, replyFlow(r)};
}

TEST_F(SimulatorRun, PlantFaultsTriggeredOnTheSocketShowInWhatTheMetersReport) {
    SimOptions o = quickPlant();
    o.wirePacing = false;
    // The bins start with set flows of their own, so no controller frame is needed.
    o.startFlows = {25, 30, 30, 20};
    startWith(o);
    listen();
    Port meters(com(1));
    Control ctl(ControlServer::socketPath(dir.path()));
    ASSERT_TRUE(ctl.ok());
    spin(1500);  // five time constants: every bin at its set flow
    for (int b = 1; b <= 4; ++b)
        ASSERT_NEAR(poll(meters, b)->flow, o.startFlows[b - 1], 0.2) << "bin " << b;

    // One connection carries several commands, an answer for each.
    EXPECT_EQ(ctl.ask("empty 2\n"), "ok bin 2 runs empty");
    EXPECT_EQ(ctl.ask("limit 3 20\n"), "ok feeder 3 delivers at most 20 t/h");
    // Two commands in one send; this call returns the first answer and the empty ask below fetches
    // the second.
    EXPECT_EQ(ctl.ask("silent 1\ndrift 4 100\n"), "ok meter 1 stops answering");
    EXPECT_EQ(ctl.ask(""), "ok bin 4 drifts 100 %/min");

    // The bin takes kEmptySeconds to run dry; the extra 200 ms leaves room for the last step
    // before the flow is expected to be exactly 0.
    spin(int(BinModel::kEmptySeconds * 1000) + 200);
    const auto emptied = poll(meters, 2);
    ASSERT_TRUE(emptied);
    EXPECT_EQ(emptied->flow, 0);
    EXPECT_NEAR(poll(meters, 3)->flow, 20, 0.2);
    EXPECT_FALSE(poll(meters, 1)) << "a silent meter sends nothing back";
    // Up by 100 %/min for over three seconds: 5 % of 20 t/h, less the lag behind it, and still rising.
    const double drifted = poll(meters, 4)->flow;
    EXPECT_GT(drifted, 20.6);
    EXPECT_EQ(sim->targetFlow(4), 20) << "the set flow stays what the station asked for";

    spin(1000);
    // Exact comparison of doubles works here because equal digits on the wire convert to equal
    // values.
    EXPECT_EQ(poll(meters, 2)->total, emptied->total) << "an empty bin's total stops rising";
    EXPECT_EQ(poll(meters, 2)->flow, 0);
    EXPECT_NEAR(poll(meters, 3)->flow, 20, 0.2) << "the limit holds";
    EXPECT_GT(poll(meters, 4)->flow, drifted);

    const QByteArray status = ctl.ask("status\n");
    // Bin 1 still shows its 25.0 t/h: the status tells what the plant does, even while that bin's
    // meter is silent.
    EXPECT_TRUE(status.startsWith("ok bin 1 set 25.0 flow 25.0 ")) << status.constData();
    // The first three end in the semicolon that separates the bins. Drift is on bin 4, the last
    // one, and is matched only up to its opening bracket.
    for (const char* fault : {"faults silent;", "faults empty;", "faults limit 20;", "faults drift 100 ("})
        EXPECT_TRUE(status.contains(fault)) << fault << " in " << status.constData();

    // The faults are undone in different ways: silent by answer, empty by refill, limit and drift
    // by clear.
    EXPECT_EQ(ctl.ask("answer 1\n"), "ok meter 1 answers again");
    EXPECT_EQ(ctl.ask("refill 2\n"), "ok bin 2 refilled");
    EXPECT_EQ(ctl.ask("clear 3\n"), "ok bin 3 has no faults");
    EXPECT_EQ(ctl.ask("clear 4\n"), "ok bin 4 has no faults");
    spin(1500);
    EXPECT_TRUE(poll(meters, 1));
    EXPECT_NEAR(poll(meters, 2)->flow, 30, 0.2);
    EXPECT_GT(poll(meters, 2)->total, emptied->total);
    EXPECT_NEAR(poll(meters, 3)->flow, 30, 0.2);
    EXPECT_NEAR(poll(meters, 4)->flow, 20, 0.2) << "clear undoes the drift";
    EXPECT_TRUE(ctl.ask("status\n").endsWith("faults none"));
}

TEST_F(SimulatorRun, MalformedControlLinesGetAnErrorAndChangeNothing) {
    startWith(quickPlant());
    listen();
    const QString path = ControlServer::socketPath(dir.path());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Control ctl(path);
    const QByteArray before = ctl.ask("status\n");
    ASSERT_TRUE(before.startsWith("ok ")) << before.constData();
    struct Case {
        QByteArray line;
        const char* answer;
    } cases[] = {
        {"\n", "error empty line; commands: empty, refill, limit, silent, answer, drift, clear, unplug, plug, status"},
        {"empty\n", "error empty wants a bin after it: empty BIN"},
        {"empty 9\n", "error bin must be 1 to 4, not \"9\""},
        {"limit 3 fast\r\n", "error limit wants a flow in t/h from 0 to 99999.9, e.g. \"limit 3 20\", not \"fast\""},
        {"drift 1 1000\n", "error drift wants percent per minute from -100 to 100, e.g. \"drift 4 2.5\", not \"1000\""},
        {QByteArray("\xff\xfe\x00\x01 2\n", 7), "error unknown command"},
    };
    for (const Case& c : cases) {
        const QByteArray got = ctl.ask(c.line);
        EXPECT_TRUE(got.startsWith(c.answer)) << c.line.constData() << " -> " << got.constData();
    }
    EXPECT_EQ(ctl.ask("status\n"), before) << "nothing changed, the connection still serves";

    // A line without end is cut off with an answer, and the server keeps serving others.
    Control flood(path);
    EXPECT_EQ(flood.ask(QByteArray(5000, 'x')), "error line longer than 1024 characters");
    EXPECT_EQ(flood.ask(""), "<closed>");
    Control next(path);
    EXPECT_TRUE(next.ask("status\n").startsWith("ok "));

    // A second server for the same folder takes the socket over (the first, here in the same
    // process, cannot answer its "quit"); the first one's end leaves the second one's socket.
    ControlServer second(sim.get());
    ASSERT_TRUE(second.listen(dir.path())) << second.errorString().toStdString();
    EXPECT_FALSE(second.replaced().isEmpty());
    control.reset();
    ASSERT_TRUE(QFileInfo::exists(path)) << "removed by the server that no longer owned it";
    Control taken(path);
    EXPECT_TRUE(taken.ask("status\n").startsWith("ok "));
    second.close();
    EXPECT_FALSE(QFileInfo::exists(path));
}
