// The per-minute flow history on a real station file: rows from the hub's announcements at the
// minute boundaries of a settable clock, and the daily pruning in batches with the event loop
// running between them.
#include "history/flow_history.h"

#include "core/controller_frame.h"
#include "core/settings.h"
#include "db/alarm_log.h"
#include "db/database.h"
#include "db/flow_minutes.h"
#include "db/station_store.h"
#include "events/station_events.h"

#include "support/lock_holder.h"
#include "support/manual_clock.h"
#include "support/station_folder.h"

#include <sqlite3.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <vector>

namespace blend::history {
namespace {

std::shared_ptr<db::Database> openWithStore(const test::StationFolder& folder) {
    return db::Database::open(folder.dbPath(), db::Database::Contents::Any, db::Database::Check::AtOpen,
                              db::storePathBeside(folder.dbPath()));
}

// The rows as text, one per minute: "minute|flow1|set1|total1|ran1|...", NULL as "-".
std::vector<std::string> rows(db::Database& db) {
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::string> out;
    EXPECT_EQ(sqlite3_prepare_v2(db.handle(), "SELECT * FROM station.flow_minute ORDER BY minute", -1, &stmt, nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string line;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            if (c)
                line += '|';
            line += sqlite3_column_type(stmt, c) == SQLITE_NULL
                        ? "-"
                        : reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        }
        out.push_back(line);
    }
    sqlite3_finalize(stmt);
    return out;
}

qint64 count(db::Database& db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    qint64 n = -1;
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
}

QByteArray frame(std::array<std::int16_t, 4> run, std::array<std::int16_t, 4> set, std::int16_t line) {
    core::FrameValues v;
    v.runCode = run;
    v.setFlow = set;
    v.lineCommand = line;
    return core::buildControllerFrame(v)->text;
}

void read(events::StationEvents& hub, int bin, const char* flow, const char* total) {
    emit hub.meterRead({bin, QString::fromLatin1(flow), QString::fromLatin1(total)});
}

bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

const QDateTime kStart(QDate(2026, 3, 1), QTime(8, 0, 10));

TEST(FlowHistory, OneRowPerMinuteWithMeansStaleBinsAsNullAndMissedMinutesAbsent) {
    test::StationFolder folder;
    auto db = openWithStore(folder);
    test::ManualClock clock(kStart);
    events::StationEvents hub;
    FlowHistory history(hub, db, clock, 730);
    const qint64 m0 = kStart.toSecsSinceEpoch() - 10;

    // 08:00: bins 1 and 2 run (bin 3 selected off), bin 2's meter answers nothing, bin 4 only reads.
    emit hub.lineStarted(frame({1, 1, 2, 2}, {40, 25, 30, 0}, 1));
    read(hub, 1, "10.0", "100.0");
    read(hub, 1, "20.0", "100.3");
    read(hub, 3, "0.0", "7.0");
    read(hub, 4, "3.5", "50.0");
    read(hub, 1, "30.0", "100.6");
    clock.set(kStart.addSecs(55));  // 08:01:05
    history.checkClock();
    // 08:01: a parameter write halfway; then a stop before the minute ends: bin 2 still ran in it.
    read(hub, 1, "40.0", "101.0");
    emit hub.parametersWritten(frame({1, 1, 2, 2}, {45, 20, 30, 0}, 1));
    read(hub, 2, "19.5", "200.0");
    emit hub.lineStopped(frame({1, 1, 2, 2}, {45, 20, 30, 0}, 2));
    // The station sleeps through 08:02 to 08:04; the clock's next look is at 08:05:00.
    clock.set(QDateTime(kStart.date(), QTime(8, 5, 0)));
    history.checkClock();
    clock.set(QDateTime(kStart.date(), QTime(8, 6, 1)));
    history.checkClock();

    const auto t = [](qint64 s) { return std::to_string(s); };
    EXPECT_EQ(rows(*db), (std::vector<std::string>{
                             t(m0) + "|20.0|40|100.6|1|-|25|-|1|0.0|30|7.0|0|3.5|0|50.0|0",
                             t(m0 + 60) + "|40.0|45|101.0|1|19.5|20|200.0|1|-|30|-|0|-|0|-|0",
                             t(m0 + 300) + "|-|45|-|0|-|20|-|0|-|30|-|0|-|0|-|0",
                         }));
}

// A minute that ends while the station waits for a lock another program holds is written once the
// wait is over, not dropped.
TEST(FlowHistory, AMinuteClosedDuringALockWaitIsWrittenAfterIt) {
    test::StationFolder folder;
    auto db = openWithStore(folder);
    test::ManualClock clock(kStart);
    events::StationEvents hub;
    FlowHistory history(hub, db, clock, 730);
    std::vector<std::int64_t> written;
    QObject::connect(&history, &FlowHistory::minuteWritten, [&](std::int64_t m) { written.push_back(m); });
    emit hub.lineStarted(frame({1, 2, 2, 2}, {40, 0, 0, 0}, 1));
    read(hub, 1, "10.0", "100.0");

    test::LockHolder holder(folder.dbPath(), test::LockHolder::Lock::Exclusive);
    // While a write waits for the lock: the minute ends, the history's timer looks, then the lock goes.
    QTimer::singleShot(200, [&] { clock.set(kStart.addSecs(55)); });
    QTimer::singleShot(1800, [&] { holder.release(); });
    db->exec(QStringLiteral("update canshu set zongliang='100' where xuhao=1"));
    EXPECT_TRUE(written.empty()) << "not during the wait";
    ASSERT_TRUE(waitFor([&] { return !written.empty(); }));
    EXPECT_EQ(written, std::vector<std::int64_t>{kStart.toSecsSinceEpoch() - 10});
    EXPECT_EQ(rows(*db).size(), 1u);
}

TEST(FlowHistory, PrunesBeyondRetentionInBatchesWithTheEventLoopBetween) {
    test::StationFolder folder;
    auto db = openWithStore(folder);
    // Ten days of minutes before the start, written by another station's run.
    const qint64 first = QDateTime(QDate(2026, 2, 19), QTime(8, 0)).toSecsSinceEpoch();
    const int days = 10;
    db->exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                            " INSERT INTO station.flow_minute SELECT %2 + 60 * i, 1, 40, i, 1, 2, 25, i, 1,"
                            " 3, 30, i, 1, 4, 0, i, 0 FROM n")
                 .arg(days * 1440 - 1)
                 .arg(first));

