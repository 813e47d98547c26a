/*
 * Answers two questions about the dates in banchan1, banchan2 and banchan3, with one SELECT each:
 * the latest date per table up to a limit, and whether a span of dates has a row in at least one
 * of them. Both functions only read, bind their dates as text and keep no state between calls. The
 * first works on the engine's handle directly and throws through fail; the second uses the helpers
 * of db/statement.h.
 */
#include "db/shift_history.h"

#include "db/statement.h"

#include <sqlite3.h>

#include <memory>

namespace blend::db {

namespace {

// riqi is compared as text, as every query of the station compares it; the pattern keeps a stray
// text that sorts after the digits out of max().
constexpr const char* kLatestDates =
    "SELECT"
    " (SELECT max(riqi) FROM banchan1 WHERE riqi <= ?1 AND riqi GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'),"
    " (SELECT max(riqi) FROM banchan2 WHERE riqi <= ?1 AND riqi GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'),"
    " (SELECT max(riqi) FROM banchan3 WHERE riqi <= ?1 AND riqi GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]')";

// The engine's message is copied while the exception is built, before unwinding finalizes the
// statement.
[[noreturn]] void fail(sqlite3* handle) {
    throw DbError(QStringLiteral("无法读取交班记录的日期：%1").arg(QString::fromUtf8(sqlite3_errmsg(handle))));
}

}  // namespace

std::array<std::optional<QDate>, 3> latestShiftDates(Database& db, const QDate& notAfter) {
    sqlite3* handle = db.handle();
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(handle, kLatestDates, -1, &raw, nullptr) != SQLITE_OK)
        fail(handle);
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    const QByteArray day = notAfter.toString(QStringLiteral("yyyy-MM-dd")).toUtf8();
    sqlite3_bind_text(raw, 1, day.constData(), static_cast<int>(day.size()), SQLITE_TRANSIENT);
    // A SELECT without FROM gives one row even when the three tables are empty, so another result
    // is a failure.
    if (sqlite3_step(raw) != SQLITE_ROW)
        fail(handle);
    std::array<std::optional<QDate>, 3> latest;
    for (int i = 0; i < 3; ++i) {
        // max() over no matching row is NULL: that table keeps nullopt, the others are still read.
        if (sqlite3_column_type(raw, i) == SQLITE_NULL)
            continue;
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(raw, i)));
        // The pattern lets "2026-13-45" through; such a row tells nothing.
        const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        if (date.isValid())
            latest[i] = date;
    }
    return latest;
}

// EXISTS needs only one matching row per table, so no rows are counted or fetched. A first later
// than last matches nothing and gives false.
bool hasShiftRows(Database& db, const QString& first, const QString& last) {
    const QString what = QStringLiteral("无法读取交班记录");
    const Statement stmt = prepareOperation(db,
                                            "SELECT EXISTS (SELECT 1 FROM banchan1 WHERE riqi >= ?1 AND riqi <= ?2)"
                                            " OR EXISTS (SELECT 1 FROM banchan2 WHERE riqi >= ?1 AND riqi <= ?2)"
                                            " OR EXISTS (SELECT 1 FROM banchan3 WHERE riqi >= ?1 AND riqi <= ?2)",
                                            what);
    bindText(stmt.get(), 1, first);
    bindText(stmt.get(), 2, last);
    return step(db, stmt.get(), what) == SQLITE_ROW && sqlite3_column_int(stmt.get(), 0) != 0;
}

}  // namespace blend::db
