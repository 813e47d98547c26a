// The alarms on the real console: meters on a pseudo-terminal, the station's own file, a hand-set
// clock; what is stored is read back from blendstation.sqlite itself.
#include "alarm/alarm_band.h"
#include "alarm/alarm_list_window.h"
#include "alarm/alarm_records.h"
#include "blend/console_fixture.h"
#include "core/meter_reply.h"
#include "db/alarm_log.h"
#include "events/station_events.h"
#include "link/meter_poll.h"
#include "support/access_steps.h"
#include "support/file_dialog_answer.h"
#include "support/lock_holder.h"
#include "support/station_folder.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <map>

// Qt's own entry for a key typed on a window: it goes through shortcut handling as a real key does.
void qt_handleKeyEvent(QWindow* window, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
                       const QString& text = QString(), bool autorepeat = false, ushort count = 1);

using namespace blend;

namespace {

struct Row {
    std::string kind, from, to, account, text, at;
    int object = 0;
    friend bool operator==(const Row&, const Row&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Row& r) {
        return out << r.kind << ' ' << r.object << ' ' << r.from << "->" << r.to << " [" << r.account << "] " << r.text
                   << " @" << r.at;
    }
};

// station.alarm_event as the file holds it, oldest first.
std::vector<Row> storedAlarms(const test::StationFixture& s) {
    std::vector<Row> rows;
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(s.env.storePath().toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "no store";
        sqlite3_close(raw);
        return rows;
    }
    sqlite3_stmt* stmt = nullptr;
    const char* sql =
        "SELECT kind, object, from_state, to_state, ifnull(account, ''), text, at FROM alarm_event ORDER BY id";
    EXPECT_EQ(sqlite3_prepare_v2(raw, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    auto text = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i))); };
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
        rows.push_back({text(0), text(2), text(3), text(4), text(5), text(6), sqlite3_column_int(stmt, 1)});
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    return rows;
}

std::string at(const test::ManualClock& clock) {
    return db::alarmTimeText(clock.now().toMSecsSinceEpoch()).toStdString();
}

struct AlarmConsole : test::Console {
    alarm::AlarmBand* band() { return window->findChild<alarm::AlarmBand*>(QStringLiteral("AlarmBand")); }
    // The band's lines, top first, one a line; 无未确认报警 when it lists none.
    QString bandText() {
        const QStringList lines = band()->lineTexts();
        return lines.isEmpty() ? band()->textLabel()->text() : lines.join(u'\n');
    }
    // A band line as the band words it: the time raised (now, by default), the text, the state.
    QString line(const std::string& text, const char* state, QDateTime raisedAt = {}) {
        if (!raisedAt.isValid())
            raisedAt = clock.now();
        return raisedAt.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + QString::fromStdString(text) +
               QStringLiteral("  ") + QString::fromUtf8(state);
    }
    QString bandCount() { return band()->countLabel()->text(); }
    bool framed(QLabel* label) { return label->property("alarm").toBool(); }

    // One reply of the bin's meter, its flow in tenths of t/h, waited for until the console announced
    // it (a reply is read on its own: of two in one read only the first is shown).
    void reply(int bin, int flowTenths) {
        int read = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&window->events(), &events::StationEvents::meterRead, [&read] { ++read; });
        const QByteArray flow = QByteArray::number(flowTenths).rightJustified(6, '0');
        com1.writeMaster(QByteArray(1, "aceg"[bin - 1]) +
                         core::zh(QString::fromLatin1(flow + "00000000000")).toLatin1() + 'z');
        EXPECT_TRUE(test::processEventsUntil([&] { return read > 0; }, 3000)) << "bin " << bin;
        QObject::disconnect(counting);
    }
    // All four meters, bin 2 at the flow given, the others at their set flows of the worked example.
    void readings(int bin2Tenths) {
        reply(1, 100);
        reply(2, bin2Tenths);
        reply(3, 300);
        reply(4, 400);
    }
    void after(int seconds) { clock.set(clock.now().addSecs(seconds)); }

    // Logged in, started, and bin 2 run dry past its delay: 断煤 raised.
    void raiseNoCoal() {
        window->findChild<QTimer*>(QStringLiteral("Timer2"))->stop();
        test::pressLogin(*window, QStringLiteral("一班"), test::StationFolder::passwords()[0]);
        workedExample();
        start();
        ASSERT_EQ(frame(), test::kWorkedStart);
        after(61);
        readings(5);
        after(21);
        readings(5);
    }
};

