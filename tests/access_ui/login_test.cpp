/*
 * Exercises login and logout on a running console against a real station database. In most tests a
 * station fixture is prepared with SQL, the console is started from it, pressLogin goes through
 * one login, and the message boxes collected by the answerer are compared with the expected titles
 * and texts. The widget states are then checked against a role through one shared helper, and the
 * event log or the stored password shows what else the login caused. SQL that has to meet a
 * running station comes after the start, and the answerer is cleared between steps so that its
 * indices count from the step under test.
 */
#include "access/login_control.h"
#include "app/form_zhu.h"
#include "db/binding.h"
#include "password/password.h"
#include "support/access_steps.h"
#include "support/console_access.h"
#include "support/event_log.h"
#include "support/message_box_answerer.h"
#include "support/station_fixture.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <optional>
#include <vector>

using namespace blend;
using test::pressLogin;

namespace {

// The three outcomes a login or logout can leave. loginState cannot tell Locked from Shift, as
// both have it false; the enabled frames make that difference.
enum class Role { Locked, Shift, Administrator };

// The names also form the end of the expected "loggedIn" event line, so they have to match the
// text the event log yields, not just read well in a failure message.
const char* roleName(Role r) {
    return r == Role::Locked ? "locked" : r == Role::Shift ? "shift" : "administrator";
}

// These texts are compared for exact equality, so a change of wording in the console has to be
// repeated here.
const QString kWelcome = QStringLiteral("欢迎登录澄岱备煤控制系统");
const QString kNoUser = QStringLiteral("没有当前用户请重新输入");
const QString kWrongPassword = QStringLiteral("密码输入不正确，请重新输入");

// The index follows the accounts as the tests use them: 0 is the password of 一班 and 3 that of 管理员.
// The argument must lie within the fixture's list.
QString password(int account) {
    return test::StationFolder::passwords()[static_cast<std::size_t>(account)];
}

// The enabled states of the role table. P and I boxes are looked at only after a login: logout and
// a failed login leave them as the last login set them.
void expectRole(app::FormZhu& w, Role role, const std::string& where) {
    // The checks here are EXPECTs, so one wrong widget does not hide the others, and the where
    // text names the step in each failure.
    auto& ui = test::consoleUi(w);
    const bool in = role != Role::Locked;
    const bool admin = role == Role::Administrator;
    // The flag stands for the administrator alone: after a shift's login it is still false
    // although the frames are unlocked.
    EXPECT_EQ(w.state().loginState, admin ? core::kTrue : core::kFalse) << where;
    EXPECT_EQ(ui.Frame16->isEnabled(), in) << where;
    EXPECT_EQ(ui.Frame7->isEnabled(), in) << where;
    EXPECT_EQ(ui.Command11->isEnabled(), in) << where;
    EXPECT_EQ(ui.Command10->isEnabled(), admin) << where;
    // 系统启动 is locked with the blending frame; 系统停止 beside it never is.
    EXPECT_EQ(ui.Command1->isEnabled(), in) << where;
    EXPECT_TRUE(ui.Command3->isEnabled()) << where;
    // isEnabled is also false when a parent is disabled, so under a locked Frame7 it would say
    // nothing about the box's own setting. The logout test uses isEnabledTo for that.
    if (in) {
        for (QLineEdit* box : {ui.Txt1_P, ui.Txt2_P, ui.Txt3_P, ui.Txt4_P, ui.Txt1_I, ui.Txt2_I, ui.Txt3_I, ui.Txt4_I})
            EXPECT_EQ(box->isEnabled(), admin) << where << " " << box->objectName().toStdString();
    }
    // The login group has to be usable again in every role, or nobody could log in after a failure
    // or change accounts without a logout.
    EXPECT_TRUE(ui.Frame17->isEnabled()) << where;
}

// Sharing its name with the test suite does no harm, because gtest joins suite and test name into
// one class name.
struct Login {
    QString name;
    QString password;
};

// Every row gets its own station and console, so a changed password or a login left standing in
// one row cannot affect the next.
TEST(Login, RoleTable) {
    const struct Case {
        const char* what;
        const char* setup;            // SQL run before the console starts, or null
        std::optional<Login> before;  // a login that has to succeed first
        Login login;
        std::vector<std::pair<QString, QString>> boxes;  // title, text of the boxes of the tested login
        // The state after the tested login. For a refused login this is the state from before it:
        // a wrong password while the administrator is in still expects Administrator.
        Role role;
    } cases[] = {
        {"unknown name",
         nullptr,
         std::nullopt,
         {QStringLiteral("四班"), QStringLiteral("x")},
         {{QStringLiteral("提示"), kNoUser}},
         Role::Locked},
        {"name with a trailing blank is not trimmed",
         nullptr,
         std::nullopt,
         {QStringLiteral("一班 "), password(0)},
         {{QStringLiteral("提示"), kNoUser}},
         Role::Locked},
        {"quote in the name",
         nullptr,
         std::nullopt,
         {QStringLiteral("一班' or '1'='1"), QStringLiteral("x")},
         {{QStringLiteral("提示"), kNoUser}},
         Role::Locked},
        {"double quote and comment in the name",
         nullptr,
         std::nullopt,
         {QStringLiteral("管理员\"--"), QString()},
         {{QStringLiteral("提示"), kNoUser}},
         Role::Locked},
        {"wrong password",
         nullptr,
         std::nullopt,
         {QStringLiteral("一班"), password(1)},
         {{QStringLiteral("警告"), kWrongPassword}},
         Role::Locked},
        {"trailing blank against a plain value",
         "update mm set mima='abc' where yonghu='二班'",
         std::nullopt,
         {QStringLiteral("二班"), QStringLiteral("abc ")},
         {{QStringLiteral("警告"), kWrongPassword}},
         Role::Locked},
        {"Null mima, empty box",
         "update mm set mima=NULL where yonghu='二班'",
         std::nullopt,
         {QStringLiteral("二班"), QString()},
         {{QStringLiteral("警告"), kWrongPassword}},
         Role::Locked},
        {"empty plain mima, empty box",
         "update mm set mima='' where yonghu='三班'",
         std::nullopt,
         {QStringLiteral("三班"), QString()},
         {{QStringLiteral("欢迎"), kWelcome}},
         Role::Shift},
        {"administrator",
         nullptr,
         std::nullopt,
         {QStringLiteral("管理员"), password(3)},
         {{QStringLiteral("欢迎"), kWelcome}},
         Role::Administrator},
        {"administrator, then a shift without logout",
         "update mm set mima='s' where yonghu='三班'",
         Login{QStringLiteral("管理员"), password(3)},
         {QStringLiteral("三班"), QStringLiteral("s")},
         {{QStringLiteral("欢迎"), kWelcome}},
         Role::Shift},
        {"a shift, then the administrator without logout",
         "update mm set mima='s' where yonghu='三班'",
         Login{QStringLiteral("三班"), QStringLiteral("s")},
         {QStringLiteral("管理员"), password(3)},
         {{QStringLiteral("欢迎"), kWelcome}},
         Role::Administrator},
        {"failed login leaves the administrator in",
         nullptr,
         Login{QStringLiteral("管理员"), password(3)},
         {QStringLiteral("管理员"), password(3) + u' '},
         {{QStringLiteral("警告"), kWrongPassword}},
         Role::Administrator},
        {"unknown name leaves the administrator in",
         nullptr,
         Login{QStringLiteral("管理员"), password(3)},
         {QStringLiteral("管理"), password(3)},
         {{QStringLiteral("提示"), kNoUser}},
         Role::Administrator},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::StationFixture s;
        if (c.setup)
            s.sql(QString::fromUtf8(c.setup));
        auto window = s.startedConsole();
        test::MessageBoxAnswerer answerer;
        if (c.before) {
            pressLogin(*window, c.before->name, c.before->password);
            // An ASSERT, because the row proves nothing if its first login failed. It ends the
            // whole test, so later rows are not run.
            ASSERT_EQ(answerer.seen().size(), 1u);
            ASSERT_EQ(answerer.seen()[0].title, QStringLiteral("欢迎"));
            // Drops the welcome of the first login, so that box 0 below belongs to the tested one.
            answerer.clear();
        }
        // Created after the preparing login, so the log holds just what the tested login
        // announces.
        test::EventLog announced(window->events());
        pressLogin(*window, c.login.name, c.login.password);

        // Has to stop here on a mismatch, since the loop below indexes both lists by the same i.
        ASSERT_EQ(answerer.seen().size(), c.boxes.size());
        for (std::size_t i = 0; i < c.boxes.size(); ++i) {
            const auto& box = answerer.seen()[i];
            EXPECT_EQ(box.title, c.boxes[i].first);
            EXPECT_EQ(box.text, c.boxes[i].second);
            EXPECT_FALSE(box.hasIcon);
            EXPECT_EQ(box.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
        }
        const Role expected = c.role;
        expectRole(*window, expected, roleName(expected));
        // Success is derived from the title of the first expected box, so a row must list at least
        // one box.
        const bool succeeded = c.boxes.front().first == QStringLiteral("欢迎");
        // A shift's login gives, for example, "loggedIn 三班 shift"; a refused login must announce
        // nothing.
        EXPECT_EQ(announced.lines(), succeeded
                                         ? QStringList{QStringLiteral("loggedIn %1 %2")
                                                           .arg(c.login.name, QString::fromLatin1(roleName(expected)))}
                                         : QStringList{});
        // The password box is emptied by a success and keeps what was typed after a refusal. The
        // name stays exactly as typed in both cases, a trailing blank included.
        EXPECT_EQ(test::consoleUi(*window).Text3->text(), succeeded ? QString() : c.login.password);
        EXPECT_EQ(test::consoleUi(*window).Combo1->currentText(), c.login.name);
    }
}

// Checks the stored value by its form and by verifying the password against it, rather than by
// comparing it with a fixed hash.
TEST(Login, PlainPasswordIsReplacedByItsHash) {
    test::StationFixture s;
    s.sql(QStringLiteral("update mm set mima='old-plain' where yonghu='一班'"));
    auto window = s.startedConsole();
    test::MessageBoxAnswerer answerer;

    pressLogin(*window, QStringLiteral("一班"), QStringLiteral("old-plain"));
    const auto stored = test::storedMima(s, QStringLiteral("一班"));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(password::isHashedForm(*stored));
    EXPECT_TRUE(password::verifyPassword(stored, QStringLiteral("old-plain")));

    // The hashed row still logs in with the same password, and is left as it is.
    pressLogin(*window, QStringLiteral("一班"), QStringLiteral("old-plain"));
    // Equality with the value read earlier shows that a login against a hashed row does not write
    // a new hash.
    EXPECT_EQ(test::storedMima(s, QStringLiteral("一班")), stored);
    // A plain value equal to the text of the hash is no way in.
    pressLogin(*window, QStringLiteral("一班"), *stored);
    // One box for each of the three presses; the last one typed the stored hash itself and has to
    // be refused like any wrong password.
    ASSERT_EQ(answerer.seen().size(), 3u);
    EXPECT_EQ(answerer.seen()[0].text, kWelcome);
    EXPECT_EQ(answerer.seen()[1].text, kWelcome);
    EXPECT_EQ(answerer.seen()[2].text, kWrongPassword);
    expectRole(*window, Role::Shift, "after the upgrade");
}

// Breaks the login at two points: with the table dropped the account cannot be read, while the
// trigger lets the read pass and aborts the update that would store the hash. Either way the
// console must stay locked, even though the typed password was right.
TEST(Login, DatabaseFailureGivesAMessageAndNoLogin) {
    const struct {
        const char* what;
        const char* failure;  // SQL run after start-up, before the press
        // Set where the table survives, so the row can be read back to show that the failed write
        // changed nothing.
        bool leavesPlain;
    } cases[] = {
        {"lookup", "drop table mm", false},
        {"upgrade write", "create trigger refuse before update on mm begin select raise(abort, 'mm is read-only'); end",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::StationFixture s;
        auto window = s.startedConsole();
        test::MessageBoxAnswerer answerer;
        // Written while the station runs: start-up hashes the plain values it finds.
        s.sql(QStringLiteral("update mm set mima='plain' where yonghu='一班'"));
        // Must follow the update above: the trigger would refuse that update too, and after the
        // drop there would be no table to update.
        s.sql(QString::fromUtf8(c.failure));

        pressLogin(*window, QStringLiteral("一班"), QStringLiteral("plain"));
        ASSERT_EQ(answerer.seen().size(), 1u);
        EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("错误"));
        EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("数据表 mm")))
            << answerer.seen()[0].text.toStdString();
        EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("没有登录")));
        // The typed password must not show up in the error text, whatever the database reports.
        EXPECT_FALSE(answerer.seen()[0].text.contains(QStringLiteral("plain")));
        expectRole(*window, Role::Locked, c.what);
        if (c.leavesPlain) {
            EXPECT_EQ(test::storedMima(s, QStringLiteral("一班")), QStringLiteral("plain"));
        }
    }
}

