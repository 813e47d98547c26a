// The outbox on a real station file: a record and its outbox row commit together or not at all,
// and only on a connection that carries the link's triggers.
#include "db/outbox.h"
#include "core/alarm_state.h"
#include "db/action_log.h"
#include "db/alarm_log.h"
#include "db/database.h"
#include "support/station_folder.h"

#include <gtest/gtest.h>

using namespace blend;

namespace {

std::shared_ptr<db::Database> openStation(const test::StationFolder& folder) {
    return db::Database::open(folder.dbPath(), db::Database::Contents::Station, db::Database::Check::AtOpen,
                              folder.path() + QStringLiteral("/blendstation.sqlite"));
}

core::AlarmTransition raised(int bin) {
    core::AlarmTransition t;
    t.atMs = QDateTime(QDate(2026, 12, 22), QTime(8, 0)).toMSecsSinceEpoch();
    t.id = {core::AlarmKind::NoCoal, bin};
    t.from = core::AlarmState::Normal;
    t.to = core::AlarmState::ActiveUnacked;
    return t;
}

core::ActionFields entry(const char* action) {
    return {QStringLiteral("2026-12-22T08:00:00.000+08:00"), QStringLiteral("一班"), QString::fromLatin1(action),
            QStringLiteral(R"({"set_flow":[10,20,30,40]})"), QStringLiteral("done"), QString()};
}

}  // namespace

TEST(Outbox, RecordsAndTheirRowsCommitTogetherInTheOrderMade) {
    test::StationFolder folder;
    auto db = openStation(folder);
    db::addOutboxTriggers(*db);

    db::storeAlarmTransition(*db, raised(2));
    {
        db::Transaction t(*db);
        db::addToOutbox(*db, QStringLiteral("booking"), QStringLiteral(R"({"date":"2026-12-22"})"));
        db::appendAction(*db, entry("shift_booked"));
        t.commit();
    }
    {
        // Rolled back: neither the entry nor its row stays.
        db::Transaction t(*db);
        db::addToOutbox(*db, QStringLiteral("booking"), QStringLiteral(R"({"date":"2026-12-23"})"));
        db::appendAction(*db, entry("shift_booked"));
    }
    db::appendAction(*db, entry("parameters_written"));

    const auto rows = db::outboxAfter(*db, 0, 100);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].kind, QStringLiteral("alarm_event"));
    EXPECT_EQ(rows[0].record.value("kind").toString(), QStringLiteral("no_coal"));
    EXPECT_EQ(rows[0].record.value("object").toInt(), 2);
    EXPECT_EQ(rows[1].kind, QStringLiteral("booking"));
    EXPECT_EQ(rows[1].record.value("date").toString(), QStringLiteral("2026-12-22"));
    EXPECT_EQ(rows[2].kind, QStringLiteral("action_log"));
    EXPECT_EQ(rows[2].record.value("action").toString(), QStringLiteral("shift_booked"));
    EXPECT_EQ(rows[3].record.value("action").toString(), QStringLiteral("parameters_written"));
    EXPECT_FALSE(rows[3].record.value("hash").toString().isEmpty());
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_LT(rows[i - 1].id, rows[i].id);

    db::removeFromOutbox(*db, {rows[0].id, rows[2].id});
    const auto left = db::outboxAfter(*db, 0, 100);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].id, rows[1].id);
    EXPECT_EQ(db::outboxSize(*db), 2);
    // An id is never given twice, even once the newest row is gone.
    db::removeFromOutbox(*db, {rows[3].id});
    EXPECT_GT(db::addToOutbox(*db, QStringLiteral("booking"), QStringLiteral("{}")), rows[3].id);

    // Another connection on the file (a station without the link, a tool) adds no rows.
    auto other = openStation(folder);
    db::storeAlarmTransition(*other, raised(3));
    EXPECT_EQ(db::outboxSize(*db), 2);
}
