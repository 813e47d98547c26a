/*
 * Shared steps for hand-written SQLite statements: prepare, bind, step, read. Errors go through
 * db.fail with the caller's description and SQLite's message.
 */
#include "db/statement.h"

namespace blend::db {

Statement prepare(Database& db, const char* sql, const QString& what) {
    sqlite3_stmt* raw = nullptr;
    if (const int rc = sqlite3_prepare_v2(db.handle(), sql, -1, &raw, nullptr); rc != SQLITE_OK)
        db.fail(rc, QStringLiteral("%1：%2").arg(what, QString::fromUtf8(sqlite3_errmsg(db.handle()))));
    // The deleter finalizes the statement when the owner goes out of scope.
    return Statement(raw, sqlite3_finalize);
}

Statement prepareOperation(Database& db, const char* sql, const QString& what) {
    db.awaitCheck();
    db.startOperation();
    return prepare(db, sql, what);
}

int step(Database& db, sqlite3_stmt* stmt, const QString& what) {
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        db.fail(rc, QStringLiteral("%1：%2").arg(what, QString::fromUtf8(sqlite3_errmsg(db.handle()))));
    return rc;
}

// The UTF-8 copy is local, so SQLITE_TRANSIENT makes SQLite copy it.
void bindText(sqlite3_stmt* stmt, int index, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    sqlite3_bind_text(stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

QString columnText(sqlite3_stmt* stmt, int column) {
    // Text first, then its byte count, which then refers to the UTF-8 form.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)) : QString();
}

}  // namespace blend::db
