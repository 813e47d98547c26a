// The action log on the real console: each action taken through its controls gives one entry with
// who, what and the values, read back from blendstation.sqlite itself.
#include "access/form_mm.h"
#include "actionlog/action_words.h"
#include "actionlog/log_reading.h"
#include "alarm/alarm_band.h"
#include "app/station.h"
#include "blend/console_fixture.h"
#include "core/backup_state.h"
#include "core/meter_reply.h"
#include "events/station_events.h"
#include "link/meter_poll.h"
#include "shift/shift_accounting.h"
#include "support/access_steps.h"
#include "support/message_box_answerer.h"
#include "support/station_folder.h"
#include "ui_form_mm.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QJsonArray>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

using namespace blend;

namespace {

const QString kWrongPassword = QStringLiteral("typed-wrong-7Hq2");
const QString kNewPassword = QStringLiteral("fresh-2ban-Zk81");

struct LoggedConsole : test::Console {
    LoggedConsole() { window->findChild<QTimer*>(QStringLiteral("Timer2"))->stop(); }

    // One reply of the bin's meter, waited for until the console showed it.
    void reply(int bin, int flowTenths, int totalTenths) {
        int read = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&window->events(), &events::StationEvents::meterRead, [&read] { ++read; });
        const QByteArray flow = QByteArray::number(flowTenths).rightJustified(6, '0');
        const QByteArray total = QByteArray::number(totalTenths).rightJustified(11, '0');
        com1.writeMaster(QByteArray(1, "aceg"[bin - 1]) + core::zh(QString::fromLatin1(flow + total)).toLatin1() + 'z');
        EXPECT_TRUE(test::processEventsUntil([&] { return read > 0; }, 3000)) << "bin " << bin;
        QObject::disconnect(counting);
    }
    QPointer<access::FormMm> passwordDialog() { return test::openPasswordDialog(*window); }
};

// The entry's values hold every key of want with the same value.
void expectValues(const test::LogEntry& entry, const QJsonObject& want) {
    const QJsonObject got = entry.values();
    for (auto it = want.begin(); it != want.end(); ++it)
        EXPECT_EQ(got.value(it.key()), it.value())
            << entry.action.toStdString() << " " << it.key().toStdString() << " in " << entry.details.toStdString();
}

// A statement on the station's own file through a connection of the test's own.
void storeSql(const QString& storePath, const char* statement) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(storePath.toUtf8().constData(), &raw), SQLITE_OK);
    sqlite3_busy_timeout(raw, 5000);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(raw, statement, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(raw);
}

QJsonArray array(std::initializer_list<QJsonValue> values) {
    return QJsonArray(values);
}

}  // namespace

