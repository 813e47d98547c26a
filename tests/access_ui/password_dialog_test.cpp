/*
 * Drives the password dialog from a started console and checks what it shows, what it stores in
 * the mm table and which passwords log in afterwards. The local `apply` fills in one entry,
 * collects the message boxes and checks that the console is disabled while the dialog is open and
 * enabled again after it goes. `expectLogins` then tries two passwords at the real login. A test
 * that needs a particular stored password writes it by SQL, mostly before start-up, because
 * start-up hashes plain values. The later tests cover closing, a refused write, the background
 * check, the layout and the two totals buttons.
 */
#include "access/form_mm.h"
#include "access/login_control.h"
#include "app/form_zhu.h"
#include "db/binding.h"
#include "password/password.h"
#include "support/access_steps.h"
#include "support/console_access.h"
#include "support/event_log.h"
#include "support/message_box_answerer.h"
#include "support/station_fixture.h"
#include "ui_form_mm.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QFontInfo>
#include <QMessageBox>
#include <QPointer>
#include <QStyle>
#include <optional>

using namespace blend;
using test::openPasswordDialog;
using test::pressApply;
using test::pressLogin;

namespace {

// Compared whole with what the boxes show, so a changed character in the dialog's wording fails
// the tests.
const QString kNoUser = QStringLiteral("没有当前用户，请重新输入");
const QString kWrongOld = QStringLiteral("旧密码输入不正确，请重新输入");
const QString kEmpty = QStringLiteral("密码不能为空，请重新输入");
const QString kDiffer = QStringLiteral("两次新密码输入不一样，请重新输入");
const QString kChanged = QStringLiteral("密码修改成功");

// Zero-based in the order of the dialog's account list: 0 is used for 一班, 1 for 二班 and 3 for 管理员.
// The index is not range-checked.
QString password(int account) {
    return test::StationFolder::passwords()[static_cast<std::size_t>(account)];
}

// One text per box, from the name down to the repeated new password. The rows fill it by position,
// so the field order matters; `{}` leaves a box empty.
struct Entry {
    QString name, old, fresh, again;
};

// `what` labels a failure through SCOPED_TRACE; `message` is the one box the entry should bring
// up.
struct Row {
    const char* what;
    Entry entry;
    QString message;
};

// One apply in a freshly opened dialog; returns the messages shown. A refused apply must leave the
// dialog open with every box as typed and the console disabled; the dialog is then closed.
std::vector<QString> apply(app::FormZhu& window, test::MessageBoxAnswerer& answerer, const Entry& e) {
    answerer.clear();
    // A successful change deletes the dialog, so it is held by a QPointer, which turns null
    // instead of dangling.
    QPointer<access::FormMm> dialog = openPasswordDialog(window);
    if (!dialog) {
        ADD_FAILURE() << "the dialog did not open";
        return {};
    }
    EXPECT_FALSE(window.isEnabled());
    // Refers into the dialog, so after the apply it may be used only where `dialog` is still
    // non-null.
    auto& ui = dialog->ui();
    ui.Combo1->setEditText(e.name);
    ui.Text1->setText(e.old);
    ui.Text2->setText(e.fresh);
    ui.Text3->setText(e.again);
    pressApply(dialog);
    std::vector<QString> texts;
    for (const auto& box : answerer.seen()) {
        EXPECT_EQ(box.title, QStringLiteral("提示"));
        EXPECT_FALSE(box.hasIcon);
        texts.push_back(box.text);
    }
    // A surviving dialog means the apply was refused. After a success only the messages and the
    // enabled console are left to check; callers tell the two outcomes apart by the returned text.
    if (dialog) {
        EXPECT_FALSE(window.isEnabled());
        EXPECT_EQ(ui.Combo1->currentText(), e.name);
        EXPECT_EQ(ui.Text1->text(), e.old);
        EXPECT_EQ(ui.Text2->text(), e.fresh);
        EXPECT_EQ(ui.Text3->text(), e.again);
        dialog->close();
        // Closing only schedules the deletion. Sending the DeferredDelete events carries it out
        // now, so the null check below does not depend on a running event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(dialog.isNull());
    }
    EXPECT_TRUE(window.isEnabled());
    return texts;
}

// The failing password goes first, so box 0 must be the warning and box 1 the welcome, and the
// console ends up logged in as `name`.
void expectLogins(app::FormZhu& window, test::MessageBoxAnswerer& answerer, const QString& name, const QString& works,
                  const QString& fails) {
    answerer.clear();
    pressLogin(window, name, fails);
    pressLogin(window, name, works);
    // Guards the indexing below. A failed ASSERT returns from this helper only; the calling test
    // carries on.
    ASSERT_EQ(answerer.seen().size(), 2u);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("警告")) << "old password still works";
    EXPECT_EQ(answerer.seen()[1].title, QStringLiteral("欢迎")) << "new password refused";
}

