// What a screen reader finds in the console and its dialogs, read over AT-SPI by a second process:
// every control by its plant name (its caption as name, its control name as description), value
// labels by their value as it changes, and options and boxes acting when AT-SPI toggles them.
#include "access/exit_control.h"
#include "access/exit_dialog.h"
#include "access/form_mm.h"
#include "access/help_window.h"
#include "access/login_control.h"
#include "actionlog/log_reading.h"
#include "alarm/alarm_supervisor.h"
#include "app/station.h"
#include "atspi.h"
#include "core/meter_reply.h"
#include "events/station_events.h"
#include "support/access_steps.h"
#include "support/console_access.h"
#include "support/message_box_answerer.h"
#include "support/station_fixture.h"
#include "ui_form_shuo.h"
#include "ui_form_tui.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace blend::test {
namespace {

// What one control must show; an empty labelledBy is not checked.
struct Expected {
    const char* description;  // the control name
    const char* role;
    QString name;
    QString labelledBy = {};
};

void expectObjects(const AtObject& window, const std::vector<Expected>& table) {
    for (const Expected& e : table) {
        SCOPED_TRACE(e.description);
        const auto found = window.described(QString::fromLatin1(e.description));
        ASSERT_TRUE(found) << "not on the AT-SPI tree";
        EXPECT_EQ(found->role, QLatin1String(e.role));
        EXPECT_EQ(found->name, e.name);
        if (!e.labelledBy.isEmpty()) {
            EXPECT_TRUE(found->labelledBy.contains(e.labelledBy)) << found->labelledBy.join(u',').toStdString();
        }
    }
    // Nothing the keyboard can reach is left without a name.
    window.walk([](const AtObject& a) {
        if (a.has("focusable") && !a.description.isEmpty()) {
            EXPECT_FALSE(a.name.isEmpty()) << a.description.toStdString() << " has no name";
        }
    });
}

std::function<bool(const AtObject&)> describedAs(const char* name) {
    return [name](const AtObject& w) { return w.description == QLatin1String(name); };
}

class AccessibleWindows : public ::testing::Test {
protected:
    StationFixture station;
    std::unique_ptr<app::FormZhu> console = station.startedConsole();
    Ui::form_zhu& ui = consoleUi(*console);

    void SetUp() override { app::showConsole(*console); }
    ~AccessibleWindows() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != console.get() && w->isWindow() && w->isVisible())
                w->close();
    }
    // The console as AT-SPI shows it once the check holds (the bridge reads it afresh each time).
    AtObject consoleOnceItShows(const std::function<bool(const AtObject&)>& check = [](const AtObject&) {
        return true;
    }) {
        const auto w = waitForWindow([&](const AtObject& w) { return w.description == "form_zhu" && check(w); });
        if (!w)
            ADD_FAILURE() << "the console did not show on AT-SPI as expected";
        return w.value_or(AtObject{});
    }
    access::ExitControl& exitControl() { return *console->findChild<access::ExitControl*>(); }
};

