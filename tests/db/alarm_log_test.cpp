// The alarm history as the alarm list reads it back from a real station file: every column as
// stored, the local days both included, the bin, port and kind filters, newest first.
#include "db/alarm_log.h"
#include "db/database.h"
#include "db/station_store.h"

#include "support/station_folder.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace blend::db {
namespace {

using core::AlarmKind;
using core::AlarmState;

// Builds a change from normal to unacknowledged. Day and time are taken in local time, to match
// the local days the filter asks for. The object is a bin or a port number, depending on the kind.
core::AlarmTransition transition(QDate day, QTime time, AlarmKind kind, int object) {
    core::AlarmTransition t;
    t.atMs = QDateTime(day, time).toMSecsSinceEpoch();
    t.id = {kind, object};
    t.from = AlarmState::Normal;
    t.to = AlarmState::ActiveUnacked;
    t.values.flow = 0.5;
    t.values.setFlow = 20;
    return t;
}

TEST(AlarmLog, HistoryKeepsTheDaysBothIncludedFiltersByBinPortAndKindNewestFirst) {
    test::StationFolder folder;
    const auto db = Database::open(folder.dbPath(), Database::Contents::Any, Database::Check::AtOpen,
                                   storePathBeside(folder.dbPath()));
    // 2026 is not a leap year, so 28 February is the day directly before 1 March.
    const QDate feb28(2026, 2, 28), mar1(2026, 3, 1), mar2(2026, 3, 2), mar3(2026, 3, 3);
    const QTime lastMs(23, 59, 59, 999);
    // ids 1 to 6, stored in this order.
    const std::vector<core::AlarmTransition> stored = {
        transition(mar1, QTime(0, 0), AlarmKind::NoCoal, 2),        // 1: the first moment of the day
        transition(mar1, lastMs, AlarmKind::FlowDeviation, 1),      // 2: its last
        transition(mar2, QTime(0, 0), AlarmKind::LinkDown, 1),      // 3: port 1, not bin 1
        transition(mar2, QTime(12, 0), AlarmKind::MeterSilent, 1),  // 4
        transition(mar3, QTime(8, 0), AlarmKind::NoCoal, 2),        // 5: an acknowledgement
        transition(feb28, lastMs, AlarmKind::NoCoal, 2),            // 6: stored late, a day before
    };
    // Each t is a copy, so changing it leaves the list as built. Rows 1 and 6 are about object 2
    // as well; the time is what singles out the fifth.
    for (core::AlarmTransition t : stored) {
        if (t.id.object == 2 && t.atMs == stored[4].atMs) {
            t.from = AlarmState::ActiveUnacked;
            t.to = AlarmState::ActiveAcked;
            t.account = QStringLiteral("一班");
        }
        storeAlarmTransition(*db, t);
    }

    const struct {
        const char* what;
        // The initialisers are first day, last day, bin, port and kind; an empty one leaves that
        // column unfiltered.
        AlarmFilter filter;
        // Compared in order. Object 1 occurs in rows 2, 3 and 4, but row 3 is a link alarm, whose
        // object is a port: bin 1 gives {4, 2} and port 1 gives {3}. Row 6 has the highest id and
        // still ends the list {5, 1, 6}, so the order follows the time and not the id.
        std::vector<qint64> ids;
    } cases[] = {
        {"one day: its first and last millisecond", {mar1, mar1, {}, {}, {}}, {2, 1}},
        {"the next day starts at midnight", {mar2, mar2, {}, {}, {}}, {4, 3}},
        {"the day before, though stored last", {feb28, feb28, {}, {}, {}}, {6}},
        {"three days, newest first", {mar1, mar3, {}, {}, {}}, {5, 4, 3, 2, 1}},
        {"bin 1 leaves port 1 out", {feb28, mar3, 1, {}, {}}, {4, 2}},
        {"port 1 is its link alarm only", {feb28, mar3, {}, 1, {}}, {3}},
        {"port 2 has none", {feb28, mar3, {}, 2, {}}, {}},
        {"one kind", {feb28, mar3, {}, {}, AlarmKind::NoCoal}, {5, 1, 6}},
        {"a bin and a kind together", {feb28, mar3, 2, {}, AlarmKind::NoCoal}, {5, 1, 6}},
        {"a bin and a kind it has none of", {feb28, mar3, 2, {}, AlarmKind::FlowDeviation}, {}},
        {"days with nothing", {QDate(2026, 3, 4), QDate(2026, 3, 9), {}, {}, {}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<qint64> ids;
        for (const AlarmRecord& r : alarmHistory(*db, c.filter))
            ids.push_back(r.id);
        EXPECT_EQ(ids, c.ids);
    }

    // Every column as stored, the account only on the acknowledgement.
    const std::vector<AlarmRecord> rows = alarmHistory(*db, {mar3, mar3, {}, {}, {}});
    // Stops here when the row is missing, since rows[0] would then read outside the vector.
    ASSERT_EQ(rows.size(), 1u);
    const AlarmRecord& r = rows[0];
    EXPECT_EQ(r.at, alarmTimeText(stored[4].atMs));
    EXPECT_EQ(r.kind, QStringLiteral("no_coal"));
    EXPECT_EQ(r.object, 2);
    EXPECT_EQ(r.fromState, QStringLiteral("active_unacked"));
    EXPECT_EQ(r.toState, QStringLiteral("active_acked"));
    EXPECT_EQ(r.flow, 0.5);
    EXPECT_EQ(r.setFlow, 20.0);
    // transition() leaves the share, the silence and the port state alone, so these three lines
    // pin what untouched values read back as: 0, 0 and 1.
    EXPECT_EQ(r.sharePercent, 0.0);
    EXPECT_EQ(r.silentMs, 0);
    EXPECT_EQ(r.portOpen, 1);
    EXPECT_EQ(r.account, QStringLiteral("一班"));
    EXPECT_TRUE(r.text.startsWith(QStringLiteral("二号仓断煤已确认（一班）"))) << r.text.toStdString();
    // 1 March gives rows 2 and 1, so back() is row 1, stored without an account: that reads back
    // as no value, not as an empty text.
    EXPECT_EQ(alarmHistory(*db, {mar1, mar1, {}, {}, {}}).back().account, std::nullopt);
}

}  // namespace
}  // namespace blend::db
