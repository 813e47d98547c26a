// SerialPort against a pseudo-terminal: the station's side on the slave, the field device on the master.
#include "link/serial_port.h"
#include "support/line_flood.h"
#include "support/pty_pair.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <ctime>

namespace blend::link {
namespace {

using test::processEventsUntil;
using test::PtyPair;

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        port.open(pty.slavePath());
        QObject::connect(&port, &SerialPort::readyRead, [this] {
            ++readyReads;
            received += port.readAll();
        });
        QObject::connect(&port, &SerialPort::lost, [this](const QString& reason) { lostReason = reason; });
    }

    // What the port delivered through readyRead once `count` bytes are in (or the time is up).
    QByteArray receive(qsizetype count, int timeoutMs = 2000) {
        processEventsUntil([&] { return received.size() >= count; }, timeoutMs);
        QByteArray out;
        out.swap(received);
        return out;
    }

    PtyPair pty;
    SerialPort port;
    int readyReads = 0;
    QByteArray received;
    QString lostReason;
};

TEST_F(SerialPortTest, CarriesBytesBothWaysUnchanged) {
    port.applySettings(QStringLiteral("4800,s,8,1"));
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(port.devicePath(), pty.slavePath());

    port.write("a");
    port.write("c");
    EXPECT_EQ(pty.readMaster(1000, 2), "ac");
    EXPECT_EQ(pty.readMaster(50), "");  // nothing added: no line end, no echo

    pty.writeMaster("a1098765000");
    EXPECT_EQ(receive(11), "a1098765000");
    pty.writeMaster("0432100z");
    EXPECT_EQ(receive(8), "0432100z");
    EXPECT_EQ(port.readAll(), "");
    EXPECT_TRUE(lostReason.isEmpty());
}

TEST_F(SerialPortTest, ReadAllFindsWhatWaitsWithoutAnEvent) {
    port.applySettings(QStringLiteral("9600,n,8,1"));
    QByteArray big(10000, 'x');
    pty.writeMaster(big);
    // Not processing events: the bytes sit in the driver, and readAll still finds them, a bite a call.
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (got.size() < big.size() && clock.elapsed() < 2000)
        got += port.readAll();
    EXPECT_EQ(got, big);
}

// The full flag table is checked on makeLineAttributes; here, that the port puts it on the line at
// once. A pty keeps every flag but CSIZE and PARENB, which it forces to CS8 and off.
TEST_F(SerialPortTest, SettingsReachTheLineAtOnce) {
    struct Case {
        const char* text;
        speed_t speed;
        bool twoStop;
        tcflag_t parityFlags;  // of PARODD, CMSPAR
        bool checking;         // INPCK and PARMRK
    };
    const Case cases[] = {
        {"4800,s,8,1", B4800, false, CMSPAR, true},
        {"9600,n,8,1", B9600, false, 0, false},
        {"1200,M,7,2", B1200, true, CMSPAR | PARODD, true},
        {"115200,o,5,2", B115200, true, PARODD, true},
        {"19200,e,6,1", B19200, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        port.applySettings(QString::fromLatin1(c.text));
        const termios t = pty.lineAttributes();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop);
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parityFlags);
        EXPECT_EQ(t.c_iflag & (INPCK | PARMRK), c.checking ? tcflag_t(INPCK | PARMRK) : tcflag_t(0));
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    }
}

// A pseudo-terminal knows no parity errors, but its line discipline marks like a UART's: with
// PARMRK a real 0xFF arrives doubled. With parity on the port undoes that; with parity off nothing
// is marked and nothing decoded.
TEST_F(SerialPortTest, ParityMarkingIsDecodedOnlyWithParityOn) {
    const QByteArray bytes("a\xFF\xFF\x00z", 5);
    port.applySettings(QStringLiteral("4800,s,8,1"));
    pty.writeMaster(bytes);
    EXPECT_EQ(receive(5).toHex(), bytes.toHex());

    port.applySettings(QStringLiteral("9600,n,8,1"));
    pty.writeMaster(bytes);
    EXPECT_EQ(receive(5).toHex(), bytes.toHex());
    EXPECT_EQ(port.readAll(), "");
}

TEST_F(SerialPortTest, RefusedSettingsLeaveThePortAsItWas) {
    port.applySettings(QStringLiteral("4800,s,8,1"));
    EXPECT_THROW(port.applySettings(QStringLiteral("4800,q,8,1")), SerialError);
    EXPECT_THROW(port.applySettings(LineSettings{14400, 'n', 8, 1}), SerialError);
    EXPECT_THROW(port.applySettings(LineSettings{9600, 'x', 8, 1}), SerialError);
    const termios t = pty.lineAttributes();
    EXPECT_EQ(cfgetospeed(&t), B4800);
    EXPECT_NE(t.c_cflag & CMSPAR, 0u);
    EXPECT_TRUE(port.isOpen());
}

TEST_F(SerialPortTest, WriteNeverBlocksAndKeepsOrderWhenTheLineIsFull) {
    // Far more than a pty holds, in pieces, then a tail: the driver takes part now, the rest later.
    QByteArray sent;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 64; ++i) {
        const QByteArray piece = QByteArray::number(i).rightJustified(4, '0').repeated(1024);
        port.write(piece);
        sent += piece;
    }
    port.write("tail");
    sent += "tail";
    EXPECT_LT(clock.elapsed(), 1000);  // a blocking write would wait for a reader that never comes

    QByteArray got;
    processEventsUntil(
        [&] {
            got += pty.readMaster(5);
            return got.size() >= sent.size();
        },
        10000);
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
}