TEST_F(AccessibleWindows, ConsoleNamesEveryControlByItsPlantName) {
    ui.Lab_ban->setText(QStringLiteral("二班"));
    expectObjects(consoleOnceItShows([](const AtObject& w) { return w.at("Lab_ban").name == "二班"; }),
                  {
                      {"form_zhu", "filler", QStringLiteral("澄岱焦化厂备煤系统")},
                      {"Frame3", "panel", QStringLiteral("一号系统")},
                      {"Label12", "label", QStringLiteral("累计量")},
                      {"Lab1_lei", "label", QStringLiteral("0"), QStringLiteral("累计量")},
                      {"Lab4_shun", "label", QStringLiteral("0"), QStringLiteral("瞬时量")},
                      {"Frame13", "panel", QStringLiteral("一班记录")},
                      {"DBGrid5", "table", QStringLiteral("一班记录")},
                      {"DBGrid1", "table", QStringLiteral("三班记录")},
                      {"Label4", "label", QStringLiteral("澄岱焦化厂备煤系统")},
                      {"Frame12", "panel", QStringLiteral("比例分配")},
                      {"Txt1_bi", "text", QStringLiteral("比例分配 1号"), QStringLiteral("1号")},
                      {"Txt_zong", "text", QStringLiteral("比例分配 总流量设定")},
                      {"Frame8", "frame", QStringLiteral("一号仓")},
                      {"Chk1_xuan", "check box", QStringLiteral("一号仓运行")},
                      {"Txt2_she", "text", QStringLiteral("二号仓 设定流量值")},
                      {"Txt3_P", "text", QStringLiteral("三号仓 P值")},
                      {"Txt4_I", "text", QStringLiteral("四号仓 I值")},
                      {"Command1", "push button", QStringLiteral("系统启动")},
                      {"Command3", "push button", QStringLiteral("系统停止")},
                      {"Frame16", "panel", QStringLiteral("查询")},
                      {"Option2", "radio button", QStringLiteral("日 报 表")},
                      {"Option1", "radio button", QStringLiteral("月 报 表")},
                      {"Option3", "radio button", QStringLiteral("记录查询")},
                      {"DTPicker1", "spin button", QStringLiteral("查询 从"), QStringLiteral("从")},
                      {"DTPicker2", "spin button", QStringLiteral("查询 到"), QStringLiteral("到")},
                      {"Command6", "push button", QStringLiteral("查  询")},
                      {"Command9", "push button", QStringLiteral("打  印")},
                      {"Frame17", "panel", QStringLiteral("登录")},
                      // A list box is read by what it holds; its caption is the label related to it.
                      {"Combo1", "combo box", QStringLiteral("一班"), QStringLiteral("用户名")},
                      {"Text3", "password text", QStringLiteral("登录 密码"), QStringLiteral("密  码")},
                      {"Command8", "push button", QStringLiteral("登  录")},
                      {"Command7", "push button", QStringLiteral("注  销")},
                      {"Command11", "push button", QStringLiteral("修改密码")},
                      {"Lab_ban", "label", QStringLiteral("二班")},
                      {"Command4", "push button", QStringLiteral("交  班")},
                      {"Command10", "push button", QStringLiteral("退出系统")},
                  });
}

// A meter value is read as the number it shows, and follows each new reading, announced as it comes;
// the clock likewise.
TEST_F(AccessibleWindows, ValueLabelsAreReadAsTheirValueAsItChanges) {
    const auto reply = [](char letter, const char* flow6, const char* total11) {
        return QByteArray(1, letter) + core::zh(QString::fromLatin1(flow6) + QString::fromLatin1(total11)).toLatin1() +
               'z';
    };
    const struct {
        const char* flow6;
        const char* total11;
        QString flow;
    } readings[] = {{"001234", "00000012345", QStringLiteral("123.4")},
                    {"000507", "00000012399", QStringLiteral("50.7")}};
    consoleOnceItShows();
    NameWatch watch(QStringLiteral("Lab1_shun"));
    ASSERT_TRUE(watch.listening());
    // The station learns of a new listener from the registry a moment later: readings go out until
    // the first one is heard.
    bool primed = false;
    for (int tenths = 1; tenths <= 30 && !primed; ++tenths) {
        const QByteArray flow = QByteArray::number(tenths).rightJustified(6, '0');
        station.com1.writeMaster(reply('a', flow.constData(), "00000000000"));
        primed = watch.heard(core::tenthsText(tenths), 1000);
    }
    ASSERT_TRUE(primed) << "no name change announced";
    for (const auto& r : readings) {
        SCOPED_TRACE(r.flow.toStdString());
        station.com1.writeMaster(reply('a', r.flow6, r.total11));
        // A screen reader following the value is told of each new one.
        EXPECT_TRUE(watch.heard(r.flow));
        ASSERT_TRUE(processEventsUntil([&] { return ui.Lab1_shun->text() == r.flow; }, 10000));
        const AtObject w = consoleOnceItShows([&](const AtObject& w) { return w.at("Lab1_shun").name == r.flow; });
        EXPECT_EQ(w.at("Lab1_lei").name, ui.Lab1_lei->text());
        EXPECT_TRUE(w.at("Lab1_lei").labelledBy.contains(QStringLiteral("累计量")));
        EXPECT_EQ(w.at("Lab1_shun").description, QStringLiteral("Lab1_shun"));
    }
    station.clock.set(QDateTime(QDate(2026, 12, 24), QTime(9, 5, 7)));
    fireTimer(*console, "Timer1");
    const AtObject w = consoleOnceItShows([](const AtObject& w) { return w.at("Label3").name == "09-05-07"; });
    EXPECT_EQ(w.at("Label2").name, QStringLiteral("2026-12-24"));
}

