/*
 * Stores why a booking wrote a bin as 0 and reads those reasons back as marks per date, row and
 * bin. Both directions share station.zero_booking, where bins count from 1 while the arrays count
 * from 0, and both do nothing without the station file.
 */
#include "db/zero_bookings.h"

#include <algorithm>

#include "db/statement.h"

namespace blend::db {

// Opens no transaction itself, so the marks commit or roll back with the caller's.
void recordZeroBookings(Database& db, const QString& riqi, BookedRow row, const std::array<QString, 4>& verdicts,
                        const QDateTime& at) {
    if (!db.hasStore())
        return;
    const QString what = QStringLiteral("无法记录按0记入的秤");
    Statement stmt{nullptr, sqlite3_finalize};
    for (int b = 0; b < 4; ++b) {
        if (verdicts[b].isEmpty())
            continue;
        // Prepared at the first verdict only: a booking without one never touches the table.
        if (!stmt)
            stmt = prepareOperation(
                db, "INSERT INTO station.zero_booking (riqi, row, bin, verdict, at_ms) VALUES (?1, ?2, ?3, ?4, ?5)",
                what);
        // A statement that has been stepped must be reset before it takes new bindings; all five
        // are then set afresh.
        sqlite3_reset(stmt.get());
        bindText(stmt.get(), 1, riqi);
        sqlite3_bind_int(stmt.get(), 2, static_cast<int>(row));
        sqlite3_bind_int(stmt.get(), 3, b + 1);
        bindText(stmt.get(), 4, verdicts[b]);
        sqlite3_bind_int64(stmt.get(), 5, at.toMSecsSinceEpoch());
        step(db, stmt.get(), what);
    }
}

QHash<QString, ZeroMarks> zeroBookings(Database& db, const QString& first, const QString& last) {
    QHash<QString, ZeroMarks> marks;
    if (!db.hasStore())
        return marks;
    const QString what = QStringLiteral("无法读取按0记入的秤");
    const Statement stmt = prepareOperation(
        db, "SELECT DISTINCT riqi, row, bin, verdict FROM station.zero_booking WHERE riqi >= ?1 AND riqi <= ?2", what);
    bindText(stmt.get(), 1, first);
    bindText(stmt.get(), 2, last);
    while (step(db, stmt.get(), what) == SQLITE_ROW) {
        const int row = sqlite3_column_int(stmt.get(), 1);
        const int bin = sqlite3_column_int(stmt.get(), 2);
        // Both numbers index fixed arrays below, so a stored row outside them is skipped.
        if (row < 0 || row > 3 || bin < 1 || bin > 4)
            continue;
        const QString verdict = columnText(stmt.get(), 3);
        const ZeroKind kind =
            verdict == u"not_reported" || verdict == u"stale" ? ZeroKind::NotRead : ZeroKind::SetAside;
        ZeroKind& mark = marks[columnText(stmt.get(), 0)][row][bin - 1];
        // Relies on the order None, NotRead, SetAside: "stale" and "went_back" for one bin give
        // SetAside, whichever is read first.
        mark = std::max(mark, kind);
    }
    return marks;
}

}  // namespace blend::db