    // Each commit of the connection: the deletes in it, and how often the event loop ran before it.
    struct Seen {
        std::vector<int> deletes;
        std::vector<int> loopRounds;
        int rounds = 0;
    } seen;
    sqlite3_commit_hook(
        db->handle(),
        [](void* p) {
            auto* s = static_cast<Seen*>(p);
            s->loopRounds.push_back(s->rounds);
            return 0;
        },
        &seen);
    sqlite3_update_hook(
        db->handle(),
        [](void* p, int op, const char*, const char*, sqlite3_int64) {
            auto* s = static_cast<Seen*>(p);
            if (op == SQLITE_DELETE) {
                if (s->deletes.size() <= s->loopRounds.size())
                    s->deletes.push_back(0);
                ++s->deletes.back();
            }
        },
        &seen);
    QTimer loop;
    QObject::connect(&loop, &QTimer::timeout, [&seen] { ++seen.rounds; });
    loop.start(0);

    test::ManualClock clock(QDateTime(QDate(2026, 3, 1), QTime(8, 0, 30)));
    events::StationEvents hub;
    FlowHistory history(hub, db, clock, 7);
    std::vector<std::pair<int, int>> pruned;
    QObject::connect(&history, &FlowHistory::pruned, [&](int r, int b) { pruned.emplace_back(r, b); });

    // At start: everything before 2026-02-22 08:00:30, three days of minutes and one.
    ASSERT_TRUE(waitFor([&] { return pruned.size() == 1; }));
    const int expected = 3 * 1440 + 1;
    EXPECT_EQ(pruned[0].first, expected);
    const int batches = expected / FlowHistory::kPruneBatchRows + 1;
    EXPECT_EQ(pruned[0].second, batches);
    ASSERT_EQ(seen.deletes.size(), static_cast<std::size_t>(batches));
    for (std::size_t i = 0; i < seen.deletes.size(); ++i) {
        EXPECT_LE(seen.deletes[i], FlowHistory::kPruneBatchRows);
        if (i > 0) {
            EXPECT_GT(seen.loopRounds[i], seen.loopRounds[i - 1]) << "no event loop round before batch " << i;
        }
    }
    EXPECT_EQ(count(*db, "SELECT count(*) FROM station.flow_minute"), days * 1440 - expected);
    EXPECT_GE(count(*db, "SELECT min(minute) FROM station.flow_minute"), clock.now().addDays(-7).toSecsSinceEpoch());