// AT-SPI's toggle sets an option or box without a click: its behaviour must run all the same, and the
// option that lost the selection must not undo what the selected one did.
TEST_F(AccessibleWindows, ToggleThroughAtSpiRunsTheBehaviourOfOptionsAndBoxes) {
    ui.Frame16->setEnabled(true);
    ui.Frame7->setEnabled(true);
    consoleOnceItShows([](const AtObject& w) { return w.at("Option2").actions.contains("Toggle"); });
    const struct {
        const char* control;
        bool from, to, query;
    } steps[] = {
        {"Option2", true, false, true},  // 日 报 表: one date
        {"Option3", true, true, true},   // 记录查询: a range
        {"Option1", true, false, true},  // 月 报 表: one date again
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.control);
        QString error;
        ASSERT_TRUE(doAction(QString::fromLatin1(s.control), QStringLiteral("Toggle"), &error)) << error.toStdString();
        ASSERT_TRUE(processEventsUntil(
            [&] { return console->findChild<QRadioButton*>(QString::fromLatin1(s.control))->isChecked(); }, 10000));
        EXPECT_EQ(ui.DTPicker1->isEnabled(), s.from);
        EXPECT_EQ(ui.DTPicker2->isEnabled(), s.to);
        EXPECT_EQ(ui.Command6->isEnabled(), s.query);
        // What the screen reader is told agrees.
        const AtObject w =
            consoleOnceItShows([&](const AtObject& w) { return w.at(QString::fromLatin1(s.control)).has("checked"); });
        EXPECT_EQ(w.at("DTPicker2").has("enabled"), s.to);
    }

    ASSERT_EQ(console->state().binRunCode[2], 2);
    ASSERT_TRUE(doAction(QStringLiteral("Chk3_xuan"), QStringLiteral("Toggle")));
    ASSERT_TRUE(processEventsUntil([&] { return ui.Chk3_xuan->isChecked(); }, 10000));
    EXPECT_EQ(console->state().binRunCode[2], 1);
}

