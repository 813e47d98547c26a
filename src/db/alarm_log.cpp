/*
 * Writes alarm transitions to station.alarm_event, reads them back for a filter and deletes old
 * ones in batches. storeAlarmTransition turns the enums and the time into text through the three
 * helpers at the top. alarmHistory compares against that same text, so a changed key or time
 * format would no longer match rows already stored. No state is kept here between calls: each one
 * prepares its own statement on the caller's Database and finalizes it on the way out. Both
 * writers call awaitCheck, the read does not.
 */
#include "db/alarm_log.h"

#include "db/database.h"
#include "db/statement.h"

#include <QDateTime>
#include <QTimeZone>

#include <sqlite3.h>

#include <memory>
#include <type_traits>

namespace blend::db {

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// without a key. A value outside the enum falls through to a null string.
QString alarmKindKey(core::AlarmKind kind) {
    switch (kind) {
        case core::AlarmKind::NoCoal:
            return QStringLiteral("no_coal");
        case core::AlarmKind::FlowDeviation:
            return QStringLiteral("flow_deviation");
        case core::AlarmKind::BlendDeviation:
            return QStringLiteral("blend_deviation");
        case core::AlarmKind::MeterSilent:
            return QStringLiteral("meter_silent");
        case core::AlarmKind::LinkDown:
            return QStringLiteral("link_down");
    }
    return {};
}

QString alarmStateKey(core::AlarmState state) {
    switch (state) {
        case core::AlarmState::Normal:
            return QStringLiteral("normal");
        case core::AlarmState::ActiveUnacked:
            return QStringLiteral("active_unacked");
        case core::AlarmState::ActiveAcked:
            return QStringLiteral("active_acked");
        case core::AlarmState::ClearedUnacked:
            return QStringLiteral("cleared_unacked");
    }
    return {};
}

QString alarmTimeText(qint64 atMs) {
    // Qt prints no offset for a plain local time. Moving it to a zone fixed at its own offset
    // keeps the clock reading and adds the suffix: 28800 seconds gives "+08:00".
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(atMs);
    return local.toTimeZone(QTimeZone(local.offsetFromUtc())).toString(Qt::ISODateWithMs);
}

void storeAlarmTransition(Database& db, const core::AlarmTransition& transition) {
    db.startOperation();
    db.awaitCheck();
    static const char sql[] =
        "INSERT INTO station.alarm_event (at, kind, object, from_state, to_state, flow, set_flow, share_percent, "
        "set_share_percent, window_ms, silent_ms, port_open, device_present, account, text) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    sqlite3_stmt* raw = nullptr;
    if (const int rc = sqlite3_prepare_v2(db.handle(), sql, -1, &raw, nullptr); rc != SQLITE_OK)
        db.fail(rc, QStringLiteral("报警记录写入失败"));
    // Finalizes the statement on every way out, including an exception from fail.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    // Each bind advances index, so the binds below must keep the order of the INSERT's column
    // list, from at (1) to text (15).
    int index = 0;
    auto text = [&](const QString& value) {
        const QByteArray utf8 = value.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, because utf8 is gone once the lambda
        // returns.
        sqlite3_bind_text(raw, ++index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    };
    const core::AlarmValues& v = transition.values;
    text(alarmTimeText(transition.atMs));
    text(alarmKindKey(transition.id.kind));
    sqlite3_bind_int(raw, ++index, transition.id.object);
    text(alarmStateKey(transition.from));
    text(alarmStateKey(transition.to));
    // SQLite turns a bound NaN into NULL, which alarmHistory gives back as nullopt.
    for (double value : {v.flow, v.setFlow, v.sharePercent, v.setSharePercent})
        sqlite3_bind_double(raw, ++index, value);
    for (qint64 value : {v.windowMs, v.silentMs, qint64{v.portOpen}, qint64{v.devicePresent}})
        sqlite3_bind_int64(raw, ++index, value);
    // Only an acknowledgement carries an account; other transitions store NULL, not an empty text.
    if (transition.isAcknowledgement())
        text(transition.account);
    else
        sqlite3_bind_null(raw, ++index);
    text(core::alarmText(transition));
    if (const int rc = sqlite3_step(raw); rc != SQLITE_DONE)
        db.fail(rc, QStringLiteral("报警记录写入失败"));
}

namespace {

// NULL has to be tested first: SQLite's numeric readers return 0 for it, which would look like a
// measured zero.
template <typename T>
std::optional<T> column(sqlite3_stmt* stmt, int c) {
    if (sqlite3_column_type(stmt, c) == SQLITE_NULL)
        return std::nullopt;
    if constexpr (std::is_same_v<T, double>)
        return sqlite3_column_double(stmt, c);
    else if constexpr (std::is_same_v<T, QString>)
        return columnText(stmt, c);
    else
        return sqlite3_column_int64(stmt, c);
}

}  // namespace

std::vector<AlarmRecord> alarmHistory(Database& db, const AlarmFilter& filter) {
    const QString what = QStringLiteral("无法读取报警记录");
    db.startOperation();
    // The day is the time text's date: the range on the text keeps to the index on at.
    const Statement stmt = prepare(db,
                                   "SELECT id, at, kind, object, from_state, to_state, flow, set_flow, share_percent,"
                                   " set_share_percent, window_ms, silent_ms, port_open, device_present, account, text"
                                   " FROM station.alarm_event WHERE at >= ?1 AND at < ?2"
                                   " AND (?3 IS NULL OR kind = ?3) AND (?4 IS NULL OR object = ?4)"
                                   " AND (?5 IS NULL OR (kind = 'link_down') = ?5) ORDER BY at DESC, id DESC",
                                   what);
    sqlite3_stmt* s = stmt.get();
    const QString day = QStringLiteral("yyyy-MM-dd");
    bindText(s, 1, filter.from.toString(day));
    // The upper bound is the day after, exclusive. For to = 2004-09-17 it is "2004-09-18", which
    // sorts after "2004-09-17T23:59:59.999+08:00" and before any time on the 18th.
    bindText(s, 2, filter.to.addDays(1).toString(day));
    // A parameter left unbound is NULL in SQLite, which makes its "IS NULL OR" term true and drops
    // that condition.
    if (filter.kind)
        bindText(s, 3, alarmKindKey(*filter.kind));
    // Bins and ports share the object column, so the number alone is ambiguous. Bin 1 binds 1 and
    // 0 and skips link_down rows; port 1 binds 1 and 1 and gets only those.
    if (filter.bin || filter.port) {
        sqlite3_bind_int(s, 4, filter.bin ? *filter.bin : *filter.port);
        sqlite3_bind_int(s, 5, filter.port ? 1 : 0);
    }
    std::vector<AlarmRecord> rows;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        AlarmRecord r;
        r.id = sqlite3_column_int64(s, 0);
        r.at = columnText(s, 1);
        r.kind = columnText(s, 2);
        r.object = sqlite3_column_int(s, 3);
        r.fromState = columnText(s, 4);
        r.toState = columnText(s, 5);
        r.flow = column<double>(s, 6);
        r.setFlow = column<double>(s, 7);
        r.sharePercent = column<double>(s, 8);
        r.setSharePercent = column<double>(s, 9);
        r.windowMs = column<qint64>(s, 10);
        r.silentMs = column<qint64>(s, 11);
        r.portOpen = column<qint64>(s, 12);
        r.devicePresent = column<qint64>(s, 13);
        r.account = column<QString>(s, 14);
        r.text = columnText(s, 15);
        rows.push_back(std::move(r));
    }
    // The loop also ends on an error, so a read that broke off midway is reported and not returned
    // as a short list.
    if (rc != SQLITE_DONE)
        db.fail(rc, QStringLiteral("%1：%2").arg(what, QString::fromUtf8(sqlite3_errmsg(db.handle()))));
    return rows;
}

// A caller can repeat this until fewer than limit rows go: 1200 old rows with a limit of 500 give
// 500, 500, 200. SQLite takes a negative limit as none.
int pruneAlarmEvents(Database& db, const QString& before, int limit) {
    const QString what = QStringLiteral("无法删除过期的报警记录");
    db.awaitCheck();
    db.startOperation();
    // The oldest rows first, along the index on at: each batch reads only what it deletes.
    const Statement stmt = prepare(db,
                                   "DELETE FROM station.alarm_event WHERE id IN (SELECT id FROM station.alarm_event"
                                   " WHERE at < ?1 ORDER BY at LIMIT ?2)",
                                   what);
    bindText(stmt.get(), 1, before);
    sqlite3_bind_int(stmt.get(), 2, limit);
    step(db, stmt.get(), what);
    // Counts the rows of the latest finished write on this connection, so it must be read before
    // another one runs.
    return sqlite3_changes(db.handle());
}

}  // namespace blend::db