// The administrator sets a password without giving the old one. Refused entries must change
// nothing and announce nothing; an accepted one must be hashed, announced once and usable at the
// login.
TEST(PasswordDialog, Administrator) {
    test::StationFixture s;
    s.sql(QStringLiteral("update mm set mima=NULL where yonghu='二班'"));
    auto window = s.startedConsole();
    test::MessageBoxAnswerer answerer;
    pressLogin(*window, QStringLiteral("管理员"), password(3));
    // The flag tells the administrator from a shift, not logged in from logged out: the shift
    // login in the next test gives kFalse.
    ASSERT_EQ(window->state().loginState, core::kTrue);

    {
        QPointer<access::FormMm> dialog = openPasswordDialog(*window);
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(dialog->ui().Command2->isEnabled());
        EXPECT_TRUE(dialog->ui().Command3->isEnabled());
        // setText still works on a disabled box, so a later entry can put "ignored" here; its
        // success shows that the administrator's old password is not checked.
        EXPECT_FALSE(dialog->ui().Text1->isEnabled());
        EXPECT_FALSE(dialog->ui().Label1->isEnabled());
        dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The account lookup, and one of the checks (tabled in tests/core/password_rules_test.cpp) as the
    // dialog shows it.
    const Row refused[] = {
        {"unknown account", {QStringLiteral("四班"), {}, QStringLiteral("a"), QStringLiteral("a")}, kNoUser},
        {"quote in the name",
         {QStringLiteral("一班' or '1'='1"), {}, QStringLiteral("a"), QStringLiteral("a")},
         kNoUser},
        {"entries differ", {QStringLiteral("一班"), {}, QStringLiteral("abc"), QStringLiteral("abd")}, kDiffer},
    };
    const auto beforeFirst = test::storedMima(s, QStringLiteral("一班"));
    // Created after the login so that it holds only what the applies announce.
    test::EventLog announced(window->events());
    // The quoted name has to be looked up as one literal value. Spliced into SQL text, its `or
    // '1'='1` would match existing rows and the answer would not be kNoUser.
    for (const Row& r : refused) {
        SCOPED_TRACE(r.what);
        // Comparing the whole vector also fails on a second box or on none.
        EXPECT_EQ(apply(*window, answerer, r.entry), std::vector<QString>{r.message});
    }
    EXPECT_EQ(test::storedMima(s, QStringLiteral("一班")), beforeFirst);
    EXPECT_EQ(announced.lines(), QStringList{});

    // A Null mima is set without an old password; the blanks around the new one are not stored, and
    // what is left is just long enough.
    EXPECT_EQ(apply(*window, answerer,
                    {QStringLiteral("二班"), QStringLiteral("ignored"), QStringLiteral(" new 22 "),
                     QStringLiteral("new 22  ")}),
              std::vector<QString>{kChanged});
    // The same log has run since before the refused entries, so a single line here also shows that
    // none of them announced a change.
    EXPECT_EQ(announced.lines(), QStringList{"passwordChanged 二班"});
    const auto stored = test::storedMima(s, QStringLiteral("二班"));
    ASSERT_TRUE(stored);
    // Only the form is checked here; that the hash belongs to the trimmed password is shown by the
    // logins below.
    EXPECT_TRUE(password::isHashedForm(*stored));
    EXPECT_EQ(test::storedMima(s, QStringLiteral("一班")), beforeFirst);
    // The dialog trims but the login does not: "new 22" gets in, while " new 22 ", exactly as
    // typed in the dialog, is refused.
    expectLogins(*window, answerer, QStringLiteral("二班"), QStringLiteral("new 22"), QStringLiteral(" new 22 "));
}

// A shift must give the account's old password, but may change any listed account with it, not
// just its own.
TEST(PasswordDialog, ShiftOperator) {
    test::StationFixture s;
    s.sql(QStringLiteral("update mm set mima=NULL where yonghu='三班'"));
    auto window = s.startedConsole();
    // Written while the station runs: start-up hashes the plain values it finds.
    s.sql(QStringLiteral("update mm set mima='plain-1' where yonghu='一班'"));
    test::MessageBoxAnswerer answerer;
    pressLogin(*window, QStringLiteral("二班"), password(1));
    ASSERT_EQ(window->state().loginState, core::kFalse);
    {
        QPointer<access::FormMm> dialog = openPasswordDialog(*window);
        ASSERT_TRUE(dialog);
        // Resetting and synchronising the totals are the administrator's; the old password box is
        // enabled the other way round.
        EXPECT_FALSE(dialog->ui().Command2->isEnabled());
        EXPECT_FALSE(dialog->ui().Command3->isEnabled());
        EXPECT_TRUE(dialog->ui().Text1->isEnabled());
        dialog->close();
    }

    // The account lookup, the old password against the stored one (trimmed, and never matching a Null), and
    // the checks after it (tabled in tests/core/password_rules_test.cpp) as the dialog shows them. 一班 holds
    // a plain value, so these rows cost no hash until the old password is right.
    const Row refused[] = {
        {"unknown account",
         {QStringLiteral("管理员\"--"), QStringLiteral("plain-1"), QStringLiteral("a"), QStringLiteral("a")},
         kNoUser},
        {"wrong old password",
         {QStringLiteral("一班"), QStringLiteral("plain-2"), QStringLiteral("a"), QStringLiteral("a")},
         kWrongOld},
        {"blank-padded old password, empty new, repeat given",
         {QStringLiteral("一班"), QStringLiteral("  plain-1 "), {}, QStringLiteral("x")},
         kEmpty},
        {"Null mima: no old password matches",
         {QStringLiteral("三班"), {}, QStringLiteral("a"), QStringLiteral("a")},
         kWrongOld},
    };
    // The messages also fix the order of the checks. The first row has a valid old password but an
    // unknown name, so the lookup comes first. In the third, "  plain-1 " trims to a match, and
    // the empty new password is reported before its difference from "x".
    for (const Row& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(apply(*window, answerer, r.entry), std::vector<QString>{r.message});
    }
    // The third row got past the old password check, yet a refused apply leaves the plain value as
    // it was, not even rehashed.
    EXPECT_EQ(test::storedMima(s, QStringLiteral("一班")), QStringLiteral("plain-1"));
    // nullopt stands for a database Null, as distinct from a stored empty text.
    EXPECT_EQ(test::storedMima(s, QStringLiteral("三班")), std::nullopt);

    // Any listed account, the administrator's included, given its hashed old password.
    EXPECT_EQ(apply(*window, answerer,
                    {QStringLiteral("管理员"), u' ' + password(3) + u' ', QStringLiteral("root-2"),
                     QStringLiteral("root-2")}),
              std::vector<QString>{kChanged});
    // Verified against the hash, since the stored value is not the password itself. The old
    // password was typed with a blank on each side, so trimming applies before a hashed comparison
    // too.
    EXPECT_TRUE(password::verifyPassword(test::storedMima(s, QStringLiteral("管理员")), QStringLiteral("root-2")));
    expectLogins(*window, answerer, QStringLiteral("管理员"), QStringLiteral("root-2"), password(3));
}

TEST(PasswordDialog, ClosingWritesNothingAndFailedWriteKeepsTheDialog) {
    test::StationFixture s;
    s.sql(QStringLiteral("update mm set mima='adm' where yonghu='管理员'"));
    auto window = s.startedConsole();
    test::MessageBoxAnswerer answerer;
    pressLogin(*window, QStringLiteral("管理员"), QStringLiteral("adm"));
    // The name box is left alone in this test, and it starts on 一班, so this is the row an apply
    // would write.
    const auto before = test::storedMima(s, QStringLiteral("一班"));

    // The close box, with a complete entry typed.
    QPointer<access::FormMm> dialog = openPasswordDialog(*window);
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(window->isEnabled());
    dialog->ui().Text2->setText(QStringLiteral("new-pw"));
    dialog->ui().Text3->setText(QStringLiteral("new-pw"));
    // With no check running the close is accepted at once; during one it returns false, as the
    // next test shows.
    EXPECT_TRUE(dialog->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
    EXPECT_TRUE(window->isEnabled());
    EXPECT_EQ(test::storedMima(s, QStringLiteral("一班")), before);

    // A write the database refuses: a clear message, nothing reported as changed, the dialog open.
    s.sql(QStringLiteral("create trigger refuse before update on mm begin select raise(abort, 'locked'); end"));
    // With the trigger in place updates of mm abort while reads still work, so the apply passes
    // its lookup and fails only at the write.
    answerer.clear();
    dialog = openPasswordDialog(*window);
    ASSERT_TRUE(dialog);
    dialog->ui().Text2->setText(QStringLiteral("new-pw"));
    dialog->ui().Text3->setText(QStringLiteral("new-pw"));
    pressApply(dialog);
    // Needed again after the apply, because a change taken for successful would have deleted the
    // dialog.
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isEnabled());
    EXPECT_FALSE(window->isEnabled());
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_TRUE(answerer.seen()[0].text.startsWith(QStringLiteral("密码没有修改")))
        << answerer.seen()[0].text.toStdString();
    EXPECT_EQ(test::storedMima(s, QStringLiteral("一班")), before);
    dialog->close();
    // Closing alone enables the console; no deferred deletion is forced first.
    EXPECT_TRUE(window->isEnabled());
}

TEST(PasswordDialog, ShiftCheckRunsOffTheEventLoop) {
    test::StationFixture s;
    s.sql(QStringLiteral("update mm set mima='s' where yonghu='三班'"));
    auto window = s.startedConsole();
    test::MessageBoxAnswerer answerer;
    pressLogin(*window, QStringLiteral("三班"), QStringLiteral("s"));
    QPointer<access::FormMm> dialog = openPasswordDialog(*window);
    ASSERT_TRUE(dialog);
    // This password was hashed at start-up, so checking it costs a real hash, unlike the plain
    // values used for the refused rows.
    dialog->ui().Text1->setText(password(0));
    dialog->ui().Text2->setText(QStringLiteral("xxxxxx"));
    dialog->ui().Text3->setText(QStringLiteral("xxxxxx"));
    // Clicked directly rather than through pressApply: the checks below need the state the click
    // leaves, before any event is processed.
    dialog->ui().Command1->click();
    ASSERT_TRUE(dialog->applyInProgress());
    EXPECT_FALSE(dialog->isEnabled());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // The close box waits for the check.
    EXPECT_FALSE(dialog->close());
    EXPECT_FALSE(window->isEnabled());
    // The null test comes first because success can delete the dialog while events are processed,
    // and applyInProgress must not then be called.
    ASSERT_TRUE(test::processEventsUntil([&] { return !dialog || !dialog->applyInProgress(); }, test::kHashTimeoutMs));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
    EXPECT_TRUE(window->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The answerer was not cleared after the login, so only the last box is looked at.
    ASSERT_FALSE(answerer.seen().empty());
    EXPECT_EQ(answerer.seen().back().text, kChanged);
}

TEST(PasswordDialog, LooksAsDesigned) {
    test::StationFixture s;
    s.sql(QStringLiteral("update mm set mima='s' where yonghu='三班'"));
    auto window = s.startedConsole();
    test::MessageBoxAnswerer answerer;
    // Locked: the button is unusable.
    EXPECT_EQ(openPasswordDialog(*window), nullptr);
    pressLogin(*window, QStringLiteral("三班"), QStringLiteral("s"));
    QPointer<access::FormMm> dialog = openPasswordDialog(*window);
    ASSERT_TRUE(dialog);
    auto& ui = dialog->ui();

    EXPECT_EQ(dialog->objectName(), QStringLiteral("Form_mm"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("修改密码"));
    EXPECT_TRUE(dialog->isWindow());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->geometry(), QRect(398, 309, 333, 277));

    // Twips / 15.
    const struct {
        // A twip is 1/1440 inch, so 15 make a pixel at 96 dpi: x 168 stands for 2520 twips and
        // height 28 for 420.
        QWidget* w;
        QRect at;
    } placed[] = {
        {ui.Combo1, {168, 16, 113, 28}},   {ui.Text1, {168, 61, 113, 28}},    {ui.Text2, {168, 101, 113, 28}},
        {ui.Text3, {168, 141, 113, 28}},   {ui.Command2, {40, 192, 105, 33}}, {ui.Command1, {168, 192, 113, 33}},
        {ui.Command3, {40, 232, 105, 33}},
    };
    for (const auto& p : placed)
        EXPECT_EQ(p.w->geometry(), p.at) << p.w->objectName().toStdString();
    const struct {
        QLabel* label;
        QPoint at;
        const char* text;
    } labels[] = {{ui.Label4, {96, 24}, "用户名"},
                  {ui.Label1, {96, 64}, "旧密码"},
                  {ui.Label2, {96, 104}, "新密码"},
                  {ui.Label3, {28, 144}, "再次输入新密码"}};
    for (const auto& l : labels) {
        // Only the position is fixed; the width depends on the font and is checked against the
        // measured text below.
        EXPECT_EQ(l.label->pos(), l.at) << l.text;
        EXPECT_EQ(l.label->text(), QString::fromUtf8(l.text));
        EXPECT_EQ(l.label->palette().color(QPalette::WindowText), QColor(255, 255, 0)) << l.text;
        EXPECT_FALSE(l.label->autoFillBackground());
        EXPECT_TRUE(l.label->font().bold());
        EXPECT_EQ(l.label->font().pointSize(), 12);
        // The whole text fits beside its box.
        EXPECT_GE(l.label->width(), l.label->fontMetrics().horizontalAdvance(l.label->text())) << l.text;
    }
    // The longest label starts at x 28 and Text3 at 168, so it has 140 pixels before it would run
    // under the box.
    EXPECT_LE(ui.Label3->geometry().right(), ui.Text3->geometry().left());
    EXPECT_EQ(ui.Command2->text(), QStringLiteral("数据清零"));
    EXPECT_EQ(ui.Command1->text(), QStringLiteral("确  定"));
    EXPECT_EQ(ui.Command3->text(), QStringLiteral("累计同步"));
    for (QPushButton* b : {ui.Command1, ui.Command2, ui.Command3}) {
        EXPECT_TRUE(b->font().bold());
        EXPECT_EQ(b->font().pointSize(), 12);
    }
    EXPECT_EQ(ui.Combo1->currentText(), QStringLiteral("一班"));
    EXPECT_TRUE(ui.Combo1->isEditable());
    // Asserted before item 3 is read; the administrator is the last of the four accounts.
    ASSERT_EQ(ui.Combo1->count(), 4);
    EXPECT_EQ(ui.Combo1->itemText(3), QStringLiteral("管理员"));
    for (QLineEdit* box : {ui.Text1, ui.Text2, ui.Text3}) {
        EXPECT_TRUE(box->text().isEmpty());
        EXPECT_EQ(box->echoMode(), QLineEdit::Password);
        EXPECT_EQ(box->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, box), '*');
        EXPECT_EQ(box->font().pointSize(), 15);
    }
    // 宋体 is drawn with an installed CJK serif face.
    EXPECT_EQ(QFontInfo(ui.Label3->font()).family(), QStringLiteral("Noto Serif CJK SC"));

    // Dark blue behind the controls.
    const QImage shot = dialog->grab().toImage();
    // Both points lie clear of the controls, whose right edge is at 168 + 113 = 281 in a dialog
    // 333 wide. Image and widget coordinates agree only at a display scale of 1.
    EXPECT_EQ(QColor(shot.pixel(5, 5)), QColor(0, 0, 192));
    EXPECT_EQ(QColor(shot.pixel(320, 100)), QColor(0, 0, 192));
    dialog->close();
}

// 数据清零 and 累计同步 work on the dialog's own bindings of cunchu and cunchu2, opened when it loaded.
TEST(PasswordDialog, TotalsResetAndCommissioningUseTheDialogsBindings) {
    test::StationFixture s;
    s.sql(QStringLiteral("update mm set mima='adm' where yonghu='管理员'"));
    s.sql(QStringLiteral("update cunchu set yihao=12.5"));
    auto window = s.startedConsole();
    test::MessageBoxAnswerer answerer;
    pressLogin(*window, QStringLiteral("管理员"), QStringLiteral("adm"));
    QPointer<access::FormMm> dialog = openPasswordDialog(*window);
    ASSERT_TRUE(dialog);
    // The dialog shares the console's database rather than opening its own.
    EXPECT_EQ(dialog->mm().database(), window->canshu().database());
    EXPECT_EQ(dialog->cunchu().recordSource(), QStringLiteral("cunchu"));
    EXPECT_EQ(dialog->cunchu2().recordSource(), QStringLiteral("cunchu2"));
    // A field can be read only from a current row, so an empty table stops the test here.
    ASSERT_FALSE(dialog->cunchu().atEnd());
    EXPECT_EQ(dialog->cunchu().field(QStringLiteral("yihao")).toNumber(), 12.5);
    ASSERT_FALSE(dialog->cunchu2().atEnd());

    // The reset asks first; No leaves the totals.
    answerer.clear();
    // Queued before the click, because the question is asked and answered within it.
    answerer.queue(QMessageBox::No);
    dialog->ui().Command2->click();
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("警告"));
    // A separate binding, refreshed after the click, reads the stored total rather than what the
    // dialog's binding holds. 12.5 is exact in binary, so plain equality is enough.
    db::Binding cunchu(QStringLiteral("check"));
    cunchu.setDatabase(s.folder.openDatabase());
    cunchu.setRecordSource(QStringLiteral("cunchu"));
    cunchu.refresh();
    EXPECT_EQ(cunchu.field(QStringLiteral("yihao")).toNumber(), 12.5);

    // 累计同步 reads the console's meters: none has reported yet.
    answerer.clear();
    dialog->ui().Command3->click();
    ASSERT_EQ(answerer.seen().size(), 1u);
    // The message must name all four scales, in order; the text after this opening is left free.
    EXPECT_TRUE(answerer.seen()[0].text.startsWith(QStringLiteral("一号秤、二号秤、三号秤、四号秤开机后还没有读数")))
        << answerer.seen()[0].text.toStdString();
    EXPECT_TRUE(dialog->isVisible());
    dialog->close();
}

}  // namespace