TEST(ActionLogConsole, EachActionOnTheConsoleGivesOneEntryWithItsValuesAndNoPassword) {
    LoggedConsole c;
    c.clock.set(QDateTime(QDate(2026, 12, 22), QTime(15, 40)));
    std::optional<events::Booking> announced;
    QObject::connect(&c.window->events(), &events::StationEvents::shiftBooked,
                     [&](const events::Booking& b) { announced = b; });
    const QString admin = test::StationFolder::passwords()[3];

    test::pressLogin(*c.window, QStringLiteral("一班"), kWrongPassword);
    test::pressLogin(*c.window, QStringLiteral("管理员"), admin);
    ASSERT_EQ(c.window->state().loginState, core::kTrue);

    for (int bin = 1; bin <= 4; ++bin)
        c.reply(bin, 100 * bin, 10000 + bin);
    QStringList shown;
    for (QLabel* l : {c.ui().Lab1_lei, c.ui().Lab2_lei, c.ui().Lab3_lei, c.ui().Lab4_lei})
        shown << l->text();
    {
        // Both refused by the file first, rolled back; then taken.
        c.sql(
            QStringLiteral("create trigger refuse before update on cunchu begin select raise(abort, '磁盘已满'); end"));
        QPointer<access::FormMm> dialog = c.passwordDialog();
        ASSERT_TRUE(dialog);
        c.answerer.queue(QMessageBox::Yes);
        dialog->ui().Command3->click();  // 累计同步
        c.answerer.queue(QMessageBox::Yes);
        dialog->ui().Command2->click();  // 数据清零
        c.sql(QStringLiteral("drop trigger refuse"));
        c.answerer.queue(QMessageBox::Yes);
        dialog->ui().Command3->click();  // 累计同步
        c.answerer.queue(QMessageBox::Yes);
        dialog->ui().Command2->click();  // 数据清零
        dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    {
        // Refused by mm first (a refused entry); then by the log itself, which must take the new
        // password back with it (no entry, the old hash kept); then taken.
        const std::optional<QString> before = test::storedMima(c, QStringLiteral("二班"));
        QPointer<access::FormMm> dialog = c.passwordDialog();
        ASSERT_TRUE(dialog);
        dialog->ui().Combo1->setEditText(QStringLiteral("二班"));
        dialog->ui().Text2->setText(kNewPassword);
        dialog->ui().Text3->setText(kNewPassword);
        c.sql(QStringLiteral("create trigger refuse before update on mm begin select raise(abort, '磁盘已满'); end"));
        test::pressApply(dialog);
        c.sql(QStringLiteral("drop trigger refuse"));
        storeSql(c.env.storePath(),
                 "create trigger refuse_log before insert on action_log "
                 "begin select raise(abort, 'disk full'); end");
        test::pressApply(dialog);
        EXPECT_EQ(test::storedMima(c, QStringLiteral("二班")), before) << "no new password without its entry";
        storeSql(c.env.storePath(), "drop trigger refuse_log");
        test::pressApply(dialog);
        EXPECT_NE(test::storedMima(c, QStringLiteral("二班")), before);
    }

    // The bins ticked one by one; a start refused by the entry checks first.
    c.workedExample();
    c.box("Txt2_I")->setText(QStringLiteral("abc"));
    c.answerer.clear();
    c.start();
    ASSERT_EQ(c.answerer.seen().size(), 1u);
    const QString entryRefusal = c.answerer.seen()[0].text;
    c.workedExample();
    c.start();
    ASSERT_EQ(c.frame(), test::kWorkedStart);
    c.box("Txt1_P")->setText(QStringLiteral("2.5"));
    c.ui().Command1->click();  // now 写入参数
    c.frame();
    c.stop();
    c.frame();

    // Bin 3 falls silent: 流量计无应答, acknowledged through 确认 by the administrator.
    for (int n = 0; n < 4 * (link::MeterPoll::kStalePolls + 1); ++n) {
        test::fireTimer(*c.window, "Timer2");
        if (n % 4 != 2)
            c.reply(n % 4 + 1, 100, 20000 + n);
        else
            test::runEventLoopFor(20);
    }
    c.clock.set(c.clock.now().addSecs(11));
    c.reply(1, 100, 20100);
    auto* band = c.window->findChild<alarm::AlarmBand*>(QStringLiteral("AlarmBand"));
    ASSERT_TRUE(band->acknowledgeButton()->isEnabled());
    band->acknowledgeButton()->click();

    // The handover of shift 2, bin 3's meter silent: it books 0 for it.
    c.clock.set(QDateTime(QDate(2026, 12, 22), QTime(15, 56)));
    c.window->shiftAccounting().onWindowTick();
    // Refused by the file first: nothing booked, the refusal logged after the rollback.
    c.sql(QStringLiteral("create trigger refuse before update on cunchu begin select raise(abort, '磁盘已满'); end"));
    c.ui().Command4->click();
    ASSERT_FALSE(announced);
    c.sql(QStringLiteral("drop trigger refuse"));
    c.ui().Command4->click();
    ASSERT_TRUE(announced);

    // A print is announced once it counted as printed (the printing tests drive the office itself).
    emit c.window->events().reportNotPrinted(events::ReportKind::Month, QDate(2026, 11, 1),
                                             QStringLiteral("月报表没有打印：\n打印机 office 不存在"));
    emit c.window->events().reportPrinted(events::ReportKind::Day, QDate(2026, 12, 21),
                                          QStringLiteral("打印任务 report-3 已打印完毕"));
    c.ui().Command7->click();  // 注  销

    QJsonArray tonnes;
    for (double t : announced->shifts.at(0).production)
        tonnes.append(t);
    const struct Want {
        const char* action;
        const char* account;
        const char* outcome;
        QJsonObject values;
    } wanted[] = {
        {"login_failed", "未登录", "refused", {{"account_typed", "一班"}}},
        {"login", "管理员", "done", {{"administrator", true}}},
        {"totals_taken_over", "管理员", "refused", {{"totals", QJsonArray::fromStringList(shown)}}},
        {"totals_reset", "管理员", "refused", {}},
        {"totals_taken_over", "管理员", "done", {{"totals", QJsonArray::fromStringList(shown)}}},
        {"totals_reset", "管理员", "done", {}},
        {"password_changed", "管理员", "refused", {{"account_changed", "二班"}}},
        {"password_changed", "管理员", "done", {{"account_changed", "二班"}}},
        {"selection_changed", "管理员", "done", {{"bin", 1}, {"running", true}}},
        {"selection_changed", "管理员", "done", {{"bin", 2}, {"running", true}}},
        {"selection_changed", "管理员", "done", {{"bin", 3}, {"running", true}}},
        {"selection_changed", "管理员", "done", {{"bin", 4}, {"running", true}}},
        {"line_started", "管理员", "refused", {{"i", array({"1.0", "abc", "1.0", "1.0"})}}},
        {"line_started",
         "管理员",
         "done",
         {{"frame", QString::fromLatin1(test::kWorkedStart)},
          {"selected", array({true, true, true, true})},
          {"set_flow", array({10, 20, 30, 40})},
          {"p", array({1.2, 1.2, 1.2, 1.2})},
          {"i", array({1.0, 1.0, 1.0, 1.0})}}},
        {"parameters_written", "管理员", "done", {{"p", array({2.5, 1.2, 1.2, 1.2})}}},
        {"line_stopped", "管理员", "done", {{"selected", array({false, false, false, false})}}},
        {"alarm_acknowledged",
         "管理员",
         "done",
         {{"kind", "meter_silent"}, {"object", 3}, {"from", "active_unacked"}, {"to", "active_acked"}}},
        {"shift_booked",
         "管理员",
         "refused",
         {{"date", "2026-12-22"}, {"shifts", QJsonArray{QJsonObject{{"shift", 2}}}}}},
        {"shift_booked",
         "管理员",
         "done",
         {{"date", "2026-12-22"}, {"shifts", QJsonArray{QJsonObject{{"shift", 2}, {"tonnes", tonnes}}}}}},
        {"report_printed", "管理员", "refused", {{"report", "month"}, {"date", "2026-11"}}},
        {"report_printed",
         "管理员",
         "done",
         {{"report", "day"}, {"date", "2026-12-21"}, {"result", "打印任务 report-3 已打印完毕"}}},
        {"logout", "管理员", "done", {}},
    };
    const std::vector<test::LogEntry> log = test::storedLog(c.env.storePath());
    ASSERT_EQ(log.size(), std::size(wanted));
    for (std::size_t n = 0; n < log.size(); ++n) {
        const test::LogEntry& e = log[n];
        SCOPED_TRACE(e.action.toStdString());
        EXPECT_EQ(e.id, static_cast<qint64>(n + 1));
        EXPECT_EQ(e.action, QString::fromUtf8(wanted[n].action));
        EXPECT_EQ(e.account, QString::fromUtf8(wanted[n].account));
        EXPECT_EQ(e.outcome, QString::fromUtf8(wanted[n].outcome));
        EXPECT_EQ(e.outcome == QLatin1String("refused"), !e.message.isEmpty()) << e.message.toStdString();
        expectValues(e, wanted[n].values);
    }
    EXPECT_EQ(log[0].message, QStringLiteral("密码输入不正确，请重新输入"));
    // A refusal keeps the message shown, the file's reason included.
    EXPECT_TRUE(log[2].message.startsWith(QStringLiteral("累计同步没有完成"))) << log[2].message.toStdString();
    EXPECT_TRUE(log[3].message.contains(QStringLiteral("磁盘已满"))) << log[3].message.toStdString();
    EXPECT_TRUE(log[6].message.contains(QStringLiteral("磁盘已满"))) << log[6].message.toStdString();
    EXPECT_EQ(log[12].message, entryRefusal);
    EXPECT_TRUE(log[17].message.startsWith(QStringLiteral("交班没有完成"))) << log[17].message.toStdString();
    EXPECT_EQ(log[19].message, QStringLiteral("月报表没有打印：\n打印机 office 不存在"));
    EXPECT_EQ(log[13].time, QStringLiteral("2026-12-22T15:40:00.000") + log[6].time.mid(23)) << "the station's clock";
    // The silent meter booked 0 and kept its stored total.
    const QJsonArray meters = log[18].values().value(QStringLiteral("meters")).toArray();
    ASSERT_EQ(meters.size(), 4);
    EXPECT_EQ(meters[2].toObject().value(QStringLiteral("verdict")), QStringLiteral("stale"));
    EXPECT_EQ(meters[0].toObject().value(QStringLiteral("verdict")), QStringLiteral("booked"));
    // And the log window's 内容 says so of that meter alone.
    const QString words = actionlog::valuesText(log[18].action, log[18].details);
    EXPECT_TRUE(words.endsWith(QStringLiteral("；三号秤 无应答，按0记入"))) << words.toStdString();
    EXPECT_EQ(words.count(QStringLiteral("按0记入")), 1) << words.toStdString();

    // Not one password typed at the console is in the file, in any encoding the station writes.
    QFile file(c.env.storePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    for (const QString& typed : {kWrongPassword, admin, kNewPassword}) {
        EXPECT_FALSE(bytes.contains(typed.toUtf8())) << typed.toStdString();
        EXPECT_FALSE(bytes.contains(typed.toUtf8().toBase64())) << typed.toStdString();
    }
}

// The station's own start and normal end, and the crash of the run before found at the start (its run
// marker left behind), through the station's run as main() makes it.
TEST(ActionLogConsole, StartCrashFoundAndNormalEndAreLogged) {
    test::StationFixture s;
    const QString marker = s.folder.path() + QStringLiteral("/blendstation.running");
    {
        QFile left(marker);
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    }
    const QDateTime lastSeen = QDateTime::currentDateTime().addSecs(-600);
    {
        QFile left(marker);
        ASSERT_TRUE(left.open(QIODevice::ReadWrite));
        ASSERT_TRUE(left.setFileTime(lastSeen, QFileDevice::FileModificationTime));
    }
    test::MessageBoxAnswerer answerer;
    // As the session or the service manager ends it (exit, not quit: the console refuses a close). An
    // exit before the run's event loop runs has no effect: asked again until it ends.
    QTimer ending;
    QObject::connect(&ending, &QTimer::timeout, qApp, [] { QCoreApplication::exit(0); });
    ending.start(300);
    EXPECT_EQ(app::runStation(*qApp, s.env), 0);
    ending.stop();

    const auto log = test::storedLog(s.env.storePath());
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].action, QStringLiteral("station_crash_found"));
    EXPECT_EQ(log[0].values().value(QStringLiteral("last_seen")).toString().left(19),
              lastSeen.toString(Qt::ISODate).left(19));
    EXPECT_EQ(log[1].action, QStringLiteral("station_started"));
    EXPECT_EQ(log[2].action, QStringLiteral("station_ended"));
    for (const auto& e : log)
        EXPECT_EQ(e.account, QStringLiteral("未登录"));
}

