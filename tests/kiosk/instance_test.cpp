// One station per program folder, and what the next start says after one ended abnormally: the
// built station, started twice and killed, on the test's display.
#include "kiosk.h"
#include "support/pty_pair.h"
#include "support/station_folder.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>

namespace blend::test {
namespace {

// Runs the installed station as separate processes and judges them from outside, by window titles
// and stacking, standard error, exit codes, /proc and the bytes sent on pseudo-terminals. Each
// test makes one Plant and starts its StationProcess objects in that folder with the same runtime
// directory, so that successive starts meet each other's traces. A test waits for a window before
// it reads output or sends a signal, since the window shows how far the start has got. The first
// test keeps two stations alive together; the second runs three in a row, through the marker file
// that a killed station leaves behind.
const QString kConsoleTitle = QStringLiteral("澄岱焦化厂备煤系统");

// A program folder with the station and its ports on pseudo-terminals.
struct Plant {
    // Tests declare the Plant before their processes, so by reverse destruction the stations end
    // before the pseudo-terminals close and the folder goes.
    StationFolder folder;
    PtyPair com1, com2;
    QTemporaryDir runtime;

    // The COM links have to be there before a station starts: without them the port lookup answers
    // /dev/ttyS0 and /dev/ttyS1, the machine's own ports.
    Plant() {
        linkComPort(folder.path(), 1, com1.slavePath());
        linkComPort(folder.path(), 2, com2.slavePath());
        installStation(folder.path());
    }
    QString marker() const { return folder.path() + QStringLiteral("/blendstation.running"); }
};

// The condition stores the id as it tests it, so a timeout returns 0, which callers check as "no
// such window".
unsigned long waitForWindow(const QString& title, int timeoutMs = 20000) {
    unsigned long id = 0;
    processEventsUntil([&] { return (id = xSession().windowByTitle(title)) != 0; }, timeoutMs);
    return id;
}

// What the process has open, as /proc shows it.
QStringList openFiles(qint64 pid) {
    QStringList targets;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // QDir::System keeps links whose target is no existing path, such as sockets and pipes. A
    // process that has ended gives an empty list, just like one that holds nothing, so ask only
    // while it runs.
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files))
        targets << QFileInfo(fds.filePath(fd)).symLinkTarget();
    return targets;
}

TEST(KioskInstance, SecondStartRaisesTheRunningStationAndOpensNothing) {
    Plant plant;
    StationProcess first(plant.folder.path(), plant.runtime.path(), QStringLiteral("first"));
    const unsigned long console = waitForWindow(kConsoleTitle);
    ASSERT_NE(console, 0u) << first.errorOutput().toStdString();
    settle();

    // Another window over the console, as a desktop tool might be.
    QProcess cover;
    cover.setProcessEnvironment(xSession().environment());
    cover.setChildProcessModifier([] { setpgid(0, 0); });
    cover.start("xmessage", {"-title", "cover", "-geometry", "400x200+300+300", "over the console"});
    const unsigned long coverId = waitForWindow(QStringLiteral("cover"));
    ASSERT_NE(coverId, 0u);
    xSession().run("xdotool", {"windowactivate", "--sync", QString::number(coverId)});
    settle(500);
    // Must hold before the second start; otherwise the console could be in front at the end
    // without having been raised.
    ASSERT_GT(xSession().stacking().indexOf(coverId), xSession().stacking().indexOf(console));

    StationProcess second(plant.folder.path(), plant.runtime.path(), QStringLiteral("second"));
    const unsigned long box = waitForWindow(QStringLiteral("提示"));
    ASSERT_NE(box, 0u) << second.errorOutput().toStdString();
    EXPECT_TRUE(second.errorOutput().contains(QStringLiteral("配煤操作站已在运行")))
        << second.errorOutput().toStdString();
    EXPECT_TRUE(second.errorOutput().contains(QStringLiteral("显示在最前面"))) << second.errorOutput().toStdString();
    // While it says so, it holds neither port nor the database.
    const QStringList open = openFiles(second.pid());
    // The kernel shows a descriptor's resolved target, so an open port appears as the
    // pseudo-terminal's slave path and not as the folder's COM link.
    for (const QString& file : {plant.com1.slavePath(), plant.com2.slavePath(), plant.folder.dbPath()})
        EXPECT_FALSE(open.contains(file)) << file.toStdString();
    EXPECT_FALSE(QFileInfo::exists(plant.folder.dbPath() + QStringLiteral("-journal")));
    settle(500);
    const QList<unsigned long> stack = xSession().stacking();
    EXPECT_GT(stack.indexOf(console), stack.indexOf(coverId)) << "the running console came to the front";

    // With --window, xdotool sends a synthetic key event, which a program may ignore, so the
    // window manager is also asked to close the box. The id goes over in hexadecimal: 4194311
    // becomes 0x400007.
    xSession().run("xdotool", {"key", "--window", QString::number(box), "Return"});
    xSession().run("wmctrl", {"-i", "-c", QStringLiteral("0x%1").arg(box, 0, 16)});
    // 3 is the code of a refused start, apart from 0 for a clean end and -1 for a timeout or a
    // kill.
    EXPECT_EQ(second.waitForExit(10000), 3);
    EXPECT_TRUE(first.running());
    EXPECT_FALSE(plant.com1.readMaster(3000, 1).isEmpty()) << "the first station goes on polling";
    endProcessGroup(cover);
}

