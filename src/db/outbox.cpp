/*
 * Keeps the queue of records waiting for upload in the station schema's outbox table. Rows arrive
 * in two ways: temporary triggers note the id of a new alarm_event or action_log row, and
 * addToOutbox stores a payload of its own. outboxAfter reads a batch in id order and gives each
 * entry its record, from the payload or else from the source row. Once records are confirmed, rows
 * leave by a list of ids or by position. The functions share the caller's connection, on which the
 * station schema must already be there.
 */
#include "db/outbox.h"

#include "db/statement.h"

#include "db/database.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonValue>

#include <sqlite3.h>

#include <memory>

namespace blend::db {

namespace {

// Goes by the type of the stored value, not the declared type of the column. Integers travel as
// qint64, so a large id is not rounded through a double; a blob takes the default branch and is
// read as text.
QJsonValue columnValue(sqlite3_stmt* s, int column) {
    switch (sqlite3_column_type(s, column)) {
        case SQLITE_INTEGER:
            return QJsonValue(qint64(sqlite3_column_int64(s, column)));
        case SQLITE_FLOAT:
            return sqlite3_column_double(s, column);
        case SQLITE_NULL:
            return QJsonValue::Null;
        default:
            return columnText(s, column);
    }
}

// The source row's columns by name; empty when it is gone (pruned past its retention).
QJsonObject sourceRow(Database& db, const QString& kind, qint64 id, const QString& what) {
    // A table name cannot be a bound parameter, so kind picks one of two fixed statements and
    // never becomes part of the SQL. Any other kind, "booking" included, gives an empty object.
    const char* sql = kind == QLatin1String("alarm_event")  ? "SELECT * FROM station.alarm_event WHERE id = ?1"
                      : kind == QLatin1String("action_log") ? "SELECT * FROM station.action_log WHERE id = ?1"
                                                            : nullptr;
    if (!sql)
        return {};
    const Statement stmt = prepareOperation(db, sql, what);
    sqlite3_bind_int64(stmt.get(), 1, id);
    QJsonObject row;
    if (step(db, stmt.get(), what) == SQLITE_ROW)
        for (int c = 0; c < sqlite3_column_count(stmt.get()); ++c)
            row.insert(QString::fromUtf8(sqlite3_column_name(stmt.get(), c)), columnValue(stmt.get(), c));
    return row;
}

}  // namespace

// The table name fills every %1: trigger name, watched table and the kind that sourceRow later
// compares, so the names here and there must stay the same. Julian day 2440587.5 is the start of
// 1970 UTC, so the difference in days times 86400000 is Unix milliseconds: 2440588.5 gives
// 86400000. IF NOT EXISTS lets a second call on the same connection change nothing.
void addOutboxTriggers(Database& db) {
    // Unqualified inside the body, as SQLite wants it there: outbox is found in the station schema.
    for (const char* table : {"alarm_event", "action_log"})
        db.exec(QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS outbox_%1 AFTER INSERT ON station.%1 BEGIN "
                               "INSERT INTO outbox (kind, source_id, created_ms) VALUES ('%1', NEW.id, "
                               "CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)); END")
                    .arg(QLatin1String(table)));
}