std::vector<alarm::AlarmListWindow*> listWindows() {
    std::vector<alarm::AlarmListWindow*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* list = qobject_cast<alarm::AlarmListWindow*>(w); list && list->isVisible())
            out.push_back(list);
    return out;
}

// A table's cells, row by row, the columns joined by |.
std::vector<QString> cells(QTableView* view, std::initializer_list<int> columns) {
    std::vector<QString> rows;
    const QAbstractItemModel* m = view->model();
    for (int r = 0; r < m->rowCount(); ++r) {
        QStringList row;
        for (int c : columns)
            row << m->index(r, c).data().toString();
        rows.push_back(row.join(u'|'));
    }
    return rows;
}

void typeKey(QWidget* w, int key) {
    QWidget* window = w->window();
    window->activateWindow();
    ASSERT_TRUE(
        test::processEventsUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }, 5000));
    w->setFocus(Qt::OtherFocusReason);
    qt_handleKeyEvent(window->windowHandle(), QEvent::KeyPress, key, Qt::NoModifier);
    qt_handleKeyEvent(window->windowHandle(), QEvent::KeyRelease, key, Qt::NoModifier);
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// A running bin whose flow falls to almost nothing: 断煤 after its delay, stored, shown in the band
// with the bin's values framed, acknowledged through 确认 by the logged-in account, cleared (stored)
// when the coal comes back.
TEST(AlarmConsole, NoCoalIsRaisedStoredShownAcknowledgedAndCleared) {
    AlarmConsole c;
    c.window->findChild<QTimer*>(QStringLiteral("Timer2"))->stop();
    test::pressLogin(*c.window, QStringLiteral("一班"), test::StationFolder::passwords()[0]);
    c.workedExample();
    c.start();
    ASSERT_EQ(c.frame(), test::kWorkedStart);
    ASSERT_EQ(c.bandText(), QStringLiteral("无未确认报警"));
    ASSERT_FALSE(c.band()->acknowledgeButton()->isEnabled());

    // The feeders' minute to reach their flows, then 20 s of bin 2 at 0.5 t/h.
    c.after(61);
    c.readings(5);
    c.after(19);
    c.readings(5);
    EXPECT_TRUE(storedAlarms(c).empty()) << "not before the delay";
    EXPECT_FALSE(c.framed(c.ui().Lab2_shun));
    c.after(2);
    c.readings(5);
    const std::string raisedAt = at(c.clock);
    const std::string raised = "二号仓断煤：流量 0.5 t/h，设定 20 t/h";
    ASSERT_EQ(storedAlarms(c), (std::vector<Row>{{"no_coal", "normal", "active_unacked", "", raised, raisedAt, 2}}));
    const QDateTime raisedTime = c.clock.now();
    EXPECT_EQ(c.bandText(), c.line(raised, "未确认"));
    EXPECT_EQ(c.bandCount(), QStringLiteral("活动报警 1"));
    for (QLabel* label : {c.ui().Lab2_shun, c.ui().Lab2_lei})
        EXPECT_TRUE(c.framed(label)) << label->objectName().toStdString();
    for (QLabel* label : {c.ui().Lab1_shun, c.ui().Lab3_lei, c.ui().Lab4_shun})
        EXPECT_FALSE(c.framed(label)) << label->objectName().toStdString();

    c.after(5);
    ASSERT_TRUE(c.band()->acknowledgeButton()->isEnabled());
    c.band()->acknowledgeButton()->click();
    const std::string ackedAt = at(c.clock);
    EXPECT_EQ(c.bandText(), c.line(raised, "已确认", raisedTime)) << "acknowledged, still listed while active";
    EXPECT_FALSE(c.band()->acknowledgeButton()->isEnabled());
    c.after(5);
    c.readings(200);
    const std::vector<Row> rows = storedAlarms(c);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].kind, "no_coal");
    EXPECT_EQ(rows[1].to, "active_acked");
    EXPECT_EQ(rows[1].account, "一班");
    EXPECT_EQ(rows[1].at, ackedAt);
    EXPECT_NE(rows[1].text.find("一班"), std::string::npos) << rows[1].text;
    EXPECT_EQ(rows[2].from, "active_acked");
    EXPECT_EQ(rows[2].to, "normal");
    EXPECT_EQ(rows[2].at, at(c.clock));
    EXPECT_EQ(c.bandText(), QStringLiteral("无未确认报警"));
    EXPECT_EQ(c.bandCount(), QStringLiteral("活动报警 0"));
    EXPECT_FALSE(c.framed(c.ui().Lab2_shun));
    EXPECT_FALSE(c.band()->acknowledgeButton()->isEnabled());
}