// With an alarm raised, a screen reader reads the band's text and count, hears which values are in
// alarm (their red frame is told in their description), and acknowledges with AT-SPI's press.
TEST_F(AccessibleWindows, AlarmBandIsReadAndAcknowledgedThroughAtSpi) {
    console->findChild<QTimer*>(QStringLiteral("Timer2"))->stop();
    ui.Frame7->setEnabled(true);  // as a login would
    for (auto [box, text] :
         {std::pair{ui.Txt1_bi, "1"}, {ui.Txt2_bi, "2"}, {ui.Txt3_bi, "3"}, {ui.Txt4_bi, "4"}, {ui.Txt_zong, "100"}})
        box->setText(QString::fromLatin1(text));
    for (QCheckBox* box : {ui.Chk1_xuan, ui.Chk2_xuan, ui.Chk3_xuan, ui.Chk4_xuan})
        box->setChecked(true);
    ui.Command1->click();
    // Bin 2 at 0.5 of its 20 t/h past the feeders' minute and the 20 s of 断煤.
    const auto readings = [&] {
        for (int bin = 1; bin <= 4; ++bin) {
            int read = 0;
            const QMetaObject::Connection counting =
                QObject::connect(&console->events(), &events::StationEvents::meterRead, [&read] { ++read; });
            const QByteArray flow = QByteArray::number(bin == 2 ? 5 : bin * 100).rightJustified(6, '0');
            station.com1.writeMaster(QByteArray(1, "aceg"[bin - 1]) +
                                     core::zh(QString::fromLatin1(flow + "00000000000")).toLatin1() + 'z');
            EXPECT_TRUE(processEventsUntil([&] { return read > 0; }, 3000)) << "bin " << bin;
            QObject::disconnect(counting);
        }
    };
    for (int seconds : {61, 19, 2}) {
        station.clock.set(station.clock.now().addSecs(seconds));
        readings();
    }
    const core::AlarmId noCoal{core::AlarmKind::NoCoal, 2};
    ASSERT_EQ(console->alarms().state(noCoal), core::AlarmState::ActiveUnacked);

    const AtObject w = consoleOnceItShows([](const AtObject& w) { return w.at("Lab_baoshu").name == "活动报警 1"; });
    const QString raisedAt = station.clock.now().toString(QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(w.at("Command_bao1").name, raisedAt + QStringLiteral("  二号仓断煤：流量 0.5 t/h，设定 20 t/h  未确认"));
    EXPECT_EQ(w.at("Lab_bao").name, QString()) << "无未确认报警 is not said while an alarm is listed";
    for (const char* inAlarm : {"Lab2_shun 报警", "Lab2_lei 报警"}) {
        const auto label = w.described(QString::fromUtf8(inAlarm));
        ASSERT_TRUE(label) << inAlarm;
        EXPECT_EQ(label->role, QStringLiteral("label"));
    }
    EXPECT_EQ(w.at("Lab2_shun 报警").name, QStringLiteral("0.5"));
    EXPECT_TRUE(w.described(QStringLiteral("Lab1_shun"))) << "a bin without an alarm is not said to be in one";
    const AtObject button = w.at("Command_que");
    EXPECT_EQ(button.name, QStringLiteral("确认报警"));
    EXPECT_TRUE(button.has("enabled"));

    QString error;
    ASSERT_TRUE(doAction(QStringLiteral("Command_que"), QStringLiteral("Press"), &error)) << error.toStdString();
    EXPECT_TRUE(
        processEventsUntil([&] { return console->alarms().state(noCoal) == core::AlarmState::ActiveAcked; }, 10000));
    const AtObject acked = consoleOnceItShows(
        [](const AtObject& w) { return w.at("Command_bao1").name.endsWith(QStringLiteral("已确认")); });
    EXPECT_FALSE(acked.at("Command_que").has("enabled"));
    EXPECT_EQ(acked.at("Lab_baoshu").name, QStringLiteral("活动报警 1"));
    EXPECT_TRUE(acked.described(QStringLiteral("Lab2_shun 报警"))) << "still active, still framed";
}

// A write refused while the line runs (a total of 500 puts bins 3 and 4 over their feeders' limits),
// pressed as assistive technology presses it: the boxes read back the values the controller runs, not
// the refused ones, and the screen shows them as it did before anything was typed.
TEST_F(AccessibleWindows, ARefusedWriteLeavesTheBoxesAtWhatRuns) {
    MessageBoxAnswerer answerer;
    ui.Frame7->setEnabled(true);  // as a login would
    for (auto [box, text] : {std::pair{ui.Txt1_bi, "1"},
                             {ui.Txt2_bi, "2"},
                             {ui.Txt3_bi, "3"},
                             {ui.Txt4_bi, "4"},
                             {ui.Txt_zong, "100"},
                             {ui.Txt1_P, "1.2"},
                             {ui.Txt2_P, "1.2"},
                             {ui.Txt3_P, "1.2"},
                             {ui.Txt4_P, "1.2"},
                             {ui.Txt1_I, "1.0"},
                             {ui.Txt2_I, "1.0"},
                             {ui.Txt3_I, "1.0"},
                             {ui.Txt4_I, "1.0"}})
        box->setText(QString::fromLatin1(text));
    for (QCheckBox* box : {ui.Chk1_xuan, ui.Chk2_xuan, ui.Chk3_xuan, ui.Chk4_xuan})
        box->setChecked(true);
    ui.Command1->click();
    ASSERT_EQ(station.com2.readMaster(5000, 45).size(), 45);
    ASSERT_TRUE(answerer.seen().empty());
    const std::vector<QLineEdit*> running = {ui.Txt1_she, ui.Txt2_she, ui.Txt3_she, ui.Txt4_she, ui.Txt1_P, ui.Txt2_P,
                                             ui.Txt3_P,   ui.Txt4_P,   ui.Txt1_I,   ui.Txt2_I,   ui.Txt3_I, ui.Txt4_I};
    // The first box at fault takes the cursor: the others are compared on the screen.
    const auto unfocused = [&] {
        std::vector<QLineEdit*> boxes;
        for (QLineEdit* box : running)
            if (box != ui.Txt3_she)
                boxes.push_back(box);
        return boxes;
    }();
    const auto onScreen = [&](QLineEdit* box) {
        processEventsUntil([] { return false; }, 100);
        const QPoint at = box->mapToGlobal(QPoint(0, 0));
        return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), box->width(), box->height()).toImage();
    };
    std::vector<QImage> before;
    for (QLineEdit* box : unfocused)
        before.push_back(onScreen(box));
    ASSERT_NE(before[0], before[1]) << "the screen shows what the boxes hold: 10 and 20";

    ui.Txt_zong->setText(QStringLiteral("500"));
    ui.Txt1_P->setText(QStringLiteral("3.5"));
    consoleOnceItShows([](const AtObject& w) { return w.at("Command1").name == "写入参数"; });
    QString error;
    ASSERT_TRUE(doAction(QStringLiteral("Command1"), QStringLiteral("Press"), &error)) << error.toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return !answerer.seen().empty(); }, 10000));
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("提示错误"));
    EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("分配超过最大流量，请重新设定\n"
                                                      "三号仓：设定 150 吨/小时，最大 120 吨/小时\n"
                                                      "四号仓：设定 200 吨/小时，最大 100 吨/小时"));
    EXPECT_EQ(station.com2.readMaster(300), QByteArray()) << "a refused write sends nothing";

    const AtObject w = consoleOnceItShows([](const AtObject& w) { return w.at("Txt1_P").text == "1.2"; });
    const std::vector<std::pair<const char*, const char*>> shown = {
        {"Txt1_she", "10"}, {"Txt2_she", "20"}, {"Txt3_she", "30"}, {"Txt4_she", "40"},  {"Txt1_P", "1.2"},
        {"Txt4_P", "1.2"},  {"Txt1_I", "1.0"},  {"Txt4_I", "1.0"},  {"Txt_zong", "500"}, {"Txt1_bi", "1"}};
    for (const auto& [box, text] : shown)
        EXPECT_EQ(w.at(QString::fromLatin1(box)).text, QString::fromLatin1(text)) << box;
    EXPECT_TRUE(w.at("Txt3_she").has("focused")) << "the first bin over its limit";
    EXPECT_EQ(w.at("Command1").name, QStringLiteral("写入参数"));
    for (std::size_t i = 0; i < unfocused.size(); ++i)
        EXPECT_EQ(onScreen(unfocused[i]), before[i]) << unfocused[i]->objectName().toStdString();
}

