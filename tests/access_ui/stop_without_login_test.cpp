// 系统停止 on the locked console: usable with nobody logged in, after a logout and while a login is
// locked out, so that the feeders can always be stopped from the station; such a stop is logged for
// 未登录. 系统启动 stays locked with the blending frame.
#include "actionlog/log_reading.h"
#include "app/form_zhu.h"
#include "support/access_steps.h"
#include "support/console_access.h"
#include "support/message_box_answerer.h"
#include "support/station_fixture.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>
#include <functional>

namespace blend::test {
namespace {

// The frame of a stop with the fixture's canshu values: every run code 2, line command 2.
bool isStopFrame(const QByteArray& frame) {
    return frame.size() == 45 && frame.startsWith("gW2222") && frame.at(30) == '2';
}

TEST(StopWithoutLogin, StopsTheLineAndIsLoggedForWhoeverIsLoggedIn) {
    StationFixture s;
    // Plain stored passwords keep the wrong ones quick to refuse.
    s.sql(QStringLiteral("update mm set mima='right-1' where yonghu='一班'"));
    auto window = s.startedConsole();
    auto& ui = consoleUi(*window);
    MessageBoxAnswerer answerer;
    const QString store = window->environment().storePath();

    const struct Case {
        const char* what;
        std::function<void()> before;
        bool locked;
        QString account;
    } cases[] = {
        {"nobody logged in since the start", [] {}, true, QStringLiteral("未登录")},
        {"a shift logged in", [&] { pressLogin(*window, QStringLiteral("一班"), QStringLiteral("right-1")); }, false,
         QStringLiteral("一班")},
        {"after the logout", [&] { ui.Command7->click(); }, true, QStringLiteral("未登录")},
        {"while the account's login is locked out",
         [&] {
             for (int i = 0; i < 5; ++i)
                 pressLogin(*window, QStringLiteral("一班"), QStringLiteral("wrong"));
             answerer.clear();
             pressLogin(*window, QStringLiteral("一班"), QStringLiteral("right-1"));
             ASSERT_EQ(answerer.seen().size(), 1u);
             EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("登录已锁定")))
                 << answerer.seen()[0].text.toStdString();
         },
         true, QStringLiteral("未登录")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        ASSERT_EQ(ui.Frame7->isEnabled(), !c.locked);
        EXPECT_EQ(ui.Command1->isEnabled(), !c.locked) << "系统启动 is locked with the frame";
        ASSERT_TRUE(ui.Command3->isEnabled());
        const auto entriesBefore = storedLog(store).size();

        ui.Command3->click();
        const QByteArray frame = s.com2.readMaster(5000, 45);
        EXPECT_TRUE(isStopFrame(frame)) << frame.toStdString();
        EXPECT_EQ(ui.Command1->text(), QStringLiteral("系统启动"));

        const auto log = storedLog(store);
        ASSERT_EQ(log.size(), entriesBefore + 1);
        EXPECT_EQ(log.back().action, QStringLiteral("line_stopped"));
        EXPECT_EQ(log.back().account, c.account);
        EXPECT_EQ(log.back().outcome, QStringLiteral("done"));
    }
}

// A click on a locked 系统启动 sends nothing: only the stop is free.
TEST(StopWithoutLogin, TheLockedStartSendsNothing) {
    StationFixture s;
    auto window = s.startedConsole();
    auto& ui = consoleUi(*window);
    MessageBoxAnswerer answerer;
    ASSERT_FALSE(ui.Command1->isEnabled());
    ui.Command1->click();
    EXPECT_TRUE(s.com2.readMaster(300).isEmpty());
    // Unlocking the frame, as a login does, unlocks the start with it; locking it locks it again.
    ui.Frame7->setEnabled(true);
    EXPECT_TRUE(ui.Command1->isEnabled());
    ui.Frame7->setEnabled(false);
    EXPECT_FALSE(ui.Command1->isEnabled());
    EXPECT_TRUE(ui.Command3->isEnabled());
}

// Entries left unfit by the last operator cannot hold the locked console's stop: nobody can mend
// them, so it sends what the controller runs and shows it in the boxes.
TEST(StopWithoutLogin, EntriesLeftUnfitBeforeTheLogoutDoNotHoldTheStop) {
    StationFixture s;
    s.sql(QStringLiteral("update mm set mima='right-1' where yonghu='一班'"));
    auto window = s.startedConsole();
    auto& ui = consoleUi(*window);
    MessageBoxAnswerer answerer;
    const QString gainP = ui.Txt1_P->text();
    const QString setFlow = ui.Txt2_she->text();
    pressLogin(*window, QStringLiteral("一班"), QStringLiteral("right-1"));
    ui.Txt2_bi->setText(QStringLiteral("x"));
    ui.Txt1_P->clear();
    ui.Txt2_she->setText(QStringLiteral("999"));
    ui.Command7->click();
    answerer.clear();

    ui.Command3->click();
    const QByteArray frame = s.com2.readMaster(5000, 45);
    EXPECT_TRUE(isStopFrame(frame)) << frame.toStdString();
    EXPECT_TRUE(answerer.seen().empty()) << answerer.seen()[0].text.toStdString();
    EXPECT_EQ(ui.Txt1_P->text(), gainP);
    EXPECT_EQ(ui.Txt2_she->text(), setFlow);
}

}  // namespace
}  // namespace blend::test