// A meter that stops answering the poll: 流量计无应答 once it has been silent long enough, stored
// and shown; its answer again clears it, and nobody having acknowledged it, it stays shown as cleared.
// The line runs with every bin chosen: a meter of a bin out of use only shows its stale mark.
TEST(AlarmConsole, StaleMeterRaisesMeterSilent) {
    AlarmConsole c;
    auto* poll = c.window->findChild<QTimer*>(QStringLiteral("Timer2"));
    poll->stop();
    c.workedExample();
    c.start();
    // Bin 3 never answers; the others answer each poll.
    for (int n = 0; n < 4 * (link::MeterPoll::kStalePolls + 1); ++n) {
        test::fireTimer(*c.window, "Timer2");
        if (n % 4 != 2)
            c.reply(n % 4 + 1, 100 + n);
        else
            test::runEventLoopFor(20);
    }
    ASSERT_TRUE(c.window->meterIsStale(3));
    EXPECT_TRUE(storedAlarms(c).empty());
    c.after(11);
    c.reply(1, 77);
    const std::vector<Row> rows = storedAlarms(c);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, "meter_silent");
    EXPECT_EQ(rows[0].object, 3);
    EXPECT_EQ(rows[0].to, "active_unacked");
    const QDateTime raisedTime = c.clock.now();
    EXPECT_EQ(c.bandText(), c.line(rows[0].text, "未确认"));
    EXPECT_NE(rows[0].text.find("三号仓流量计无应答"), std::string::npos) << rows[0].text;
    EXPECT_TRUE(c.framed(c.ui().Lab3_shun));

    c.reply(3, 333);
    ASSERT_FALSE(c.window->meterIsStale(3));
    const std::vector<Row> after = storedAlarms(c);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].to, "cleared_unacked");
    EXPECT_EQ(c.bandText(), c.line(rows[0].text, "已消除未确认", raisedTime));
    EXPECT_EQ(c.bandCount(), QStringLiteral("活动报警 0"));
    EXPECT_FALSE(c.framed(c.ui().Lab3_shun));

    // The alarm list tells it as recovered but not acknowledged, from the time it rose.
    c.band()->listButton()->click();
    ASSERT_EQ(listWindows().size(), 1u);
    EXPECT_EQ(cells(listWindows()[0]->activeView(), {0, 1, 2, 3}),
              (std::vector<QString>{QString(rows[0].at.c_str()).left(19).replace(u'T', u' ') +
                                    QStringLiteral("|三号仓|流量计无应答|已恢复未确认")}));
    listWindows()[0]->close();
}

