// The status line follows the hub, and nothing else.
#include "status/status_line.h"
#include "events/station_events.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <functional>

using namespace blend;
using events::PortState;

// Steps are announced one after another on a single hub and status line, so each builds on the
// state left by those before it, and their order is part of the test.
TEST(StatusLine, ShowsWhatTheHubLastAnnounced) {
    QTemporaryDir dir;
    const QString com1 = QDir(dir.path()).filePath(QStringLiteral("COM1"));
    // The link's target need not exist: the line shows only the device's name, taken from the
    // link, as in "串口1 ttyUSB0 通讯正常".
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/ttyUSB0"), com1));
    // Declared before the status line that is built on it, so it also outlives it.
    events::StationEvents hub;
    status::StatusLine line(hub);
    events::Booking booking;
    booking.riqi = QStringLiteral("2026-12-22");
    // The seconds are there to be left out: 15:56:07 is shown as 15:56.
    booking.at = QDateTime(QDate(2026, 12, 22), QTime(15, 56, 7));
    booking.shifts.push_back({core::ShiftCode::Second, {}});

    const struct {
        const char* what;
        std::function<void()> announce;
        // A function and not a pointer, so the label is fetched after the announcement has been
        // handled.
        std::function<QLabel*()> part;
        QString shown;
    } steps[] = {
        {"at start", [] {}, [&] { return line.account(); }, QStringLiteral("未登录")},
        {"at start", [] {}, [&] { return line.line(); }, QStringLiteral("停止")},
        {"at start", [] {}, [&] { return line.port(1); }, QStringLiteral("串口1 未连接")},
        {"at start", [] {}, [&] { return line.lastBooking(); }, QStringLiteral("未交班")},
        {"login", [&] { emit hub.loggedIn(QStringLiteral("二班"), false); }, [&] { return line.account(); },
         QStringLiteral("二班")},
        {"start", [&] { emit hub.lineStarted("frame"); }, [&] { return line.line(); }, QStringLiteral("运行")},
        {"write", [&] { emit hub.parametersWritten("frame"); }, [&] { return line.line(); }, QStringLiteral("运行")},
        {"stop", [&] { emit hub.lineStopped("frame"); }, [&] { return line.line(); }, QStringLiteral("停止")},
        {"meters silent", [&] { emit hub.portStateChanged(1, PortState::Silent, com1); }, [&] { return line.port(1); },
         QStringLiteral("串口1 ttyUSB0 无应答")},
        {"meters back", [&] { emit hub.portStateChanged(1, PortState::Answering, com1); }, [&] { return line.port(1); },
         QStringLiteral("串口1 ttyUSB0 通讯正常")},
        {"controller pulled",
         [&] { emit hub.portStateChanged(2, PortState::Disconnected, QStringLiteral("/dev/ttyS1")); },
         [&] { return line.port(2); }, QStringLiteral("串口2 ttyS1 未连接")},
        {"booking", [&] { emit hub.shiftBooked(booking); }, [&] { return line.lastBooking(); },
         QStringLiteral("交班 二班 15:56")},
        {"logout", [&] { emit hub.loggedOut(); }, [&] { return line.account(); }, QStringLiteral("未登录")},
        {"no sound", [&] { emit hub.soundUnavailable(QStringLiteral("没有音频输出")); }, [&] { return line.sound(); },
         QStringLiteral("报警无声")},
        {"log not checked", [&] { emit hub.actionLogUnverified(QStringLiteral("操作记录无法校验：文件被占用")); },
         [&] { return line.actionLog(); }, QStringLiteral("操作记录无法校验")},
        {"log broken", [&] { emit hub.actionLogBroken(QStringLiteral("操作记录校验不通过：第 4 条记录缺失")); },
         [&] { return line.actionLog(); }, QStringLiteral("操作记录被改动")},
        {"an entry not written", [&] { emit hub.actionEntryNotWritten(QStringLiteral("操作记录（登录）没有写入")); },
         [&] { return line.logStore(); }, QStringLiteral("操作记录未写入 1 条")},
        {"another", [&] { emit hub.actionEntryNotWritten(QStringLiteral("操作记录（注销）没有写入：磁盘已满")); },
         [&] { return line.logStore(); }, QStringLiteral("操作记录未写入 2 条")},
    };
    // isHidden tells whether the label itself was hidden. isVisible would be no use, as the status
    // line is never shown here and it would be false for each label.
    EXPECT_TRUE(line.sound()->isHidden()) << "nothing to say about the sound before the hub does";
    EXPECT_TRUE(line.logStore()->isHidden());
    // The later rows depend on the earlier ones: writing parameters leaves a started line at 运行,
    // and the second entry not written raises the count from 1 to 2.
    for (const auto& step : steps) {
        step.announce();
        EXPECT_EQ(step.part()->text(), step.shown) << step.what;
    }
    EXPECT_FALSE(line.sound()->isHidden());
    EXPECT_FALSE(line.logStore()->isHidden());
    // The label keeps to a short 报警无声, while the reason the hub gave goes into the tooltip.
    EXPECT_EQ(line.sound()->toolTip(), QStringLiteral("报警声音不可用：没有音频输出"));
    // Two reports about the action log came in; the later one, that the check failed, has replaced
    // the one that it could not be made.
    EXPECT_EQ(line.actionLog()->toolTip(), QStringLiteral("操作记录校验不通过：第 4 条记录缺失"));
    EXPECT_EQ(line.logStore()->toolTip(), QStringLiteral("操作记录（注销）没有写入：磁盘已满")) << "the last reason";
    // The full device is there for whoever points at it, or asks the accessibility tree.
    EXPECT_EQ(line.port(1)->toolTip(), QStringLiteral("串口1 %1 → /dev/ttyUSB0：通讯正常").arg(com1));
    // The tooltip's text is repeated as the accessible description, so the two have to be updated
    // together.
    EXPECT_EQ(line.port(1)->accessibleDescription(), line.port(1)->toolTip());
    // A long adapter name is shortened in the middle on the line itself.
    emit hub.portStateChanged(1, PortState::Answering, QStringLiteral("/dev/blendstation-meters-with-a-long-name"));
    // Compares the length with that of the unshortened text, which leaves open where exactly the
    // name is cut.
    EXPECT_LT(line.port(1)->text().size(),
              QStringLiteral("串口1 blendstation-meters-with-a-long-name 通讯正常").size());
    // The state at the end must survive the shortening, as it is what the operator reads.
    EXPECT_TRUE(line.port(1)->text().endsWith(QStringLiteral(" 通讯正常")));

    QStringList names;
    for (QLabel* part : {line.account(), line.line(), line.port(1), line.port(2), line.lastBooking()})
        names << part->accessibleName();
    // The extra parentheses are needed because the preprocessor would otherwise take the commas
    // inside the braces as separating macro arguments.
    EXPECT_EQ(names, (QStringList{"当前用户", "系统运行状态", "串口1通讯状态", "串口2通讯状态", "上次交班"}));
    EXPECT_EQ(line.accessibleName(), QStringLiteral("状态栏"));
}
