// The keyboard in the console and its dialogs: Enter and Esc in the login and the password dialog,
// and Tab through every window in reading order (top to bottom, left to right).
#include "access/exit_dialog.h"
#include "access/form_mm.h"
#include "access/help_window.h"
#include "access/login_control.h"
#include "support/access_steps.h"
#include "support/console_access.h"
#include "support/message_box_answerer.h"
#include "support/station_fixture.h"
#include "ui_form_mm.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QPointer>
#include <QWindow>

// Qt's own entry for a key typed on a window: it goes through shortcut handling as a real key does.
void qt_handleKeyEvent(QWindow* window, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
                       const QString& text = QString(), bool autorepeat = false, ushort count = 1);

namespace blend::test {
namespace {

const QString kWelcome = QStringLiteral("欢迎登录澄岱备煤控制系统");
const QString kLoggedOut = QStringLiteral("注销成功，系统已锁定");

// Makes the widget's window the active one and gives the widget the focus, as a click into it would.
void focusOn(QWidget* w) {
    QWidget* window = w->window();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }, 5000));
    w->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(
        processEventsUntil([&] { return w->hasFocus() || w->isAncestorOf(QApplication::focusWidget()); }, 5000));
}

void typeKey(QWidget* w, int key) {
    QWindow* window = w->window()->windowHandle();
    const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    qt_handleKeyEvent(window, QEvent::KeyPress, key, modifiers);
    qt_handleKeyEvent(window, QEvent::KeyRelease, key, modifiers);
}

// The controls Tab walks through, in its order from the window's first one: the focus chain, with
// the parts that Qt builds inside a control (a date box's line edit) left out.
QStringList tabOrder(QWidget* window, const QString& first) {
    QWidget* start = window->findChild<QWidget*>(first);
    if (!start)
        return {QStringLiteral("no ") + first};
    QStringList names;
    QWidget* w = start;
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && !w->objectName().isEmpty() &&
            !w->objectName().startsWith(QLatin1String("qt_")) && !w->isHidden() && window->isAncestorOf(w))
            names << w->objectName();
        w = w->nextInFocusChain();
    } while (w && w != start && names.size() < 200);
    return names;
}

class Keyboard : public ::testing::Test {
protected:
    StationFixture station;
    std::unique_ptr<app::FormZhu> console = station.startedConsole();
    Ui::form_zhu& ui = consoleUi(*console);
    MessageBoxAnswerer answerer;

    ~Keyboard() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != console.get() && w->isWindow() && w->isVisible())
                w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bool unlocked() const { return ui.Frame7->isEnabled() && ui.Frame16->isEnabled(); }
    QStringList texts() const {
        QStringList t;
        for (const auto& box : answerer.seen())
            t << box.text;
        return t;
    }
};