TEST_F(AccessibleWindows, DialogsNameTheirControlsTheSameWay) {
    // The password dialog, as a shift operator opens it.
    ui.Command11->setEnabled(true);
    ui.Command11->click();
    const auto formMm = waitForWindow(describedAs("Form_mm"));
    ASSERT_TRUE(formMm);
    expectObjects(*formMm, {
                               {"Form_mm", "filler", QStringLiteral("修改密码")},
                               {"Label4", "label", QStringLiteral("用户名")},
                               {"Combo1", "combo box", QStringLiteral("一班"), QStringLiteral("用户名")},
                               {"Text1", "password text", QStringLiteral("旧密码"), QStringLiteral("旧密码")},
                               {"Text2", "password text", QStringLiteral("新密码")},
                               {"Text3", "password text", QStringLiteral("再次输入新密码")},
                               {"Command2", "push button", QStringLiteral("数据清零")},
                               {"Command1", "push button", QStringLiteral("确  定")},
                               {"Command3", "push button", QStringLiteral("累计同步")},
                           });
    console->loginControl().passwordDialog()->close();

    // The exit dialog and the help window it opens.
    ui.Command10->setEnabled(true);
    ui.Command10->click();
    const auto formTui = waitForWindow(describedAs("Form_tui"));
    ASSERT_TRUE(formTui);
    expectObjects(*formTui, {
                                {"Form_tui", "dialog", QStringLiteral("关闭计算机")},
                                {"prompt", "label", QStringLiteral("希望计算机做什么？")},
                                {"Combo1", "combo box", QStringLiteral("关机"), QStringLiteral("希望计算机做什么？")},
                                {"Command1", "push button", QStringLiteral("确定")},
                                {"Command2", "push button", QStringLiteral("取消")},
                                {"Command3", "push button", QStringLiteral("帮助(H)")},
                            });
    exitControl().dialog()->ui().Command3->click();
    const auto help = waitForWindow(describedAs("Form_shuo"));
    ASSERT_TRUE(help);
    expectObjects(*help, {
                             {"Form_shuo", "filler", QStringLiteral("帮助")},
                             {"Text1", "text", QStringLiteral("操作规程")},
                         });
    exitControl().helpWindow()->close();
    exitControl().dialog()->reject();
    ASSERT_TRUE(processEventsUntil([&] { return console->isEnabled(); }, 10000));

    // A message box: its title is its name and what it says its description, read while it waits.
    std::optional<AtObject> box;
    QTimer::singleShot(0, [&] {
        box = waitForWindow([](const AtObject& w) { return w.name == QStringLiteral("提示"); });
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    ui.Command7->click();  // 注  销
    ASSERT_TRUE(box);
    EXPECT_EQ(box->description, QStringLiteral("注销成功，系统已锁定"));
    EXPECT_TRUE(box->find([](const AtObject& a) { return a.role == "label" && a.name == "注销成功，系统已锁定"; }));
    EXPECT_TRUE(box->find([](const AtObject& a) { return a.role == "push button" && a.name == "确定"; }));
}

// 系统停止 through AT-SPI's press on the locked console, as a screen reader user or an automation
// tool reaches it: with nobody logged in, and while the account's login is locked out. Each stop
// reaches the controller and is logged for 未登录; 系统启动 beside it is told as locked.
TEST_F(AccessibleWindows, StopIsPressedThroughAtSpiWithNobodyLoggedInAndDuringALockout) {
    MessageBoxAnswerer answerer;
    station.sql(QStringLiteral("update mm set mima='right-1' where yonghu='一班'"));
    const QString store = console->environment().storePath();
    for (const bool lockout : {false, true}) {
        SCOPED_TRACE(lockout ? "during a lockout" : "nobody logged in");
        if (lockout) {
            for (int i = 0; i < 5; ++i)
                pressLogin(*console, QStringLiteral("一班"), QStringLiteral("wrong"));
            answerer.clear();
            pressLogin(*console, QStringLiteral("一班"), QStringLiteral("right-1"));
            ASSERT_EQ(answerer.seen().size(), 1u);
            ASSERT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("登录已锁定")));
        }
        const AtObject w = consoleOnceItShows([](const AtObject& w) { return w.at("Command3").has("enabled"); });
        EXPECT_EQ(w.at("Command3").name, QStringLiteral("系统停止"));
        EXPECT_FALSE(w.at("Command1").has("enabled"));
        const auto entries = storedLog(store).size();

        QString error;
        ASSERT_TRUE(doAction(QStringLiteral("Command3"), QStringLiteral("Press"), &error)) << error.toStdString();
        // AT-SPI's press clicks the way a click looks, after a short delay (long on a loaded machine).
        ASSERT_TRUE(processEventsUntil([&] { return storedLog(store).size() > entries; }, 30000));
        const QByteArray frame = station.com2.readMaster(10000, 45);
        EXPECT_TRUE(frame.startsWith("gW2222") && frame.size() == 45 && frame.at(30) == '2') << frame.toStdString();
        const LogEntry stop = storedLog(store).back();
        EXPECT_EQ(stop.action, QStringLiteral("line_stopped"));
        EXPECT_EQ(stop.account, QStringLiteral("未登录"));
    }
}

