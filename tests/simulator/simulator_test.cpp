// The simulator running in-process on real pseudo-terminals, reached the way the station reaches
// its ports: through the COM1 and COM2 links with plain POSIX calls.
#include "plant_simulator.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace blend::sim;

namespace {

const QByteArray kStartBin1And3 = "gW12121900780F0A6437150164120510000000000051G";  // 25 and 120 t/h
const QByteArray kStopAll = "gW22220A141E280C0C0C0C0A0A0A0A2000000000005FG";

class Port {
public:
    explicit Port(const QString& path) {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ >= 0) {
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
    void write(const QByteArray& bytes) { ASSERT_EQ(::write(fd_, bytes.constData(), bytes.size()), bytes.size()); }

    // Runs the event loop (the simulator lives on it) until `want` bytes came or the time is up.
    QByteArray read(qsizetype want, int timeoutMs) {
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (out.size() < want && t.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            pollfd p{fd_, POLLIN, 0};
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
    QByteArray digits = reply.mid(12, 6);
    std::reverse(digits.begin(), digits.end());
    return digits.toInt() / 10.0;
}

class SimulatorRun : public ::testing::Test {
protected:
    void startWith(SimOptions o) {
        ASSERT_TRUE(dir.isValid());
        sim = std::make_unique<PlantSimulator>(o);
        ASSERT_TRUE(sim->start(dir.path())) << sim->errorString().toStdString();
    }
    QString com(int n) const { return dir.filePath(QStringLiteral("COM%1").arg(n)); }

    QTemporaryDir dir;
    std::unique_ptr<PlantSimulator> sim;
};

SimOptions quickPlant() {
    SimOptions o;
    o.timeConstant = 0.3;
    o.flowNoise = 0;
    o.startTotals = {5678.901, 0, 12.5, 0};
    return o;
}

}  // namespace

TEST_F(SimulatorRun, MetersAnswerTheirLetterAndSurviveTheStationReopening) {
    startWith(quickPlant());
    EXPECT_TRUE(QFileInfo(com(1)).isSymLink());
    EXPECT_EQ(QFileInfo(com(1)).symLinkTarget(), sim->meterDevice());
    {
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
    const double early = sim->currentFlow(3);
    EXPECT_GT(early, 0);
    EXPECT_LT(early, 120);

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
    damaged[43] = 'E';
    controller.write(damaged);
    spin(100);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_FALSE(frames[1].valid);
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
             return r.size() > 19 && r.indexOf('z') < r.size() - 19 && r.endsWith("a10987650000000000z");
         }},
    };
    for (const Case& c : cases) {
        sim->setFaults(c.faults);
        meters.write("a");
        const QByteArray r = meters.read(40, 150);
        EXPECT_TRUE(c.check(r)) << c.what << ": " << r.constData();
    }

    FaultOptions silent;
    silent.silent[1] = true;
    sim->setFaults(silent);
    meters.write("c");
    EXPECT_EQ(meters.read(19, 200), QByteArray());

    // A late reply is still under way when the next poll goes out.
    FaultOptions late;
    late.lateReplyMs = 300;
    sim->setFaults(late);
    meters.write("a");
    EXPECT_EQ(meters.read(19, 200), QByteArray());
    EXPECT_EQ(meters.read(19, 400), QByteArray("a10987650000000000z"));
}