// While the hash runs the event loop keeps going with the login group disabled and a wait cursor;
// the welcome box comes before the console unlocks.
TEST(Login, CheckRunsOffTheEventLoopAndUnlocksAfterTheWelcome) {
    test::StationFixture s;
    auto window = s.startedConsole();
    auto& ui = test::consoleUi(*window);

    // A snapshot of the console taken while the box is still open, since the order of welcome and
    // unlocking cannot be seen once the login is over.
    struct AtBox {
        QString title;
        bool frame7, command10, command11;
        QString text3;
        core::Flag loginState;
    };
    // Declared before the timer whose handler appends to it, so it outlives that timer.
    std::vector<AtBox> boxes;
    QTimer boxWatch;
    boxWatch.setInterval(5);
    // The timer also fires inside the box's own event loop. It records the state first and then
    // clicks Ok; without that click the box would stay open and the login would not finish. The
    // usual answerer is not used here because the snapshot has to come before the answer.
    QObject::connect(&boxWatch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        boxes.push_back({box->windowTitle(), ui.Frame7->isEnabled(), ui.Command10->isEnabled(),
                         ui.Command11->isEnabled(), ui.Text3->text(), window->state().loginState});
        box->button(QMessageBox::Ok)->click();
    });
    boxWatch.start();
    // Counts turns of the event loop; a check that blocked it would hold these ticks back.
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();

    ui.Combo1->setEditText(QStringLiteral("管理员"));
    ui.Text3->setText(password(3));
    ui.Command8->click();
    // The press returns at once; the check is still running.
    ASSERT_TRUE(window->loginControl().loginInProgress());
    EXPECT_FALSE(ui.Frame17->isEnabled());
    EXPECT_FALSE(ui.Command7->isEnabled());
    EXPECT_FALSE(ui.Command8->isEnabled());
    // An ASSERT, because the next line dereferences the cursor.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // click() does nothing on a disabled button; the single box counted below confirms that no
    // second login was started.
    ui.Command8->click();  // refused: the group is disabled
    ASSERT_TRUE(
        test::processEventsUntil([&] { return !window->loginControl().loginInProgress(); }, test::kHashTimeoutMs));
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("欢迎"));
    // Fixes the order of a success: the login state is set before the welcome, while the frames,
    // the buttons and the password box change after it is closed.
    EXPECT_EQ(boxes[0].loginState, core::kTrue);
    EXPECT_FALSE(boxes[0].frame7);
    EXPECT_FALSE(boxes[0].command10);
    EXPECT_FALSE(boxes[0].command11);
    EXPECT_EQ(boxes[0].text3, password(3));
    expectRole(*window, Role::Administrator, "after the welcome");
    EXPECT_TRUE(ui.Text3->text().isEmpty());
}