// 列表 on the band opens one alarm list: the active alarm with its state followed live, the day's
// history, the filters (Enter queries, Esc closes), and 导出CSV read back from the file written.
TEST(AlarmConsole, ListFromTheBandShowsActiveAndHistoryFiltersAndExportsCsv) {
    AlarmConsole c;
    // Yesterday, as an earlier run stored it: a text with a quote and a comma.
    const QDate today = c.clock.now().date();
    const QString yesterdayAt = db::alarmTimeText(QDateTime(today.addDays(-1), QTime(23, 59, 59)).toMSecsSinceEpoch());
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(c.env.storePath().toUtf8().constData(), &raw), SQLITE_OK);
        sqlite3_busy_timeout(raw, 5000);  // the running station's own reads may hold the file a moment
        const QByteArray sql = QStringLiteral(
                                   "INSERT INTO alarm_event (at, kind, object, from_state, to_state, flow,"
                                   " set_flow, text) VALUES ('%1', 'flow_deviation', 3, 'normal',"
                                   " 'active_unacked', 24.5, 30, '三号仓流量偏差：\"皮带\", 超差')")
                                   .arg(yesterdayAt)
                                   .toUtf8();
        EXPECT_EQ(sqlite3_exec(raw, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
        sqlite3_close(raw);
    }
    c.raiseNoCoal();
    const QString raised = QStringLiteral("二号仓断煤：流量 0.5 t/h，设定 20 t/h");
    const QString raisedAt = c.clock.now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ASSERT_EQ(c.bandText(), c.line(raised.toStdString(), "未确认"));

    c.band()->listButton()->click();
    c.band()->listButton()->click();
    ASSERT_EQ(listWindows().size(), 1u) << "a second press raises the one open";
    QPointer<alarm::AlarmListWindow> list = listWindows()[0];
    EXPECT_EQ(list->windowTitle(), QStringLiteral("报警列表"));
    const std::pair<QWidget*, QString> names[] = {
        {list->activeView(), QStringLiteral("当前报警")},        {list->historyView(), QStringLiteral("历史报警")},
        {list->fromEdit(), QStringLiteral("历史报警 从")},       {list->toEdit(), QStringLiteral("历史报警 到")},
        {list->objectBox(), QStringLiteral("历史报警 仓/串口")}, {list->kindBox(), QStringLiteral("历史报警 类别")},
    };
    for (const auto& [control, name] : names)
        EXPECT_EQ(control->accessibleName(), name) << control->objectName().toStdString();
    EXPECT_EQ(cells(list->activeView(), {0, 1, 2, 3, 4, 5}),
              (std::vector<QString>{raisedAt + QStringLiteral("|二号仓|断煤|报警未确认|") + raised +
                                    QStringLiteral("|检查二号仓料位、下料口是否堵料、给料机是否运转")}));
    // Today's history: the raise, every stored column in its own.
    EXPECT_EQ(cells(list->historyView(), {2, 3, 4, 5, 6, 7, 14, 15}),
              (std::vector<QString>{QStringLiteral("断煤|二号仓|正常|报警未确认|0.5|20.0||") + raised}));

    // Acknowledged on the band: the open list follows, keeping the time it rose.
    c.after(5);
    c.band()->acknowledgeButton()->click();
    EXPECT_EQ(cells(list->activeView(), {0, 3}), (std::vector<QString>{raisedAt + QStringLiteral("|报警已确认")}));

    // Dates the wrong way round: told, and the table keeps what it showed.
    c.answerer.clear();
    list->fromEdit()->setDate(today.addDays(1));
    list->queryButton()->click();
    ASSERT_EQ(c.answerer.seen().size(), 1u);
    EXPECT_TRUE(c.answerer.seen()[0].text.startsWith(QStringLiteral("起始日期")))
        << c.answerer.seen()[0].text.toStdString();
    EXPECT_EQ(list->historyView()->model()->rowCount(), 1);

    list->fromEdit()->setDate(today.addDays(-1));
    const struct {
        const char* what;
        QString object, kind;
        std::vector<QString> rows;  // kind|object|to state|account
    } filters[] = {
        {"everything since yesterday, newest first",
         QStringLiteral("全部"),
         QStringLiteral("全部"),
         {QStringLiteral("断煤|二号仓|报警已确认|一班"), QStringLiteral("断煤|二号仓|报警未确认|"),
          QStringLiteral("流量偏差|三号仓|报警未确认|")}},
        {"a kind none is of", QStringLiteral("全部"), QStringLiteral("配比偏差"), {}},
        {"one kind",
         QStringLiteral("全部"),
         QStringLiteral("流量偏差"),
         {QStringLiteral("流量偏差|三号仓|报警未确认|")}},
        {"a bin",
         QStringLiteral("二号仓"),
         QStringLiteral("全部"),
         {QStringLiteral("断煤|二号仓|报警已确认|一班"), QStringLiteral("断煤|二号仓|报警未确认|")}},
        {"a port", QStringLiteral("串口1"), QStringLiteral("全部"), {}},
    };
    for (const auto& f : filters) {
        SCOPED_TRACE(f.what);
        list->objectBox()->setCurrentText(f.object);
        list->kindBox()->setCurrentText(f.kind);
        list->queryButton()->click();
        EXPECT_EQ(cells(list->historyView(), {2, 3, 5, 14}), f.rows);
        EXPECT_EQ(list->countLabel()->text(), QStringLiteral("共 %1 条").arg(f.rows.size()));
    }
    // Enter in a filter queries as 查询 does.
    list->objectBox()->setCurrentText(QStringLiteral("全部"));
    list->kindBox()->setCurrentText(QStringLiteral("全部"));
    typeKey(list->kindBox(), Qt::Key_Return);
    EXPECT_EQ(list->historyView()->model()->rowCount(), 3);

    // 导出CSV: offered in the program folder under the dates' name, written whole.
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("导出.csv"));
    {
        test::FileDialogAnswer answer(path);
        list->exportButton()->click();
        EXPECT_EQ(answer.offered, QDir(c.env.programFolder)
                                      .filePath(QStringLiteral("报警记录_%1_%2.csv")
                                                    .arg(today.addDays(-1).toString(QStringLiteral("yyyy-MM-dd")),
                                                         today.toString(QStringLiteral("yyyy-MM-dd")))));
    }
    const QByteArray csv = bytesOf(path);
    ASSERT_TRUE(csv.startsWith("\xEF\xBB\xBF")) << "a byte order mark first";
    const QStringList lines = QString::fromUtf8(csv.mid(3)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 5) << "header, three rows, and the last line's end";
    EXPECT_EQ(lines[0], alarm::recordHeader().join(u','));
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("编号,时间,类别,仓/串口,原状态,新状态"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(",一班,二号仓断煤已确认（一班）：流量 0.5 t/h，设定 20 t/h")))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral(",24.5,30.0,,,,,,,,\"三号仓流量偏差：\"\"皮带\"\", 超差\"")))
        << lines[3].toStdString();
    // The file keeps the time as stored, to the millisecond and with its zone; the table shows seconds.
    QString storedAt = yesterdayAt;
    storedAt[10] = u' ';
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("1,%1,流量偏差,三号仓,正常,报警未确认,").arg(storedAt)))
        << lines[3].toStdString();
    EXPECT_EQ(list->historyView()->model()->index(2, 1).data().toString(), storedAt.left(19));
    EXPECT_EQ(lines[4], QString());

    // A folder where the file should go: told in Chinese, nothing written beside it, the folder kept.
    ASSERT_TRUE(QDir(out.path()).mkdir(QStringLiteral("占位.csv")));
    c.answerer.clear();
    {
        test::FileDialogAnswer answer(out.filePath(QStringLiteral("占位.csv")));
        list->exportButton()->click();
    }
    ASSERT_EQ(c.answerer.seen().size(), 1u) << list->countLabel()->text().toStdString();
    EXPECT_EQ(c.answerer.seen()[0].title, QStringLiteral("导出CSV"));
    EXPECT_TRUE(c.answerer.seen()[0].text.startsWith(QStringLiteral("报警记录未能导出到 ")))
        << c.answerer.seen()[0].text.toStdString();
    EXPECT_EQ(QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              (QStringList{QStringLiteral("占位.csv"), QStringLiteral("导出.csv")}));
    EXPECT_EQ(bytesOf(path), csv);

    // The coal back: the alarm is normal again and leaves the active table.
    c.after(5);
    c.readings(200);
    EXPECT_EQ(list->activeView()->model()->rowCount(), 0);

    typeKey(list->fromEdit(), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(list.isNull()) << "Esc closes the list";
}

