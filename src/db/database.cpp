#include "db/database.h"

#include <sqlite3.h>

namespace blend::db {

namespace {

constexpr int kBusyTimeoutMs = 5000;

[[noreturn]] void fail(const QString& what, sqlite3* db) {
    const QString engine = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("内存不足");
    throw DbError(QStringLiteral("%1：%2").arg(what, engine).toUtf8().toStdString());
}

}  // namespace

std::shared_ptr<Database> Database::open(const QString& path) {
    sqlite3* raw = nullptr;
    // Never SQLITE_OPEN_CREATE: a missing DB1.mdb is a start-up failure, not an empty database.
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // Owned from here so every failure below closes it.
    std::shared_ptr<Database> db(new Database(path, raw));
    const QString what = QStringLiteral("无法打开数据库 %1").arg(path);
    if (rc != SQLITE_OK)
        fail(what, raw);
    // SQLite falls back to read-only without a word when the file cannot be written; the station
    // would then fail only at its first booking.
    if (sqlite3_db_readonly(raw, "main") != 0)
        throw DbError(QStringLiteral("%1：文件只读，不能写入").arg(what).toUtf8().toStdString());
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    // Opening reads nothing; this is the first read of the file and refuses a non-database.
    sqlite3_stmt* probe = nullptr;
    if (sqlite3_prepare_v2(raw, "SELECT count(*) FROM sqlite_master", -1, &probe, nullptr) != SQLITE_OK)
        fail(what, raw);
    const int step = sqlite3_step(probe);
    sqlite3_finalize(probe);
    if (step != SQLITE_ROW)
        fail(what, raw);
    db->exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
    db->exec(QStringLiteral("PRAGMA synchronous=EXTRA"));
    return db;
}

Database::~Database() {
    // close_v2 tolerates statements a binding has not finalized yet.
    sqlite3_close_v2(db_);
}

void Database::begin() { exec(QStringLiteral("BEGIN IMMEDIATE")); }

void Database::commit() { exec(QStringLiteral("COMMIT")); }

void Database::rollback() noexcept {
    if (!sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Database::exec(const QString& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        const QString engine = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errmsg(db_));
        sqlite3_free(message);
        throw DbError(QStringLiteral("数据库操作失败：%1（%2）").arg(engine, sql).toUtf8().toStdString());
    }
}

}  // namespace blend::db