// A failed backup left by the tool is logged once the station has started, and not at the next look.
TEST(ActionLogConsole, AFailedBackupFoundAtStartIsLoggedOnce) {
    test::StationFixture s;
    {
        QFile result(s.folder.path() + QStringLiteral("/blendstation-backup.result"));
        ASSERT_TRUE(result.open(QIODevice::WriteOnly));
        result.write(core::formatBackupState(
            {s.clock.now().addSecs(-3600), false, s.clock.now().addDays(-3), QStringLiteral("备份目标已满")}));
    }
    test::MessageBoxAnswerer answerer;
    QTimer ending;
    QObject::connect(&ending, &QTimer::timeout, qApp, [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* timer = top->findChild<QTimer*>(QStringLiteral("backupWatchTimer")))
                QMetaObject::invokeMethod(timer, "timeout");  // the hourly look, at once
        QCoreApplication::exit(0);
    });
    ending.start(300);
    EXPECT_EQ(app::runStation(*qApp, s.env), 0);
    ending.stop();

    const auto log = test::storedLog(s.env.storePath());
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].action, QStringLiteral("station_started"));
    EXPECT_EQ(log[1].action, QStringLiteral("backup_overdue"));
    EXPECT_EQ(log[1].values().value(QStringLiteral("days")).toInt(), 3);
    EXPECT_TRUE(log[1].values().value(QStringLiteral("reason")).toString().contains(QStringLiteral("备份目标已满")));
    EXPECT_EQ(log[2].action, QStringLiteral("station_ended"));
}

