// The alarms on the real console: meters on a pseudo-terminal, the station's own file, a hand-set
// clock; what is stored is read back from blendstation.sqlite itself.
#include "alarm/alarm_band.h"
#include "blend/console_fixture.h"
#include "core/meter_reply.h"
#include "db/alarm_log.h"
#include "events/station_events.h"
#include "link/meter_poll.h"
#include "support/access_steps.h"
#include "support/station_folder.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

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
    QString bandText() { return band()->textLabel()->text(); }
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
};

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
    EXPECT_EQ(c.bandText().toStdString(), raised);
    EXPECT_EQ(c.bandCount(), QStringLiteral("活动报警 1"));
    for (QLabel* label : {c.ui().Lab2_shun, c.ui().Lab2_lei})
        EXPECT_TRUE(c.framed(label)) << label->objectName().toStdString();
    for (QLabel* label : {c.ui().Lab1_shun, c.ui().Lab3_lei, c.ui().Lab4_shun})
        EXPECT_FALSE(c.framed(label)) << label->objectName().toStdString();

    c.after(5);
    ASSERT_TRUE(c.band()->acknowledgeButton()->isEnabled());
    c.band()->acknowledgeButton()->click();
    const std::string ackedAt = at(c.clock);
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
    EXPECT_EQ(c.bandText().toStdString(), rows[0].text);
    EXPECT_NE(rows[0].text.find("三号仓流量计无应答"), std::string::npos) << rows[0].text;
    EXPECT_TRUE(c.framed(c.ui().Lab3_shun));

    c.reply(3, 333);
    ASSERT_FALSE(c.window->meterIsStale(3));
    const std::vector<Row> after = storedAlarms(c);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].to, "cleared_unacked");
    EXPECT_EQ(c.bandText().toStdString(), after[1].text);
    EXPECT_EQ(c.bandCount(), QStringLiteral("活动报警 0"));
    EXPECT_FALSE(c.framed(c.ui().Lab3_shun));
}

// A file that refuses the alarm's row (here a trigger of the file itself, as a full disk would):
// the alarm is shown all the same and the status line tells that it was not stored.
TEST(AlarmConsole, AlarmNotStoredIsToldOnTheStatusLine) {
    AlarmConsole c;
    c.window->findChild<QTimer*>(QStringLiteral("Timer2"))->stop();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(c.env.storePath().toUtf8().constData(), &raw), SQLITE_OK);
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
    EXPECT_EQ(c.bandText(), QStringLiteral("二号仓断煤：流量 0.5 t/h，设定 20 t/h"));
    EXPECT_FALSE(told->isHidden());
    EXPECT_EQ(told->text(), QStringLiteral("报警记录未写入 1 条"));
    EXPECT_TRUE(told->toolTip().contains(QStringLiteral("二号仓断煤"))) << told->toolTip().toStdString();
    EXPECT_TRUE(told->toolTip().contains(QStringLiteral("写入失败"))) << told->toolTip().toStdString();
}