// A shift operator presses F1 on the console (a real key on the display): the operating procedure
// opens over the console, read by a screen reader and seen on the screen; closing it brings back no
// exit dialog, which is the administrator's.
TEST_F(AccessibleWindows, F1OpensTheProcedureForAShiftAccount) {
    MessageBoxAnswerer answerer;
    pressLogin(*console, QStringLiteral("一班"), StationFolder::passwords()[0]);
    ASSERT_EQ(console->state().loginState, core::kFalse);
    ASSERT_TRUE(ui.Frame7->isEnabled()) << "logged in";
    ASSERT_TRUE(processEventsUntil([] { return QApplication::activeModalWidget() == nullptr; }, 10000));

    xSession().run("xdotool", {"windowactivate", "--sync", QString::number(console->winId())});
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == console.get(); }, 10000));
    xSession().run("xdotool", {"key", "--clearmodifiers", "F1"});
    const auto help = waitForWindow(describedAs("Form_shuo"));
    ASSERT_TRUE(help);
    EXPECT_EQ(help->name, QStringLiteral("帮助"));
    EXPECT_TRUE(help->described(QStringLiteral("Text1")));
    EXPECT_EQ(help->at("Text1").name, QStringLiteral("操作规程"));

    // On the screen: the procedure's white page where the console's blue was.
    access::HelpWindow* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* h = qobject_cast<access::HelpWindow*>(w); h && h->isVisible())
            window = h;
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return window->windowHandle()->isExposed(); }, 10000));
    runEventLoopFor(300);
    const QRect page = window->ui().Text1->rect().translated(window->ui().Text1->mapToGlobal(QPoint(0, 0)));
    const QImage shot = window->screen()->grabWindow(0, page.x(), page.y(), page.width(), page.height()).toImage();
    int white = 0;
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4)
            white += shot.pixelColor(x, y).lightness() > 240;
    EXPECT_GT(white, (shot.width() / 4) * (shot.height() / 4) / 2) << "the help page is on the screen";

    window->close();
    runEventLoopFor(300);
    EXPECT_EQ(exitControl().dialog(), nullptr) << "no exit dialog for a shift";
    EXPECT_TRUE(console->isEnabled());
}

}  // namespace
}  // namespace blend::test