qint64 addToOutbox(Database& db, const QString& kind, const QString& payload) {
    const QString what = QStringLiteral("无法写入待上传记录");
    const Statement stmt =
        prepareOperation(db, "INSERT INTO station.outbox (kind, payload, created_ms) VALUES (?1, ?2, ?3)", what);
    const QByteArray k = kind.toUtf8(), p = payload.toUtf8();
    sqlite3_bind_text(stmt.get(), 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt.get(), 2, p.constData(), int(p.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt.get(), 3, QDateTime::currentMSecsSinceEpoch());
    step(db, stmt.get(), what);
    // The last rowid belongs to the connection, so it has to be read before anything else inserts
    // through it.
    return sqlite3_last_insert_rowid(db.handle());
}

// To page through the queue, pass the last id received as the next afterId: with rows 3, 5 and 8,
// afterId 3 and limit 1 give row 5.
std::vector<OutboxEntry> outboxAfter(Database& db, qint64 afterId, int limit) {
    const QString what = QStringLiteral("无法读取待上传记录");
    std::vector<OutboxEntry> out;
    {
        // The block ends this statement before the second pass prepares one for each source row.
        const Statement stmt = prepareOperation(
            db,
            "SELECT id, kind, source_id, payload, created_ms FROM station.outbox WHERE id > ?1 ORDER BY id LIMIT ?2",
            what);
        sqlite3_bind_int64(stmt.get(), 1, afterId);
        sqlite3_bind_int(stmt.get(), 2, limit);
        while (step(db, stmt.get(), what) == SQLITE_ROW) {
            OutboxEntry e;
            e.id = sqlite3_column_int64(stmt.get(), 0);
            e.kind = columnText(stmt.get(), 1);
            e.sourceId = sqlite3_column_int64(stmt.get(), 2);
            // A NULL payload leaves the record empty, which is what sends the entry to sourceRow
            // below.
            if (sqlite3_column_type(stmt.get(), 3) != SQLITE_NULL)
                e.record = QJsonDocument::fromJson(columnText(stmt.get(), 3).toUtf8()).object();
            e.createdMs = sqlite3_column_int64(stmt.get(), 4);
            out.push_back(std::move(e));
        }
    }
    for (OutboxEntry& e : out)
        if (e.record.isEmpty())
            e.record = sourceRow(db, e.kind, e.sourceId, what);
    return out;
}

void removeFromOutbox(Database& db, const std::vector<qint64>& ids) {
    // Needed for the bracket step below too: with no ids, the opening bracket itself would be
    // overwritten.
    if (ids.empty())
        return;
    const QString what = QStringLiteral("无法删除已上传记录");
    // The ids as one JSON array: one statement, one commit, however many were acknowledged.
    QByteArray list = "[";
    for (qint64 id : ids)
        list += QByteArray::number(id) + ',';
    // Replaces the last comma: ids 4 and 7 build "[4,7," and end as "[4,7]".
    list.back() = ']';
    const Statement stmt =
        prepareOperation(db, "DELETE FROM station.outbox WHERE id IN (SELECT value FROM json_each(?1))", what);
    sqlite3_bind_text(stmt.get(), 1, list.constData(), int(list.size()), SQLITE_TRANSIENT);
    step(db, stmt.get(), what);
}

void removeFromOutboxThrough(Database& db, qint64 upTo) {
    const QString what = QStringLiteral("无法删除已上传记录");
    const Statement stmt = prepareOperation(db, "DELETE FROM station.outbox WHERE id <= ?1", what);
    sqlite3_bind_int64(stmt.get(), 1, upTo);
    step(db, stmt.get(), what);
}

qint64 outboxFloor(Database& db) {
    const QString what = QStringLiteral("无法读取待上传记录");
    // min over an empty table still yields one row, holding NULL, which coalesce turns into 0; so
    // there is a row to read whatever the step finds.
    const Statement stmt = prepareOperation(db, "SELECT coalesce(min(id), 0) FROM station.outbox", what);
    step(db, stmt.get(), what);
    return sqlite3_column_int64(stmt.get(), 0);
}

qint64 outboxSize(Database& db) {
    const QString what = QStringLiteral("无法读取待上传记录");
    const Statement stmt = prepareOperation(db, "SELECT count(*) FROM station.outbox", what);
    step(db, stmt.get(), what);
    return sqlite3_column_int64(stmt.get(), 0);
}

QString storeInstance(Database& db) {
    const QString what = QStringLiteral("无法读取数据文件标识");
    const Statement stmt = prepareOperation(db, "SELECT value FROM station.meta WHERE key = 'instance'", what);
    return step(db, stmt.get(), what) == SQLITE_ROW ? columnText(stmt.get(), 0) : QString();
}

}  // namespace blend::db
