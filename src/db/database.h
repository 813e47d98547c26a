#pragma once

#include <QString>
#include <memory>
#include <stdexcept>

struct sqlite3;

namespace blend::db {

// Every failure of the engine or of a binding operation. what() is UTF-8 and carries the engine's
// own message.
class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    QString message() const { return QString::fromUtf8(what()); }
};

// The one connection to DB1.mdb shared by every binding of the station.
class Database {
public:
    // Opens an existing file read-write; never creates one. A missing file, a read-only file or a
    // file that is not a database throws DbError. Sets synchronous=FULL.
    static std::shared_ptr<Database> open(const QString& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const QString& path() const { return path_; }
    sqlite3* handle() const { return db_; }

    // One operator action that writes several rows writes them in one transaction.
    void begin();
    void commit();
    void rollback() noexcept;

    // Runs a statement without results (used by the builder and by tests); throws DbError.
    void exec(const QString& sql);

private:
    Database(QString path, sqlite3* db) : path_(std::move(path)), db_(db) {}
    QString path_;
    sqlite3* db_ = nullptr;
};

// Commits on commit(), rolls back when left without it (an exception on the way).
class Transaction {
public:
    explicit Transaction(Database& db) : db_(db) { db_.begin(); }
    ~Transaction() { if (!done_) db_.rollback(); }
    void commit() { db_.commit(); done_ = true; }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    Database& db_;
    bool done_ = false;
};

}  // namespace blend::db