// A file that refuses the alarm's row (here a trigger of the file itself, as a full disk would):
// the alarm is shown all the same and the status line tells that it was not stored.
TEST(AlarmConsole, AlarmNotStoredIsToldOnTheStatusLine) {
    AlarmConsole c;
    c.window->findChild<QTimer*>(QStringLiteral("Timer2"))->stop();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(c.env.storePath().toUtf8().constData(), &raw), SQLITE_OK);
    // The station's start-up checks read the file on threads of their own meanwhile.
    sqlite3_busy_timeout(raw, 5000);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(raw,
                           "CREATE TRIGGER refuse BEFORE INSERT ON alarm_event "
                           "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
                           nullptr, nullptr, &error),
              SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(raw);
    auto* told = c.window->findChild<QLabel*>(QStringLiteral("StatusAlarmStore"));
    ASSERT_NE(told, nullptr);
    EXPECT_TRUE(told->isHidden());

    c.workedExample();
    c.start();
    c.after(61);
    c.readings(5);
    c.after(21);
    c.readings(5);
    EXPECT_TRUE(storedAlarms(c).empty());
    EXPECT_EQ(c.bandText(), c.line("二号仓断煤：流量 0.5 t/h，设定 20 t/h", "未确认"));
    EXPECT_FALSE(told->isHidden());
    EXPECT_EQ(told->text(), QStringLiteral("报警记录未写入 1 条"));
    EXPECT_TRUE(told->toolTip().contains(QStringLiteral("二号仓断煤"))) << told->toolTip().toStdString();
    EXPECT_TRUE(told->toolTip().contains(QStringLiteral("写入失败"))) << told->toolTip().toStdString();
}