    // The same day again prunes nothing; the next day prunes that day's minutes (and writes its row).
    clock.set(clock.now().addSecs(3600));
    history.checkClock();
    QCoreApplication::processEvents();
    EXPECT_EQ(pruned.size(), 1u);
    clock.set(QDateTime(QDate(2026, 3, 2), QTime(0, 0, 5)));
    history.checkClock();
    ASSERT_TRUE(waitFor([&] { return pruned.size() == 2; }));
    // 02-22 08:01 to 02-23 00:00, both included.
    EXPECT_EQ(pruned[1].first, 16 * 60);
    sqlite3_commit_hook(db->handle(), nullptr, nullptr);
    sqlite3_update_hook(db->handle(), nullptr, nullptr);
}

// The day's pruning goes on to the alarm records: only those stored before now less their own
// retention go, a batch per statement, the flow history's retention not touching them.
TEST(FlowHistory, DailyPruningDeletesOnlyAlarmRecordsPastTheirRetentionInBatches) {
    test::StationFolder folder;
    auto db = openWithStore(folder);
    const QDateTime now(QDate(2026, 3, 1), QTime(8, 0, 30));
    const QDateTime cutoff = now.addDays(-30);
    // An alarm every 10 minutes from New Year on, and two at the cutoff: 1 ms before it and on it.
    std::vector<qint64> times;
    for (QDateTime t(QDate(2026, 1, 1), QTime(0, 0)); t < now; t = t.addSecs(600))
        times.push_back(t.toMSecsSinceEpoch());
    times.push_back(cutoff.toMSecsSinceEpoch() - 1);
    times.push_back(cutoff.toMSecsSinceEpoch());
    db->begin();
    for (const qint64 at : times) {
        core::AlarmTransition t;
        t.atMs = at;
        t.to = core::AlarmState::ActiveUnacked;
        db::storeAlarmTransition(*db, t);
    }
    db->commit();
    const auto old =
        std::count_if(times.begin(), times.end(), [&](qint64 at) { return at < cutoff.toMSecsSinceEpoch(); });
    ASSERT_GT(old, 2 * FlowHistory::kPruneBatchRows);

    std::vector<int> deletesPerCommit{0};
    sqlite3_commit_hook(
        db->handle(),
        [](void* p) {
            static_cast<std::vector<int>*>(p)->push_back(0);
            return 0;
        },
        &deletesPerCommit);
    sqlite3_update_hook(
        db->handle(),
        [](void* p, int op, const char*, const char*, sqlite3_int64) {
            if (op == SQLITE_DELETE)
                ++static_cast<std::vector<int>*>(p)->back();
        },
        &deletesPerCommit);

    test::ManualClock clock(now);
    events::StationEvents hub;
    // The flow history keeps a week only: the alarms keep their 30 days all the same.
    FlowHistory history(hub, db, clock, 7, nullptr, 30);
    std::vector<std::pair<int, int>> pruned;
    QObject::connect(&history, &FlowHistory::alarmsPruned, [&](int r, int b) { pruned.emplace_back(r, b); });
    ASSERT_TRUE(waitFor([&] { return pruned.size() == 1; }));
    sqlite3_commit_hook(db->handle(), nullptr, nullptr);
    sqlite3_update_hook(db->handle(), nullptr, nullptr);

    EXPECT_EQ(pruned[0].first, old);
    EXPECT_EQ(pruned[0].second, old / FlowHistory::kPruneBatchRows + 1);
    EXPECT_LE(*std::max_element(deletesPerCommit.begin(), deletesPerCommit.end()), FlowHistory::kPruneBatchRows);
    EXPECT_EQ(count(*db, "SELECT count(*) FROM station.alarm_event"), static_cast<qint64>(times.size()) - old);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db->handle(), "SELECT min(at) FROM station.alarm_event", -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))),
              db::alarmTimeText(cutoff.toMSecsSinceEpoch()));
    sqlite3_finalize(stmt);
}

TEST(FlowHistory, RetentionOutOfRangeFallsBackToTwoYearsWithAWarning) {
    const core::SettingValues v = core::readSettings(
        core::stationSettings(),
        [](const QString& key) {
            return key == core::kHistoryRetentionKey ? std::optional<QString>(QStringLiteral("5")) : std::nullopt;
        },
        QStringLiteral("blendstation.ini"));
    EXPECT_EQ(v.value(core::kHistoryRetentionKey), 730);
    ASSERT_EQ(v.warnings.size(), 1);
    EXPECT_TRUE(v.warnings[0].contains(core::kHistoryRetentionKey)) << v.warnings[0].toStdString();
    EXPECT_TRUE(v.warnings[0].contains(QStringLiteral("7–3650"))) << v.warnings[0].toStdString();
}

}  // namespace
}  // namespace blend::history