// Logs out once with nobody logged in and once as the administrator; both must lock, empty the
// password box, show the message and announce the event.
TEST(Login, LogoutLocksFromEveryState) {
    test::StationFixture s;
    auto window = s.startedConsole();
    auto& ui = test::consoleUi(*window);
    test::MessageBoxAnswerer answerer;
    test::EventLog announced(window->events());

    // Nobody logged in.
    ui.Text3->setText(QStringLiteral("typed"));
    ui.Command7->click();
    expectRole(*window, Role::Locked, "logout while locked");
    EXPECT_TRUE(ui.Text3->text().isEmpty());
    // isEnabledTo leaves Frame7's own state out, so it tells whether the box itself is enabled
    // beneath the locked frame.
    EXPECT_TRUE(ui.Txt1_P->isEnabledTo(ui.Frame7));

    // The administrator; the P and I boxes keep what the login gave them.
    pressLogin(*window, QStringLiteral("管理员"), password(3));
    ui.Text3->setText(QStringLiteral("typed"));
    ui.Command7->click();
    expectRole(*window, Role::Locked, "logout of the administrator");
    EXPECT_TRUE(ui.Text3->text().isEmpty());
    EXPECT_TRUE(ui.Txt4_I->isEnabledTo(ui.Frame7));

    // The first logout is announced although there was no login before it.
    EXPECT_EQ(announced.lines(), (QStringList{"loggedOut", "loggedIn 管理员 administrator", "loggedOut"}));
    ASSERT_EQ(answerer.seen().size(), 3u);
    // Box 1 is the administrator's welcome, so the logout messages are boxes 0 and 2.
    for (std::size_t i : {0u, 2u}) {
        EXPECT_EQ(answerer.seen()[i].title, QStringLiteral("提示"));
        EXPECT_EQ(answerer.seen()[i].text, QStringLiteral("注销成功，系统已锁定"));
    }
}

