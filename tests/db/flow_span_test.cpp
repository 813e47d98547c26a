// The trend's reads of the station's file on a connection of their own: the minutes of a span as
// written, the alarms raised in it, and both by the time's key on a long history.
#include "db/alarm_log.h"
#include "db/database.h"
#include "db/flow_minutes.h"
#include "db/station_store.h"

#include "support/station_folder.h"

#include <gtest/gtest.h>
#include <QDateTime>

namespace blend::db {
namespace {

// The members depend on their order: db is opened from folder's path, and it is released before
// folder on the way out.
struct StoreFolder {
    test::StationFolder folder;
    std::shared_ptr<Database> db = Database::open(folder.dbPath(), Database::Contents::Station, Database::Check::AtOpen,
                                                  storePathBeside(folder.dbPath()));
    // The same path that db was opened with, so a StoreReader on it reads what was written through
    // db.
    QString storePath() const { return storePathBeside(folder.dbPath()); }
};

constexpr std::int64_t kT0 = 1'798'761'600;  // 2027-01-01 00:00 UTC, a whole minute

// Gives the bins different values, so that a mixed-up column or bin shows in a comparison. With
// flow 10 the mean flows are 10 to 13, the set flows 40 to 43 and the totals 1000.5 to 1003.5;
// only bin 2 did not run. Halves are exact in binary, so the totals can be compared with plain
// equality.
core::FlowMinute minuteAt(std::int64_t t, double flow) {
    core::FlowMinute m;
    m.minuteStart = t;
    for (int i = 0; i < 4; ++i) {
        m.bins[i].meanFlow = flow + i;
        m.bins[i].setFlow = 40 + i;
        m.bins[i].total = 1000.5 + i;
        m.bins[i].ran = i != 2;
    }
    return m;
}

TEST(FlowSpan, ReadsTheMinutesOfTheSpanAsWritten) {
    StoreFolder s;
    std::vector<core::FlowMinute> written;
    for (int i = 0; i < 10; ++i) {
        core::FlowMinute m = minuteAt(kT0 + 60 * i, 10 + i);
        if (i == 4) {
            // An empty value must come back empty, not as 0. This minute is read[2] below.
            m.bins[1].meanFlow.reset();  // a stale meter
            m.bins[1].total.reset();
        }
        writeFlowMinute(*s.db, m);
        written.push_back(m);
    }
    StoreReader reader(s.storePath());
    // Half open: the minute at the end is not in the span.
    const std::vector<core::FlowMinute> read = reader.flowMinutes(kT0 + 120, kT0 + 600);
    // Minutes 0 to 9 were written and the span runs from minute 2 up to but not including minute
    // 10, which leaves eight.
    ASSERT_EQ(read.size(), 8u);
    for (std::size_t i = 0; i < read.size(); ++i) {
        const core::FlowMinute& w = written[i + 2];
        EXPECT_EQ(read[i].minuteStart, w.minuteStart);
        for (int b = 0; b < 4; ++b) {
            EXPECT_EQ(read[i].bins[b].meanFlow, w.bins[b].meanFlow) << i << " " << b;
            EXPECT_EQ(read[i].bins[b].setFlow, w.bins[b].setFlow);
            EXPECT_EQ(read[i].bins[b].total, w.bins[b].total);
            EXPECT_EQ(read[i].bins[b].ran, w.bins[b].ran);
        }
    }
    // The last minute written starts at kT0 + 540, so this span has no rows: an empty result, not
    // an error.
    EXPECT_TRUE(reader.flowMinutes(kT0 + 600, kT0 + 3600).empty());
    // A missing file is an error, so it cannot be taken for a station without history.
    EXPECT_THROW(StoreReader(s.folder.path() + QStringLiteral("/none.sqlite")), DbError);
}

// A raise is the step from Normal to ActiveUnacked. The acknowledgement and the return to normal
// of the same alarm lie inside the span too and must not be reported.
TEST(FlowSpan, ReadsTheRaisesOfTheSpanOnly) {
    StoreFolder s;
    // Alarm times are in milliseconds, flow minutes in seconds.
    const qint64 t0 = kT0 * 1000;
    auto transition = [](qint64 at, core::AlarmKind kind, int object, core::AlarmState from, core::AlarmState to) {
        core::AlarmTransition t;
        t.atMs = at;
        t.id = {kind, object};
        t.from = from;
        t.to = to;
        t.values.flow = 3.2;
        t.values.setFlow = 40;
        return t;
    };
    using core::AlarmKind;
    using core::AlarmState;
    const std::vector<core::AlarmTransition> stored = {
        transition(t0 - 1, AlarmKind::NoCoal, 1, AlarmState::Normal, AlarmState::ActiveUnacked),  // before
        transition(t0 + 5000, AlarmKind::NoCoal, 2, AlarmState::Normal, AlarmState::ActiveUnacked),
        transition(t0 + 6000, AlarmKind::NoCoal, 2, AlarmState::ActiveUnacked, AlarmState::ActiveAcked),
        transition(t0 + 7000, AlarmKind::NoCoal, 2, AlarmState::ActiveAcked, AlarmState::Normal),
        transition(t0 + 8000, AlarmKind::LinkDown, 1, AlarmState::Normal, AlarmState::ActiveUnacked),
        transition(t0 + 3600'000, AlarmKind::MeterSilent, 3, AlarmState::Normal, AlarmState::ActiveUnacked),  // after
    };
    for (const core::AlarmTransition& t : stored)
        storeAlarmTransition(*s.db, t);
    StoreReader reader(s.storePath());
    // The last stored transition is exactly at the end of this span, so it also proves that the
    // end is excluded.
    const std::vector<AlarmRaise> raises = reader.alarmRaises(t0, t0 + 3600'000);
    ASSERT_EQ(raises.size(), 2u);
    EXPECT_EQ(raises[0].atMs, t0 + 5000);
    EXPECT_EQ(raises[0].kind, AlarmKind::NoCoal);
    EXPECT_EQ(raises[0].object, 2);
    // stored[1] is the first raise inside the span; stored[0] is one millisecond too early.
    EXPECT_EQ(raises[0].text, core::alarmText(stored[1]));
    EXPECT_EQ(raises[1].kind, AlarmKind::LinkDown);
    EXPECT_EQ(raises[1].object, 1);
}

// Checks the query plan rather than the time taken, so the result does not depend on the speed of
// the machine.
TEST(FlowSpan, ADaysReadOfTwoYearsSearchesByTheKey) {
    StoreFolder s;
    const int minutes = 2 * 365 * 24 * 60;
    // One statement makes all 1,051,200 minutes: i runs from 0 to minutes - 1, and each row has
    // its start followed by four values for each of the four bins.
    s.db->exec(QStringLiteral("WITH RECURSIVE m(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM m WHERE i + 1 < %1) "
                              "INSERT INTO station.flow_minute SELECT %2 + 60 * i, 40, 40, i, 1, 41, 41, i, 1, "
                              "42, 42, i, 1, 43, 43, i, 1 FROM m")
                   .arg(minutes)
                   .arg(kT0));
    // An alarm every 50 minutes, 20,000 of them, covers about 694 days, so the day read below has
    // alarms as well. QString::arg replaces only a percent sign with a number, which leaves
    // strftime's own letters alone.
    s.db->exec(QStringLiteral("WITH RECURSIVE m(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM m WHERE i + 1 < 20000) "
                              "INSERT INTO station.alarm_event (at, kind, object, from_state, to_state, text) "
                              "SELECT strftime('%Y-%m-%dT%H:%M:%S.000+00:00', %1 + 3000 * i, 'unixepoch'), "
                              "'no_coal', 1, 'normal', 'active_unacked', 'x' FROM m")
                   .arg(kT0));
    StoreReader reader(s.storePath());
    // Day 400 is well inside the history: a scan from the start would pass 576,000 minutes first.
    const std::int64_t from = kT0 + 400 * 24 * 3600;
    const QStringList plans = reader.queryPlans(from, from + 24 * 3600);
    // Without this an empty list of plans would let the loop below pass with nothing checked.
    ASSERT_GE(plans.size(), 2) << plans.join(u'\n').toStdString();
    for (const QString& step : plans) {
        // SQLite's plan says SEARCH where it goes in by an index or key and SCAN where it walks
        // the table; a temporary b-tree would mean sorting the rows after reading them.
        EXPECT_TRUE(step.startsWith(QLatin1String("SEARCH"))) << step.toStdString();
        EXPECT_FALSE(step.contains(QLatin1String("TEMP B-TREE"))) << step.toStdString();
    }
    EXPECT_EQ(reader.flowMinutes(from, from + 24 * 3600).size(), 1440u);
}

}  // namespace
}  // namespace blend::db