TEST_F(Keyboard, EnterInTheLoginPressesItsButtonAndEscDropsThePassword) {
    const QString password = StationFolder::passwords()[0];  // 一班
    const struct {
        const char* what;
        QWidget* focus;
        int key;
        QStringList messages;
        bool unlocked;
        QString passwordLeft;
    } rows[] = {
        {"Enter in the password box logs in", ui.Text3, Qt::Key_Return, {kWelcome}, true, {}},
        {"the keypad's Enter in the name box too", ui.Combo1, Qt::Key_Enter, {kWelcome}, true, {}},
        {"a focused button takes Enter itself", ui.Command7, Qt::Key_Return, {kLoggedOut}, false, {}},
        {"Esc drops the password typed", ui.Text3, Qt::Key_Escape, {}, false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Locked, with 一班 and its password typed.
        ui.Command7->click();
        answerer.clear();
        ui.Combo1->setEditText(QStringLiteral("一班"));
        ui.Text3->setText(password);

        focusOn(row.focus);
        typeKey(row.focus, row.key);
        EXPECT_TRUE(processEventsUntil([&] { return !console->loginControl().loginInProgress(); }, kHashTimeoutMs));

        EXPECT_EQ(texts(), row.messages);
        EXPECT_EQ(unlocked(), row.unlocked);
        EXPECT_EQ(ui.Text3->text(), row.passwordLeft);
        EXPECT_EQ(ui.Combo1->currentText(), QStringLiteral("一班"));
        EXPECT_EQ(ui.Combo1->count(), 4) << "a name typed is not added to the list";
    }
}

TEST_F(Keyboard, EnterInThePasswordDialogAppliesAndEscClosesIt) {
    pressLogin(*console, QStringLiteral("一班"), StationFolder::passwords()[0]);
    answerer.clear();
    const auto stored = storedMima(station, QStringLiteral("一班"));
    const struct {
        const char* what;
        const char* focus;
        int key;
        QStringList messages;
        bool open;
    } rows[] = {
        {"Enter in the last box applies",
         "Text3",
         Qt::Key_Return,
         {QStringLiteral("旧密码输入不正确，请重新输入")},
         true},
        {"so does the keypad's Enter in the name box",
         "Combo1",
         Qt::Key_Enter,
         {QStringLiteral("旧密码输入不正确，请重新输入")},
         true},
        {"Esc closes as the close box does", "Text2", Qt::Key_Escape, {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        answerer.clear();
        QPointer<access::FormMm> dialog = openPasswordDialog(*console);
        ASSERT_TRUE(dialog);
        auto& d = dialog->ui();
        d.Text1->setText(QStringLiteral("不是旧密码"));
        d.Text2->setText(QStringLiteral("new-1"));
        d.Text3->setText(QStringLiteral("new-1"));

        QWidget* focus = dialog->findChild<QWidget*>(QString::fromLatin1(row.focus));
        focusOn(focus);
        typeKey(focus, row.key);
        EXPECT_TRUE(processEventsUntil([&] { return !dialog || !dialog->applyInProgress(); }, kHashTimeoutMs));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        EXPECT_EQ(texts(), row.messages);
        EXPECT_EQ(dialog && dialog->isVisible(), row.open);
        EXPECT_EQ(console->isEnabled(), !row.open);
        EXPECT_EQ(storedMima(station, QStringLiteral("一班")), stored) << "nothing is written";
        if (dialog)
            dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(Keyboard, TabFollowsTheReadingOrderInEveryWindow) {
    QStringList consoleOrder = {"DBGrid5", "Command_bang", "DBGrid4", "DBGrid1", "Txt1_bi",
                                "Txt2_bi", "Txt3_bi",      "Txt4_bi", "Txt_zong"};
    for (int bin = 1; bin <= 4; ++bin)
        consoleOrder << QStringLiteral("Chk%1_xuan").arg(bin) << QStringLiteral("Txt%1_she").arg(bin)
                     << QStringLiteral("Txt%1_P").arg(bin) << QStringLiteral("Txt%1_I").arg(bin);
    consoleOrder << QStringList{"Command1",     "Command3",                     // 系统启动, 系统停止
                                "Command_que",  "Command_quan", "Command_lie",  // the alarm band's 确认, 全部确认, 列表
                                "Option2",      "Option1",      "Option3",     "Command6",  // the query, row by row
                                "DTPicker1",    "DTPicker2",    "Command9",                 //
                                "Combo1",       "Command8",     "Text3",       "Command7",
                                "Command11",                  // the login, row by row
                                "Command4",     "Command10",  // 交  班, 退出系统
                                "Command_qushi"};             // 趋势, on the caption line above the first grid
    EXPECT_EQ(tabOrder(console.get(), QStringLiteral("DBGrid5")), consoleOrder);
    // The administrator's 操作记录 on the third grid's caption line, read before that grid.
    pressLogin(*console, QStringLiteral("管理员"), StationFolder::passwords()[3]);
    consoleOrder.insert(consoleOrder.indexOf(QStringLiteral("DBGrid1")), QStringLiteral("Command_cao"));
    EXPECT_EQ(tabOrder(console.get(), QStringLiteral("DBGrid5")), consoleOrder);
    ui.Command7->click();

    ui.Command11->setEnabled(true);
    QPointer<access::FormMm> formMm = openPasswordDialog(*console);
    ASSERT_TRUE(formMm);
    // 数据清零 lies left of 确  定, 累计同步 under it.
    EXPECT_EQ(tabOrder(formMm, QStringLiteral("Combo1")),
              (QStringList{"Combo1", "Text1", "Text2", "Text3", "Command2", "Command1", "Command3"}));
    formMm->close();

    access::ExitDialog formTui(console.get());
    EXPECT_EQ(tabOrder(&formTui, QStringLiteral("Combo1")),
              (QStringList{"Combo1", "Command1", "Command2", "Command3"}));
}

// A grid hands Tab on instead of walking its cells, so the keyboard gets past it.
TEST(KeyboardGrid, TabLeavesAGridWithRows) {
    StationFixture station;
    station.sql(QStringLiteral("insert into banchan1 values ('2026-12-21', 1, 2, 3, 4)"));
    auto console = station.startedConsole();
    auto& ui = consoleUi(*console);
    ASSERT_GT(ui.DBGrid5->model()->rowCount(), 0);
    ui.DBGrid5->setCurrentIndex(ui.DBGrid5->model()->index(0, 0));
    focusOn(ui.DBGrid5);
    typeKey(ui.DBGrid5, Qt::Key_Tab);
    // The next in the chain: 帮助 on the caption line of the second grid.
    EXPECT_EQ(QApplication::focusWidget(), console->findChild<QWidget*>(QStringLiteral("Command_bang")))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : std::string("nothing"));
}

}  // namespace
}  // namespace blend::test