// Five wrong passwords in a row lock that account's login for a minute on the station's clock; a
// correct one in between starts the count again. Plain stored passwords keep the checks instant.
TEST(Login, FiveWrongPasswordsInARowLockTheAccountForAMinute) {
    test::StationFixture s;
    const QString plain = QStringLiteral("update mm set mima='right-1' where yonghu='一班'");
    s.sql(plain);
    s.sql(QStringLiteral("update mm set mima='right-3' where yonghu='三班'"));
    auto window = s.startedConsole();
    auto& ui = test::consoleUi(*window);
    test::MessageBoxAnswerer answerer;
    // All later times are set from this one moment, so the seconds in the messages can be worked
    // out exactly.
    const QDateTime start = s.clock.now();
    // Returns the texts seen so far and clears them, so each call covers the presses since the
    // last one.
    auto texts = [&] {
        std::vector<QString> seen;
        for (const auto& box : answerer.seen())
            seen.push_back(box.text);
        answerer.clear();
        return seen;
    };

    // Four failures stay one short of the lock, so the fifth press with the right password is
    // still accepted.
    for (int i = 0; i < 4; ++i)
        pressLogin(*window, QStringLiteral("一班"), QStringLiteral("wrong"));
    pressLogin(*window, QStringLiteral("一班"), QStringLiteral("right-1"));
    EXPECT_EQ(texts(),
              (std::vector<QString>{kWrongPassword, kWrongPassword, kWrongPassword, kWrongPassword, kWelcome}));
    s.sql(plain);  // the login stored its hash; plain again, so the next checks stay instant
    ui.Command7->click();

    // If the success had not reset the count, the first of these would already be the fifth
    // failure and lock the account. Instead four plain refusals come first and the fifth reports
    // the lock. The leading logout text comes from the click above.
    for (int i = 0; i < 5; ++i)
        pressLogin(*window, QStringLiteral("一班"), QStringLiteral("wrong"));
    const QString locked = QStringLiteral("密码输入不正确，已连续5次，该账户的登录锁定60秒");
    EXPECT_EQ(texts(), (std::vector<QString>{QStringLiteral("注销成功，系统已锁定"), kWrongPassword, kWrongPassword,
                                             kWrongPassword, kWrongPassword, locked}));

    // The right password is refused too while the minute runs; other accounts are not locked.
    const struct {
        // Seconds since the lock began; the message gives the rest of the minute, so 45 leaves 60
        // - 45 = 15 and 59 leaves 1.
        int afterSeconds;
        QString message;
    } presses[] = {
        {0, QStringLiteral("该账户连续5次密码输入不正确，登录已锁定，请60秒后再试")},
        {45, QStringLiteral("该账户连续5次密码输入不正确，登录已锁定，请15秒后再试")},
        {59, QStringLiteral("该账户连续5次密码输入不正确，登录已锁定，请1秒后再试")},
    };
    for (const auto& p : presses) {
        s.clock.set(start.addSecs(p.afterSeconds));
        pressLogin(*window, QStringLiteral("一班"), QStringLiteral("right-1"));
        ASSERT_EQ(answerer.seen().size(), 1u) << p.afterSeconds;
        // Has to be read before texts() on the next line, which empties the list.
        EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("警告"));
        EXPECT_EQ(texts(), std::vector<QString>{p.message}) << p.afterSeconds;
        expectRole(*window, Role::Locked, "while locked");
        EXPECT_EQ(ui.Text3->text(), QStringLiteral("right-1"));
    }
    // The clock still stands at 59 seconds, so 一班 is locked while this login succeeds.
    pressLogin(*window, QStringLiteral("三班"), QStringLiteral("right-3"));
    EXPECT_EQ(texts(), std::vector<QString>{kWelcome});
    ui.Command7->click();
    // Throws away the logout message, so the next comparison sees the welcome alone.
    texts();

    // The lock ends at exactly 60 seconds, and the refused tries at 0, 45 and 59 have not
    // prolonged it.
    s.clock.set(start.addSecs(60));
    pressLogin(*window, QStringLiteral("一班"), QStringLiteral("right-1"));
    EXPECT_EQ(texts(), std::vector<QString>{kWelcome});
    expectRole(*window, Role::Shift, "after the lock ran out");
}

TEST(Login, PickingAnAccountMovesTheFocusToThePassword) {
    test::StationFixture s;
    auto window = s.startedConsole();
    auto& ui = test::consoleUi(*window);
    ui.Text3->setText(QStringLiteral("kept"));
    ui.Combo1->setFocus();
    // Emits the signal of a user's choice directly, without opening the list; this does not change
    // the current entry.
    emit ui.Combo1->activated(3);
    // Asks the window for its focus widget rather than the application, so the check holds even if
    // the window is not the active one.
    EXPECT_EQ(window->focusWidget(), ui.Text3);
    EXPECT_EQ(ui.Text3->text(), QStringLiteral("kept"));
}

}  // namespace
