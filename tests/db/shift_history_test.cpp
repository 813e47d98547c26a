#include "db/shift_history.h"

#include "support/station_folder.h"

#include <gtest/gtest.h>

namespace blend::db {
namespace {

TEST(ShiftHistory, LatestWellFormedDateOfEachShiftTableUpToToday) {
    test::StationFolder folder;
    auto db = folder.openDatabase();
    const QDate today(2026, 12, 22);
    EXPECT_EQ(latestShiftDates(*db, today), (std::array<std::optional<QDate>, 3>{}));

    db->exec(QStringLiteral("insert into banchan1 (riqi) values ('2026-12-20'), ('2026-12-22'), ('2026-12-21')"));
    // A row from a clock that ran ahead, text that sorts after the digits, and a date that is none.
    db->exec(QStringLiteral("insert into banchan2 (riqi) values ('2026-12-19'), ('2027-01-05'), ('x'), ('2026-12-2')"));
    db->exec(QStringLiteral("insert into banchan3 (riqi) values ('2026-13-45')"));
    const auto latest = latestShiftDates(*db, today);
    EXPECT_EQ(latest[0], QDate(2026, 12, 22));
    EXPECT_EQ(latest[1], QDate(2026, 12, 19));
    EXPECT_EQ(latest[2], std::nullopt);

    db->exec(QStringLiteral("drop table banchan3"));
    EXPECT_THROW(latestShiftDates(*db, today), DbError);
}

}  // namespace
}  // namespace blend::db