TEST(KioskInstance, CrashedStationNeitherBlocksTheNextStartNorGoesUnmentioned) {
    Plant plant;
    {
        StationProcess crashing(plant.folder.path(), plant.runtime.path(), QStringLiteral("crashing"));
        ASSERT_NE(waitForWindow(kConsoleTitle), 0u) << crashing.errorOutput().toStdString();
        ASSERT_TRUE(QFileInfo::exists(plant.marker()));
        ::kill(static_cast<pid_t>(crashing.pid()), SIGKILL);
        // SIGKILL leaves the station no chance to tidy up. The result is -1 here and not looked
        // at; the call is there to see the process gone before the marker is examined.
        crashing.waitForExit(5000);
    }
    ASSERT_TRUE(QFileInfo::exists(plant.marker())) << "left by the killed station";
    // Taken before the next start, which may write the marker anew; the message must give this
    // time to the second.
    const QDateTime lastSeen = QFileInfo(plant.marker()).lastModified();

    // The lock went with the process; its socket file did not, and does not matter.
    StationProcess next(plant.folder.path(), plant.runtime.path(), QStringLiteral("next"));
    ASSERT_NE(waitForWindow(kConsoleTitle), 0u) << next.errorOutput().toStdString();
    EXPECT_NE(waitForWindow(QStringLiteral("提示")), 0u) << "the restart is told on the screen";
    const QString told = next.errorOutput();
    EXPECT_TRUE(told.contains(QStringLiteral("上次运行异常结束"))) << told.toStdString();
    EXPECT_TRUE(told.contains(lastSeen.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))) << told.toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("已在运行"))) << told.toStdString();
    EXPECT_FALSE(plant.com1.readMaster(3000, 1).isEmpty()) << "it polls the meters";

    // A stop by the session or the service manager is a clean end: the marker goes.
    ::kill(static_cast<pid_t>(next.pid()), SIGTERM);
    // Death by an unhandled SIGTERM would count as a crash and give -1, so 0 shows that the
    // station caught the signal and shut down itself.
    EXPECT_EQ(next.waitForExit(10000), 0);
    EXPECT_FALSE(QFileInfo::exists(plant.marker()));

    StationProcess after(plant.folder.path(), plant.runtime.path(), QStringLiteral("after"));
    ASSERT_NE(waitForWindow(kConsoleTitle), 0u) << after.errorOutput().toStdString();
    // Gives a late message box time to appear, as the checks below are for something absent.
    settle(1500);
    EXPECT_FALSE(after.errorOutput().contains(QStringLiteral("异常结束"))) << "said once only";
    EXPECT_EQ(xSession().windowByTitle(QStringLiteral("提示")), 0u);
}

}  // namespace
}  // namespace blend::test
