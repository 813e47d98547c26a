#pragma once

#include "db/database.h"

#include <sqlite3.h>
#include <QString>
#include <memory>

namespace blend::db {

// The pieces the station file's hand-written statements (alarms, flow minutes, the action log, the
// outbox) share; the DB1.mdb tables go through Binding instead.
using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

// Prepares sql on db's connection; a refusal throws (DbError, DbHeld) with what and the engine's text.
Statement prepare(Database& db, const char* sql, const QString& what);
// The same as an operation of its own: the background check's verdict and the file's watch first
// (Database::awaitCheck, startOperation), as every write wants.
Statement prepareOperation(Database& db, const char* sql, const QString& what);

// One step: SQLITE_ROW or SQLITE_DONE; anything else throws (DbError, DbHeld) with what and the
// engine's text.
int step(Database& db, sqlite3_stmt* stmt, const QString& what);

void bindText(sqlite3_stmt* stmt, int index, const QString& value);
// The column's text; an empty string for NULL.
QString columnText(sqlite3_stmt* stmt, int column);

}  // namespace blend::db