TEST_F(SerialPortTest, ASecondOpenOfTheSameDeviceIsInUseUntilTheFirstCloses) {
    SerialPort second;
    try {
        second.open(pty.slavePath());
        FAIL() << "opened twice";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("串口 %1 已被占用").arg(pty.slavePath()));
    }
    EXPECT_FALSE(second.isOpen());

    port.close();
    EXPECT_FALSE(port.isOpen());
    second.open(pty.slavePath());
    EXPECT_TRUE(second.isOpen());
}

TEST_F(SerialPortTest, LossClosesThePortOnceWithoutSpinning) {
    port.applySettings(QStringLiteral("4800,s,8,1"));
    pty.writeMaster("abc");
    EXPECT_EQ(receive(3), "abc");

    pty.closeMaster();
    ASSERT_TRUE(processEventsUntil([&] { return !lostReason.isEmpty(); }, 2000));
    EXPECT_FALSE(port.isOpen());
    EXPECT_TRUE(lostReason.startsWith(QStringLiteral("串口 %1 已断开：").arg(pty.slavePath())))
        << lostReason.toStdString();

    const int afterLoss = readyReads;
    const std::clock_t cpuBefore = std::clock();
    test::runEventLoopFor(300);
    // A hung-up descriptor left in the loop polls readable without end: all CPU, maybe no events.
    EXPECT_LT(double(std::clock() - cpuBefore) / CLOCKS_PER_SEC, 0.15);
    EXPECT_LE(readyReads - afterLoss, 1);
    port.write("x");  // dropped, no crash
    EXPECT_EQ(port.readAll(), "");
}

// A line that floods is taken a bounded bite per receive event, and the event loop goes round between
// bites: a timer and another port are served while the flood is still coming in, and the flood goes
// on being read after them.
TEST(SerialPortFlood, OtherEventsAreServedBetweenBitesOfAFlood) {
    PtyPair floodedLine, otherLine;
    SerialPort flooded, other;
    flooded.open(floodedLine.slavePath());
    other.open(otherLine.slavePath());
    flooded.applySettings(QStringLiteral("4800,s,8,1"));
    other.applySettings(QStringLiteral("9600,n,8,1"));

    qint64 floodBytes = 0;
    qsizetype biggestBite = 0;
    qint64 floodAtTick = -1, floodAtOther = -1;  // flood bytes read when the timer, the other port came
    QByteArray otherGot;
    bool otherAsked = false;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(5);
    auto done = [&] { return floodAtTick >= 0 && floodAtOther >= 0 && floodBytes > floodAtOther + (64 << 10); };

    QObject::connect(&flooded, &SerialPort::readyRead, [&] {
        const QByteArray bite = flooded.readAll();
        biggestBite = std::max(biggestBite, bite.size());
        floodBytes += bite.size();
        // Well into the flood, the other device says something.
        if (floodBytes >= (256 << 10) && !otherAsked) {
            otherLine.writeMaster("hello");
            otherAsked = true;
        }
        if (done())
            loop.quit();
    });
    QObject::connect(&other, &SerialPort::readyRead, [&] {
        otherGot += other.readAll();
        if (otherGot == "hello")
            floodAtOther = floodBytes;
    });
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (floodBytes > 0 && floodAtTick < 0)
            floodAtTick = floodBytes;
    });

    test::LineFlood flood(floodedLine, "0123456789?x");
    tick.start();
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    flood.requestStop();
    processEventsUntil([&] { return flood.finished(); }, 5000);

    EXPECT_TRUE(done()) << "flood " << floodBytes << " at tick " << floodAtTick << " at other " << floodAtOther;
    EXPECT_EQ(otherGot, "hello");
    EXPECT_GT(floodAtTick, 0);
    EXPECT_LT(floodAtTick, flood.written());  // the timer ran while the flood was still coming
    EXPECT_GT(floodAtOther, 0);
    EXPECT_LE(biggestBite, 4096);
    EXPECT_TRUE(flooded.isOpen());
    EXPECT_TRUE(other.isOpen());
}

TEST(SerialPortOpen, FailsNamingTheDeviceAndTheSystemError) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("COM1"));
    const QString plainFile = dir.filePath(QStringLiteral("notatty"));
    QFile f(plainFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    struct Case {
        QString path;
        QString message;
    };
    const Case cases[] = {
        {missing, QStringLiteral("无法打开串口 %1：No such file or directory").arg(missing)},
        {plainFile, QStringLiteral("无法设置串口 %1：Inappropriate ioctl for device").arg(plainFile)},
    };
    for (const Case& c : cases) {
        SerialPort port;
        try {
            port.open(c.path);
            ADD_FAILURE() << "opened " << c.path.toStdString();
        } catch (const SerialError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_FALSE(port.isOpen());
        EXPECT_THROW(port.applySettings(QStringLiteral("9600,n,8,1")), SerialError);
    }
}

}  // namespace
}  // namespace blend::link
