#pragma once

#include <QJsonObject>
#include <QString>
#include <vector>

namespace blend::db {

class Database;

// The historian link's outbox, station.outbox: one row per record the historian has still to
// confirm as stored, in the order the records were made. A row is added in the same transaction as
// its record, so a record stored is a record sent, whatever happens between (a cut link, a killed
// station, a broker that drops messages); it is removed once the historian has confirmed it. The
// row's id is its position: AUTOINCREMENT, so positions grow without gaps and are never given twice
// in one file.
//
// Kinds: "alarm_event" and "action_log" name a row of that table by source_id (the record is read
// from there when it is sent); "booking" carries its record as JSON text in payload.
struct OutboxEntry {
    qint64 id = 0;
    QString kind;
    qint64 sourceId = 0;
    QJsonObject record;  // the source row's columns by name, or the payload; empty when the row is gone
    qint64 createdMs = 0;
};

// Makes every alarm transition and action log entry stored on this connection add its outbox row,
// inside the statement that stores it (temporary triggers: they live with the connection, so a
// station without the link, or any other program writing the file, adds none). Throws DbError.
void addOutboxTriggers(Database& db);

// Adds a row carrying payload, inside the caller's transaction when one is open. Throws DbError.
qint64 addToOutbox(Database& db, const QString& kind, const QString& payload);

// Up to limit rows after id afterId, oldest first, with their records. Throws DbError.
std::vector<OutboxEntry> outboxAfter(Database& db, qint64 afterId, int limit);

// Removes the rows, in one statement; a row gone already is no fault. Throws DbError.
void removeFromOutbox(Database& db, const std::vector<qint64>& ids);

// Removes every row up to and including position upTo. Throws DbError.
void removeFromOutboxThrough(Database& db, qint64 upTo);

// The lowest position still waiting, or 0 when none waits. Throws DbError.
qint64 outboxFloor(Database& db);

// The rows waiting. Throws DbError.
qint64 outboxSize(Database& db);

// The store file's own random name (station.meta 'instance'), part of every message id; empty in a
// file without one. Throws DbError.
QString storeInstance(Database& db);

}  // namespace blend::db