// The parameters a start saves and its entry commit together: a start never leaves new parameters
// in canshu without its entry. The frame has gone out either way, so a save that rolled back still
// gets its entry, on its own, with what the operator was told.
TEST(ActionLogConsole, ParametersAndTheirEntryAreSavedTogether) {
    const struct {
        const char* what;
        bool onLog;  // the refusal is the log's; otherwise canshu's
    } cases[] = {{"the entry cannot be written", true}, {"canshu refuses a row", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoggedConsole console;
        const QStringList before = console.canshu();
        console.workedExample();  // its ticks are entries of their own
        const std::size_t ticks = test::storedLog(console.env.storePath()).size();
        if (c.onLog)
            storeSql(
                console.env.storePath(),
                "create trigger refuse_log before insert on action_log begin select raise(abort, 'disk full'); end");
        else
            console.sql(
                QStringLiteral("create trigger refuse_row before update on canshu when old.xuhao = 3 "
                               "begin select raise(abort, 'disk full'); end"));
        console.workedExample();
        console.start();
        EXPECT_EQ(console.frame(), test::kWorkedStart) << "the frame goes out before the save";
        EXPECT_EQ(console.canshu(), before) << "nothing saved without its entry";
        ASSERT_EQ(console.answerer.seen().size(), 1u);
        const QString told = console.answerer.seen()[0].text;
        EXPECT_TRUE(told.startsWith(QStringLiteral("新参数已写入控制器"))) << told.toStdString();
        EXPECT_TRUE(told.contains(QStringLiteral("disk full"))) << told.toStdString();

        auto log = test::storedLog(console.env.storePath());
        auto* unwritten = console.window->findChild<QLabel*>(QStringLiteral("StatusLogStore"));
        ASSERT_NE(unwritten, nullptr);
        if (c.onLog) {
            EXPECT_EQ(log.size(), ticks) << log.back().action.toStdString();
            EXPECT_EQ(unwritten->text(), QStringLiteral("操作记录未写入 1 条"));
            storeSql(console.env.storePath(), "drop trigger refuse_log");
        } else {
            // Rolled back with the rows, then written on its own: done, with the message shown.
            ASSERT_EQ(log.size(), ticks + 1);
            EXPECT_EQ(log.back().action, QStringLiteral("line_started"));
            EXPECT_EQ(log.back().outcome, QStringLiteral("done"));
            EXPECT_EQ(log.back().message, told);
            EXPECT_EQ(log.back().values().value(QStringLiteral("frame")).toString(),
                      QString::fromLatin1(test::kWorkedStart));
            EXPECT_TRUE(unwritten->isHidden());
            console.sql(QStringLiteral("drop trigger refuse_row"));
        }

        // Taken once the file takes it: the rows and one entry, not a second one after the fact.
        console.answerer.clear();
        console.start();
        EXPECT_EQ(console.frame(), test::kWorkedStart);
        EXPECT_TRUE(console.answerer.seen().empty());
        EXPECT_EQ(console.canshu()[0], QStringLiteral("10 1.2 1.0 1 100"));
        const auto added = test::storedLog(console.env.storePath());
        ASSERT_EQ(added.size(), log.size() + 1);
        EXPECT_EQ(added.back().action, QStringLiteral("parameters_written"));
        EXPECT_EQ(added.back().outcome, QStringLiteral("done"));
        EXPECT_TRUE(added.back().message.isEmpty());
    }
}

// An entry written on its own that the file does not take is counted on the status line, the last
// reason in its tooltip; the actions themselves stand.
TEST(ActionLogConsole, AnEntryThatCannotBeWrittenIsToldOnTheStatusLine) {
    LoggedConsole c;
    auto* unwritten = c.window->findChild<QLabel*>(QStringLiteral("StatusLogStore"));
    ASSERT_NE(unwritten, nullptr);
    EXPECT_TRUE(unwritten->isHidden());
    storeSql(c.env.storePath(),
             "create trigger refuse_log before insert on action_log begin select raise(abort, 'disk full'); end");
    test::pressLogin(*c.window, QStringLiteral("一班"), test::StationFolder::passwords()[0]);
    ASSERT_EQ(c.window->findChild<QLabel*>(QStringLiteral("StatusUser"))->text(), QStringLiteral("一班"))
        << "logged in all the same";
    c.ui().Command7->click();  // 注  销
    EXPECT_FALSE(unwritten->isHidden());
    EXPECT_EQ(unwritten->text(), QStringLiteral("操作记录未写入 2 条"));
    EXPECT_TRUE(unwritten->toolTip().startsWith(QStringLiteral("操作记录（注销）没有写入：")))
        << unwritten->toolTip().toStdString();
    EXPECT_TRUE(unwritten->toolTip().contains(QStringLiteral("disk full"))) << unwritten->toolTip().toStdString();
    EXPECT_TRUE(test::storedLog(c.env.storePath()).empty());

    // Entries the file takes again add nothing to the count.
    storeSql(c.env.storePath(), "drop trigger refuse_log");
    test::pressLogin(*c.window, QStringLiteral("一班"), test::StationFolder::passwords()[0]);
    EXPECT_EQ(unwritten->text(), QStringLiteral("操作记录未写入 2 条"));
    EXPECT_EQ(test::storedLog(c.env.storePath()).size(), 1u);
}
