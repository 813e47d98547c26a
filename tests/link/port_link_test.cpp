// PortLink: a station port found through the program folder, lost with its device and found again.
#include "link/port_link.h"
#include "support/pty_pair.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <ctime>
#include <memory>

namespace blend::link {
namespace {

using test::linkComPort;
using test::processEventsUntil;
using test::PtyPair;

class PortLinkTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    void watch(PortLink& link) {
        QObject::connect(&link, &PortLink::readyRead, [this, &link] {
            ++readyReads;
            received += link.readAll();
        });
        QObject::connect(&link, &PortLink::lost, [this](const QString& reason) { lostReasons << reason; });
        QObject::connect(&link, &PortLink::reconnected, [this] { ++reconnects; });
    }

    QTemporaryDir folder;
    int readyReads = 0;
    int reconnects = 0;
    QStringList lostReasons;
    QByteArray received;
};

TEST_F(PortLinkTest, ComesBackOnTheNewDeviceAfterALoss) {
    auto first = std::make_unique<PtyPair>();
    linkComPort(folder.path(), 1, first->slavePath());
    PortLink link(1, folder.path(), QStringLiteral("4800,s,8,1"));
    EXPECT_EQ(link.retryInterval(), 3000);
    link.setRetryInterval(40);
    watch(link);
    link.open();
    ASSERT_TRUE(link.isConnected());
    EXPECT_EQ(link.devicePath(), folder.filePath(QStringLiteral("COM1")));

    link.write("a");
    EXPECT_EQ(first->readMaster(1000, 1), "a");
    first->writeMaster("a10987650000432100z");
    ASSERT_TRUE(processEventsUntil([&] { return received.size() >= 19; }, 2000));
    EXPECT_EQ(received, "a10987650000432100z");
    received.clear();

    // The adapter is pulled: reported once, and the dead descriptor does not keep the loop busy.
    first->closeMaster();
    // The pulled adapter's device node is gone. (Leaving COM1 on the freed /dev/pts number would
    // let the retry open whatever pseudo-terminal a parallel test gets under that number.)
    linkComPort(folder.path(), 1, folder.filePath(QStringLiteral("gone")));
    ASSERT_TRUE(processEventsUntil([&] { return !lostReasons.isEmpty(); }, 2000));
    EXPECT_FALSE(link.isConnected());
    const int readyReadsAtLoss = readyReads;
    const std::clock_t cpuBefore = std::clock();
    test::runEventLoopFor(300);  // several retries against the dangling COM1
    EXPECT_LT(double(std::clock() - cpuBefore) / CLOCKS_PER_SEC, 0.15);
    EXPECT_LE(readyReads - readyReadsAtLoss, 1);
    EXPECT_EQ(lostReasons.size(), 1);
    EXPECT_EQ(reconnects, 0);
    EXPECT_FALSE(link.isConnected());
    link.write("stale poll");  // dropped: nobody is there to hear it

    // The adapter is back under another device name; COM1 is re-pointed.
    PtyPair second;
    linkComPort(folder.path(), 1, second.slavePath());
    ASSERT_TRUE(processEventsUntil([&] { return reconnects > 0; }, 2000));
    EXPECT_EQ(reconnects, 1);
    EXPECT_TRUE(link.isConnected());
    const termios t = second.lineAttributes();
    EXPECT_EQ(cfgetospeed(&t), B4800);
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), tcflag_t(CMSPAR));  // a pty keeps no PARENB

    link.write("c");
    EXPECT_EQ(second.readMaster(200), "c");
    second.writeMaster(QByteArray("c\xFF", 2));  // the 0xFF comes marked again (doubled) and is decoded
    ASSERT_TRUE(processEventsUntil([&] { return received.size() >= 2; }, 2000));
    EXPECT_EQ(received, QByteArray("c\xFF", 2));

    // Retrying has stopped: a later loss is reported afresh.
    test::runEventLoopFor(100);
    EXPECT_EQ(reconnects, 1);
    second.closeMaster();
    EXPECT_TRUE(processEventsUntil([&] { return lostReasons.size() == 2; }, 2000));
}

TEST_F(PortLinkTest, StartupFailuresThrowAndLeaveNothingOpen) {
    // COM2 points at an adapter that is not there: the message names the link, not /dev/ttyS1.
    linkComPort(folder.path(), 2, folder.filePath(QStringLiteral("gone")));
    PortLink missing(2, folder.path(), QStringLiteral("9600,n,8,1"));
    try {
        missing.open();
        FAIL() << "opened a missing device";
    } catch (const SerialError& e) {
        EXPECT_EQ(
            e.message(),
            QStringLiteral("无法打开串口 %1：No such file or directory").arg(folder.filePath(QStringLiteral("COM2"))));
    }
    EXPECT_FALSE(missing.isConnected());

    PtyPair pty;
    linkComPort(folder.path(), 1, pty.slavePath());
    PortLink badSettings(1, folder.path(), QStringLiteral("4800,s,8"));
    EXPECT_THROW(badSettings.open(), SerialError);
    EXPECT_FALSE(badSettings.isConnected());

    // Neither failure holds the device or starts retrying behind the station's back.
    PortLink good(1, folder.path(), QStringLiteral("4800,s,8,1"));
    watch(good);
    good.open();
    EXPECT_TRUE(good.isConnected());
    badSettings.setRetryInterval(10);
    test::runEventLoopFor(100);
    EXPECT_FALSE(badSettings.isConnected());
    EXPECT_TRUE(good.isConnected());
}

TEST_F(PortLinkTest, TwoLinksOnOneDeviceAreRefused) {
    PtyPair pty;
    linkComPort(folder.path(), 1, pty.slavePath());
    linkComPort(folder.path(), 2, pty.slavePath());
    PortLink meters(1, folder.path(), QStringLiteral("4800,s,8,1"));
    PortLink controller(2, folder.path(), QStringLiteral("9600,n,8,1"));
    meters.open();
    try {
        controller.open();
        FAIL() << "two ports on one line";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("串口 %1 已被占用").arg(folder.filePath(QStringLiteral("COM2"))));
    }
}

}  // namespace
}  // namespace blend::link