// Another program reads blendstation.sqlite, so the store of a raised 断煤 waits for its lock with
// the event loop running; a second bin's 断煤 raised meanwhile must not take the first one's place.
// Each is announced once, in the order raised, and either stored in that order once the reader lets
// go or counted as not stored with the file held named; the band shows both.
TEST(AlarmConsole, AlarmRaisedWhileAStoreWaitsForTheLockIsNotLostNorToldTwice) {
    const struct {
        const char* what;
        bool letGo;
    } cases[] = {{"the reader lets go during the wait", true}, {"the reader holds on", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        AlarmConsole c;
        c.window->findChild<QTimer*>(QStringLiteral("Timer2"))->stop();
        test::pressLogin(*c.window, QStringLiteral("一班"), test::StationFolder::passwords()[0]);
        c.workedExample();
        c.start();
        ASSERT_EQ(c.frame(), test::kWorkedStart);
        c.after(61);
        c.readings(200);
        c.after(1);
        c.reply(2, 5);  // bin 2 runs dry; 5 s later bin 3
        c.after(5);
        c.reply(3, 5);
        c.after(15);

        std::vector<std::string> announced;
        QObject::connect(
            &c.window->events(), &events::StationEvents::alarmChanged, c.window.get(),
            [&](const core::AlarmTransition& t) { announced.push_back(core::alarmText(t).toStdString()); });
        auto holder = std::make_unique<test::LockHolder>(c.env.storePath(), test::LockHolder::Lock::Shared);
        bool waiting = true;
        bool bin3DuringTheWait = false;
        QTimer::singleShot(300, c.window.get(), [&] {
            bin3DuringTheWait = waiting;
            c.after(5);
            c.reply(3, 5);  // bin 3 past its delay while bin 2's row waits
            if (k.letGo)
                QTimer::singleShot(300, c.window.get(), [&] { holder->release(); });
        });
        const std::string bin2At = at(c.clock);
        c.reply(2, 5);  // bin 2 past its delay: its row waits for the lock
        waiting = false;
        test::runEventLoopFor(100);
        ASSERT_TRUE(bin3DuringTheWait) << "the store did not wait";
        const std::string bin2 = "二号仓断煤：流量 0.5 t/h，设定 20 t/h";
        const std::string bin3 = "三号仓断煤：流量 0.5 t/h，设定 30 t/h";
        EXPECT_EQ(announced, (std::vector<std::string>{bin2, bin3}));
        EXPECT_EQ(c.bandCount(), QStringLiteral("活动报警 2"));
        // The newest first.
        EXPECT_EQ(c.band()->lineTexts().size(), 2);
        EXPECT_TRUE(c.bandText().startsWith(c.line(bin3, "未确认"))) << c.bandText().toStdString();
        for (QLabel* label : {c.ui().Lab2_shun, c.ui().Lab3_shun})
            EXPECT_TRUE(c.framed(label)) << label->objectName().toStdString();

        auto* told = c.window->findChild<QLabel*>(QStringLiteral("StatusAlarmStore"));
        ASSERT_NE(told, nullptr);
        if (k.letGo) {
            EXPECT_EQ(storedAlarms(c),
                      (std::vector<Row>{{"no_coal", "normal", "active_unacked", "", bin2, bin2At, 2},
                                        {"no_coal", "normal", "active_unacked", "", bin3, at(c.clock), 3}}));
            EXPECT_TRUE(told->isHidden());
        } else {
            EXPECT_TRUE(storedAlarms(c).empty());
            EXPECT_FALSE(told->isHidden());
            EXPECT_EQ(told->text(), QStringLiteral("报警记录未写入 2 条"));
            const QString why = told->toolTip();
            EXPECT_TRUE(why.contains(QString::fromStdString(bin3))) << why.toStdString();
            EXPECT_TRUE(why.contains(QStringLiteral("请关闭打开 blendstation.sqlite 的程序"))) << why.toStdString();
            EXPECT_FALSE(why.contains(QStringLiteral("DB1.mdb"))) << why.toStdString();
            holder->release();
        }

        // The acknowledgement of each reaches the file once the reader is gone.
        c.after(5);
        c.band()->acknowledgeButton()->click();
        c.band()->acknowledgeButton()->click();
        for (const QString& line : c.band()->lineTexts())
            EXPECT_TRUE(line.endsWith(QStringLiteral("已确认"))) << line.toStdString();
        EXPECT_EQ(announced.size(), 4u);
        EXPECT_EQ(storedAlarms(c).size(), k.letGo ? 4u : 2u);
    }
}

namespace {

// Rows of one query on blendstation.sqlite, each row's columns joined by |.
std::vector<std::string> query(const test::StationFixture& s, const char* sql) {
    std::vector<std::string> rows;
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open_v2(s.env.storePath().toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            row += (i ? "|" : "") + std::string(text ? text : "");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    return rows;
}

}  // namespace

// Three bins run dry one after the other, on the console at the plant's 1024 x 768: the band lists
// all three with the time each rose, newest first; a line pressed and 确认 acknowledge that line,
// which moves below those still waiting; a cleared one keeps its line in its own look; 全部确认
// acknowledges every line shown, each stored and logged as its own acknowledgement by the account
// logged in. A fourth alarm finds no room: 另有 1 条 opens the list. Only waiting lines flash, under
// the band's one timer, at most once a second.
TEST(AlarmConsole, BandListsEveryAlarmInOrderAndAcknowledgesALineOrAllShown) {
    AlarmConsole c;
    c.window->resize(1024, 768);
    c.window->show();
    test::runEventLoopFor(50);
    alarm::AlarmBand& band = *c.band();
    ASSERT_EQ(band.room(), 3) << "the band has room for three lines";
    auto* flash = band.findChild<QTimer*>(QStringLiteral("AlarmFlash"));
    ASSERT_NE(flash, nullptr);
    EXPECT_FALSE(flash->isActive()) << "nothing flashes without an alarm";

    c.window->findChild<QTimer*>(QStringLiteral("Timer2"))->stop();
    test::pressLogin(*c.window, QStringLiteral("一班"), test::StationFolder::passwords()[0]);
    c.workedExample();
    c.start();
    c.after(61);
    c.readings(200);
    // Bins 2, 3 and 4 run dry 5 s apart; each is raised 21 s after its first dry reading.
    for (int bin : {2, 3, 4}) {
        c.reply(bin, 5);
        c.after(5);
    }
    c.after(6);
    std::map<int, QDateTime> raisedAt;
    for (int bin : {2, 3, 4}) {
        c.reply(bin, 5);
        raisedAt[bin] = c.clock.now();
        c.after(5);
    }
    const std::map<int, std::string> text = {{2, "二号仓断煤：流量 0.5 t/h，设定 20 t/h"},
                                             {3, "三号仓断煤：流量 0.5 t/h，设定 30 t/h"},
                                             {4, "四号仓断煤：流量 0.5 t/h，设定 40 t/h"}};
    auto line = [&](int bin, const char* state) { return c.line(text.at(bin), state, raisedAt.at(bin)); };
    EXPECT_EQ(band.lineTexts(), (QStringList{line(4, "未确认"), line(3, "未确认"), line(2, "未确认")}));
    EXPECT_EQ(c.bandCount(), QStringLiteral("活动报警 3"));
    EXPECT_TRUE(band.textLabel()->isHidden());
    EXPECT_TRUE(band.moreButton()->isHidden());
    EXPECT_TRUE(band.lines()[1]->toolTip().endsWith(QStringLiteral("检查三号仓料位、下料口是否堵料、给料机是否运转")))
        << band.lines()[1]->toolTip().toStdString();

    // The waiting lines flash, at most once a second; what they say does not change.
    ASSERT_TRUE(flash->isActive());
    QElapsedTimer since;
    since.start();
    const bool litBefore = band.flashLit();
    ASSERT_TRUE(test::processEventsUntil([&] { return band.flashLit() != litBefore; }, 3000));
    EXPECT_GE(since.elapsed(), 500) << "a half flash is at least half a second";
    for (QPushButton* l : band.lines())
        EXPECT_EQ(l->property("lit").toBool(), band.flashLit());

    // Bin 3's line pressed, then 确认: that one, not the newest.
    band.lines()[1]->click();
    EXPECT_TRUE(band.lines()[1]->isChecked());
    const std::string bin3AckAt = at(c.clock);
    band.acknowledgeButton()->click();
    EXPECT_EQ(band.lineTexts(), (QStringList{line(4, "未确认"), line(2, "未确认"), line(3, "已确认")}));
    EXPECT_EQ(band.lines()[2]->property("lit").toBool(), true) << "an acknowledged line is steady";
    for (QPushButton* l : band.lines())
        EXPECT_FALSE(l->isChecked());

    // Bin 4's coal back before anyone acknowledged it: still listed, in its own look.
    c.reply(4, 400);
    EXPECT_EQ(band.lineTexts(), (QStringList{line(4, "已消除未确认"), line(2, "未确认"), line(3, "已确认")}));
    EXPECT_EQ(band.lines()[0]->property("state").toString(), QStringLiteral("cleared"));
    EXPECT_EQ(c.bandCount(), QStringLiteral("活动报警 2"));

    c.after(3);
    const std::string allAt = at(c.clock);
    band.acknowledgeAllButton()->click();
    EXPECT_EQ(band.lineTexts(), (QStringList{line(3, "已确认"), line(2, "已确认")}));
    EXPECT_FALSE(band.acknowledgeButton()->isEnabled());
    EXPECT_FALSE(band.acknowledgeAllButton()->isEnabled());
    EXPECT_FALSE(flash->isActive()) << "nothing left to flash";
    // One stored acknowledgement for each line, and one action log entry each, in 一班's name.
    EXPECT_EQ(query(c,
                    "SELECT object, from_state, to_state, account, at FROM alarm_event WHERE account IS NOT NULL "
                    "ORDER BY id"),
              (std::vector<std::string>{"3|active_unacked|active_acked|一班|" + bin3AckAt,
                                        "4|cleared_unacked|normal|一班|" + allAt,
                                        "2|active_unacked|active_acked|一班|" + allAt}));
    EXPECT_EQ(query(c, "SELECT count(*) FROM action_log WHERE action = 'alarm_acknowledged' AND account = '一班'"),
              (std::vector<std::string>{"3"}));

    // Bins 1 and 4 dry as well: four alarms, room for three.
    c.reply(1, 5);
    c.reply(4, 5);
    c.after(21);
    c.reply(1, 5);
    c.reply(4, 5);
    ASSERT_EQ(band.lineTexts().size(), 3);
    EXPECT_TRUE(band.lineTexts()[0].contains(QStringLiteral("四号仓断煤"))) << band.lineTexts()[0].toStdString();
    EXPECT_TRUE(band.lineTexts()[1].contains(QStringLiteral("一号仓断煤"))) << band.lineTexts()[1].toStdString();
    EXPECT_FALSE(band.moreButton()->isHidden());
    EXPECT_EQ(band.moreButton()->text(), QStringLiteral("另有 1 条"));
    EXPECT_EQ(c.bandCount(), QStringLiteral("活动报警 4"));
    // 全部确认 takes the lines shown only: the one out of sight waits for the list or 确认.
    band.moreButton()->click();
    ASSERT_EQ(listWindows().size(), 1u);
    EXPECT_EQ(listWindows()[0]->activeView()->model()->rowCount(), 4);
    listWindows()[0]->close();
}
