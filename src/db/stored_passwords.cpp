/*
 * Finds the values of mm.mima that are not yet in hashed form and overwrites them with their
 * hashes. A first read without a transaction settles the usual case; otherwise the rows are read
 * again inside the transaction, hashed on one thread each and written back by rowid in the order
 * read. The commit comes last, after every row has been updated.
 */
#include "db/stored_passwords.h"

#include "password/password.h"

#include <sqlite3.h>

#include <future>
#include <vector>

namespace blend::db {

namespace {

// The future comes from std::async, so destroying a Plain waits for its thread: leaving
// hashPlainPasswords by an exception still waits for the hashes under way.
struct Plain {
    long long rowid = 0;
    QString stored;
    std::future<QString> hashed;
};

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

QString failure(sqlite3* db) {
    return QStringLiteral("无法把数据表 mm 中的明文密码换成散列形式：%1").arg(QString::fromUtf8(sqlite3_errmsg(db)));
}

std::vector<Plain> plainPasswords(Database& db) {
    std::vector<Plain> plain;
    Statement read;
    int rc =
        sqlite3_prepare_v2(db.handle(), "SELECT rowid, mima FROM mm WHERE mima IS NOT NULL", -1, &read.stmt, nullptr);
    // rc starts as the result of the prepare. If that failed, the loop is skipped and the check
    // after it, which accepts only SQLITE_DONE, reports it.
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(read.stmt);
        if (rc != SQLITE_ROW)
            break;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(read.stmt, 1));
        const QString stored = QString::fromUtf8(text, sqlite3_column_bytes(read.stmt, 1));
        if (!password::isHashedForm(stored))
            plain.push_back({sqlite3_column_int64(read.stmt, 0), stored, {}});
    }
    if (rc != SQLITE_DONE)
        db.fail(rc, failure(db.handle()));
    return plain;
}

}  // namespace

int hashPlainPasswords(Database& db) {
    // Nearly every start finds none: looked for without a transaction, so such a start writes nothing.
    if (plainPasswords(db).empty())
        return 0;
    // Taken before the read, so no other program changes a row between the read and the write.
    Transaction transaction(db);
    std::vector<Plain> plain = plainPasswords(db);
    if (plain.empty())
        return 0;
    for (Plain& p : plain)
        p.hashed = std::async(std::launch::async, [password = p.stored] { return password::encodePassword(password); });

    Statement write;
    int rc = sqlite3_prepare_v2(db.handle(), "UPDATE mm SET mima = ?1 WHERE rowid = ?2", -1, &write.stmt, nullptr);
    if (rc != SQLITE_OK)
        db.fail(rc, failure(db.handle()));
    for (Plain& p : plain) {
        QByteArray hashed;
        try {
            // get rethrows here what the worker threw, so it can be passed on as a DbError.
            hashed = p.hashed.get().toUtf8();
        } catch (const std::exception& e) {
            throw DbError(QStringLiteral("无法计算密码的散列：%1").arg(QString::fromUtf8(e.what())));
        }
        sqlite3_reset(write.stmt);
        sqlite3_bind_text(write.stmt, 1, hashed.constData(), static_cast<int>(hashed.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(write.stmt, 2, p.rowid);
        rc = sqlite3_step(write.stmt);
        if (rc != SQLITE_DONE)
            db.fail(rc, failure(db.handle()));
    }
    transaction.commit();
    return static_cast<int>(plain.size());
}

}  // namespace blend::db
