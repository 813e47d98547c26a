#include "db/flow_minutes.h"

#include <sqlite3.h>

#include <memory>

namespace blend::db {

namespace {

using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

Statement prepare(Database& db, const char* sql, const QString& what) {
    db.awaitCheck();
    db.startOperation();
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db.handle(), sql, -1, &raw, nullptr);
    if (rc != SQLITE_OK)
        db.fail(rc, QStringLiteral("%1：%2").arg(what, QString::fromUtf8(sqlite3_errmsg(db.handle()))));
    return Statement(raw, sqlite3_finalize);
}

void run(Database& db, sqlite3_stmt* stmt, const QString& what) {
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE)
        db.fail(rc, QStringLiteral("%1：%2").arg(what, QString::fromUtf8(sqlite3_errmsg(db.handle()))));
}

}  // namespace

void writeFlowMinute(Database& db, const core::FlowMinute& minute) {
    const QString what = QStringLiteral("无法写入每分钟流量记录");
    const Statement stmt = prepare(db,
                                   "INSERT OR REPLACE INTO station.flow_minute VALUES (?1,"
                                   " ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
                                   what);
    sqlite3_stmt* s = stmt.get();
    sqlite3_bind_int64(s, 1, minute.minuteStart);
    for (int i = 0; i < 4; ++i) {
        const core::FlowMinute::Bin& b = minute.bins[i];
        const int at = 2 + 4 * i;
        if (b.meanFlow)
            sqlite3_bind_double(s, at, *b.meanFlow);
        else
            sqlite3_bind_null(s, at);
        sqlite3_bind_int(s, at + 1, b.setFlow);
        if (b.total)
            sqlite3_bind_double(s, at + 2, *b.total);
        else
            sqlite3_bind_null(s, at + 2);
        sqlite3_bind_int(s, at + 3, b.ran ? 1 : 0);
    }
    run(db, s, what);
}

int pruneFlowMinutes(Database& db, std::int64_t before, int limit) {
    const QString what = QStringLiteral("无法删除过期的每分钟流量记录");
    // The oldest rows first, walked along the rowid: each batch reads only what it deletes.
    const Statement stmt = prepare(db,
                                   "DELETE FROM station.flow_minute WHERE minute IN (SELECT minute FROM"
                                   " station.flow_minute WHERE minute < ?1 ORDER BY minute LIMIT ?2)",
                                   what);
    sqlite3_bind_int64(stmt.get(), 1, before);
    sqlite3_bind_int(stmt.get(), 2, limit);
    run(db, stmt.get(), what);
    return sqlite3_changes(db.handle());
}

}  // namespace blend::db
