/*
 * Stores the per-minute flow rows through the station's shared connection, and reads them back,
 * together with raised alarms, through a separate read-only one. The two writing functions name
 * the attached schema in their SQL; StoreReader opens the store as its main file, so its queries
 * name the bare tables. Both reads and queryPlans use the same SQL constants and alarm bindings,
 * so the plans shown are those of the real queries. An optional value left empty is stored as NULL
 * and comes back empty, never as zero.
 */
#include "db/flow_minutes.h"

#include "db/statement.h"

#include "db/alarm_log.h"

#include <QDateTime>

#include <sqlite3.h>

#include <algorithm>
#include <memory>

namespace blend::db {

namespace {

// forEachFlowMinute reads the columns by position: minute is 0, then four per bin in the order
// flow, set, total, ran. Reordering the list means changing the reader too. The end is exclusive,
// so adjoining spans share no row.
constexpr char kFlowSpanSql[] =
    "SELECT minute, flow1, set1, total1, ran1, flow2, set2, total2, ran2, flow3, set3, total3, ran3,"
    " flow4, set4, total4, ran4 FROM flow_minute WHERE minute >= ?1 AND minute < ?2 ORDER BY minute";
// The times are stored as local text with their offset: the keyed range is widened by a day either
// way, which covers every offset there is, and the exact span is taken from the parsed times.
constexpr char kAlarmRaiseSql[] =
    "SELECT at, kind, object, text FROM alarm_event WHERE at >= ?1 AND at < ?2 AND to_state = ?3 ORDER BY at";
constexpr qint64 kDayMs = 24 * 3600 * 1000;

std::optional<double> columnValue(sqlite3_stmt* s, int column) {
    if (sqlite3_column_type(s, column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_double(s, column);
}

// Reverses alarmKindKey by trying each listed kind, so both directions share one spelling. A kind
// absent from this list gives nullopt, and alarmRaises then drops its rows without an error.
std::optional<core::AlarmKind> kindOfKey(const QString& key) {
    using core::AlarmKind;
    for (AlarmKind kind : {AlarmKind::NoCoal, AlarmKind::FlowDeviation, AlarmKind::BlendDeviation,
                           AlarmKind::MeterSilent, AlarmKind::LinkDown})
        if (alarmKindKey(kind) == key)
            return kind;
    return std::nullopt;
}

}  // namespace

void writeFlowMinute(Database& db, const core::FlowMinute& minute) {
    const QString what = QStringLiteral("无法写入每分钟流量记录");
    // The INSERT names no columns, so the seventeen values land in the order in which the table
    // declares them.
    const Statement stmt = prepareOperation(db,
                                            "INSERT OR REPLACE INTO station.flow_minute VALUES (?1,"
                                            " ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
                                            what);
    sqlite3_stmt* s = stmt.get();
    sqlite3_bind_int64(s, 1, minute.minuteStart);
    for (int i = 0; i < 4; ++i) {
        const core::FlowMinute::Bin& b = minute.bins[i];
        // Parameters count from 1 and the first is the minute, so bin index 0 takes 2 to 5 and bin
        // index 3 takes 14 to 17.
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
    step(db, s, what);
}

int pruneFlowMinutes(Database& db, std::int64_t before, int limit) {
    const QString what = QStringLiteral("无法删除过期的每分钟流量记录");
    // The oldest rows first, walked along the rowid: each batch reads only what it deletes.
    const Statement stmt = prepareOperation(db,
                                            "DELETE FROM station.flow_minute WHERE minute IN (SELECT minute FROM"
                                            " station.flow_minute WHERE minute < ?1 ORDER BY minute LIMIT ?2)",
                                            what);
    sqlite3_bind_int64(stmt.get(), 1, before);
    sqlite3_bind_int(stmt.get(), 2, limit);
    step(db, stmt.get(), what);
    // The count belongs to the latest completed change on this shared connection, so no other
    // statement may come between the step and this call.
    return sqlite3_changes(db.handle());
}

StoreReader::StoreReader(const QString& storePath) : path_(storePath) {
    const int rc = sqlite3_open_v2(storePath.toUtf8().constData(), &db_, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        // The message is fetched before the close, since it belongs to the handle. SQLite can
        // leave the handle null when it lacks memory for one; the text then comes from the result
        // code alone.
        const QString why = QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        // A constructor that throws gets no destructor call, so the handle of a failed open is
        // released here.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw DbError(QStringLiteral("无法打开流量历史文件 %1：%2").arg(storePath, why));
    }
    // Off the console's thread, so a short wait for a minute being written blocks nobody.
    sqlite3_busy_timeout(db_, Database::kLockWaitMs);
}

StoreReader::~StoreReader() {
    sqlite3_close_v2(db_);
}

namespace {

// Counterpart of prepareOperation for the reader's bare handle. The returned Statement finalizes
// itself, also when a callback or a failed step throws halfway through the rows.
Statement prepareOn(sqlite3* db, const char* sql, const QString& what) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        throw DbError(QStringLiteral("%1：%2").arg(what, QString::fromUtf8(sqlite3_errmsg(db))));
    return Statement(raw, sqlite3_finalize);
}

void bindText(sqlite3_stmt* s, int at, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes the engine copy the bytes; utf8 is gone when this function returns,
    // before the statement is stepped.
    sqlite3_bind_text(s, at, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

void bindAlarmSpan(sqlite3_stmt* s, qint64 fromMs, qint64 toMs) {
    bindText(s, 1, alarmTimeText(fromMs - kDayMs));
    bindText(s, 2, alarmTimeText(toMs + kDayMs));
    bindText(s, 3, alarmStateKey(core::AlarmState::ActiveUnacked));
}

}  // namespace

std::vector<core::FlowMinute> StoreReader::flowMinutes(std::int64_t from, std::int64_t to) {
    std::vector<core::FlowMinute> rows;
    forEachFlowMinute(from, to, [&](const core::FlowMinute& m) { rows.push_back(m); });
    return rows;
}

void StoreReader::forEachFlowMinute(std::int64_t from, std::int64_t to,
                                    const std::function<void(const core::FlowMinute&)>& each) {
    const QString what = QStringLiteral("无法读取每分钟流量记录");
    const Statement stmt = prepareOn(db_, kFlowSpanSql, what);
    sqlite3_stmt* s = stmt.get();
    sqlite3_bind_int64(s, 1, from);
    sqlite3_bind_int64(s, 2, to);
    // One object is refilled for every row, so a callback that keeps a minute must copy it, as
    // flowMinutes does.
    core::FlowMinute m;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        m.minuteStart = sqlite3_column_int64(s, 0);
        for (int i = 0; i < 4; ++i) {
            // Result columns count from 0, one less than the parameters in writeFlowMinute: bin
            // index 0 is read from 1 to 4, bin index 3 from 13 to 16.
            const int at = 1 + 4 * i;
            m.bins[i].meanFlow = columnValue(s, at);
            m.bins[i].setFlow = sqlite3_column_int(s, at + 1);
            m.bins[i].total = columnValue(s, at + 2);
            m.bins[i].ran = sqlite3_column_int(s, at + 3) != 0;
        }
        each(m);
    }
    if (rc != SQLITE_DONE)
        throw DbError(QStringLiteral("%1：%2").arg(what, QString::fromUtf8(sqlite3_errmsg(db_))));
}

std::vector<AlarmRaise> StoreReader::alarmRaises(qint64 fromMs, qint64 toMs) {
    const QString what = QStringLiteral("无法读取报警记录");
    const Statement stmt = prepareOn(db_, kAlarmRaiseSql, what);
    sqlite3_stmt* s = stmt.get();
    bindAlarmSpan(s, fromMs, toMs);
    std::vector<AlarmRaise> raises;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        const qint64 at = QDateTime::fromString(columnText(s, 0), Qt::ISODateWithMs).toMSecsSinceEpoch();
        const std::optional<core::AlarmKind> kind = kindOfKey(columnText(s, 1));
        // Removes what the widened key range let in: a raise ten minutes before fromMs matches the
        // SQL but is skipped here. One exactly at toMs is skipped as well.
        if (at < fromMs || at >= toMs || !kind)
            continue;
        raises.push_back({at, *kind, sqlite3_column_int(s, 2), columnText(s, 3)});
    }
    if (rc != SQLITE_DONE)
        throw DbError(QStringLiteral("%1：%2").arg(what, QString::fromUtf8(sqlite3_errmsg(db_))));
    // Across a change of offset the text order is not quite the time order.
    std::stable_sort(raises.begin(), raises.end(),
                     [](const AlarmRaise& a, const AlarmRaise& b) { return a.atMs < b.atMs; });
    return raises;
}

QStringList StoreReader::queryPlans(std::int64_t from, std::int64_t to) {
    QStringList plans;
    auto explain = [&](const char* sql, auto bind) {
        const Statement stmt =
            prepareOn(db_, (QByteArray("EXPLAIN QUERY PLAN ") + sql).constData(), QStringLiteral("无法查看查询计划"));
        // The statement is only explained, so its step yields plan rows rather than table rows;
        // column 3 holds the readable description.
        bind(stmt.get());
        while (sqlite3_step(stmt.get()) == SQLITE_ROW)
            plans << columnText(stmt.get(), 3);
    };
    explain(kFlowSpanSql, [&](sqlite3_stmt* s) {
        sqlite3_bind_int64(s, 1, from);
        sqlite3_bind_int64(s, 2, to);
    });
    // The span arrives in seconds, while the alarm bindings take milliseconds.
    explain(kAlarmRaiseSql, [&](sqlite3_stmt* s) { bindAlarmSpan(s, from * 1000, to * 1000); });
    return plans;
}

}  // namespace blend::db
