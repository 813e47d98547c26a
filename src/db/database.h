#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <sys/types.h>

struct sqlite3;

namespace blend::db {

// Every failure of the engine or of a binding operation. what() is UTF-8 and carries the engine's
// own message.
class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit DbError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// Another program held the lock of DB1.mdb or of the station's own file for longer than the station
// waits, or an operation was started while another one was waiting for it. The operation wrote
// nothing; the same press later retries. message() says so, which file was held, and what the
// operator does about it.
class DbHeld : public DbError {
public:
    using DbError::DbError;
    DbHeld(const QString& message, QStringList files) : DbError(message), files_(std::move(files)) {}
    // The files found held (DB1.mdb, the station's own file, or both); empty when not known.
    const QStringList& files() const { return files_; }

private:
    QStringList files_;
};

// The one connection to DB1.mdb shared by every binding of the station.
//
// A lock held by another program is waited for in short steps, with the event loop running
// meanwhile (timers, serial input and paints; operator input waits), for at most kLockWaitMs;
// then the operation is refused with DbHeld. The connection follows the file at its path: a file
// deleted, moved or replaced meanwhile is noticed at the next operation, which is refused; a later
// operation opens what is then at the path, once that passes the checks of open().
class Database {
public:
    static constexpr int kLockWaitMs = 3000;

    enum class Contents {
        Station,  // the station's file: integrity, every table and field it reads, a wider mode narrowed
        Any,      // any SQLite file (the builder's file under construction)
    };

    enum class Check {
        AtOpen,        // open() returns once the whole file has passed the integrity check
        InBackground,  // the integrity check runs on a thread of its own (see awaitCheck)
    };

    // Opens an existing file read-write; never creates one, and writes nothing to a file that fails
    // a check. A missing file, a read-only file, a file that is not a database, a damaged file or
    // (Station) a missing table or field throws DbError naming the file, the table and the field;
    // a lock held past the wait throws DbHeld. Then sets the rollback journal and synchronous=EXTRA.
    //
    // InBackground (Station only): the integrity check of every page, which grows with the file, runs
    // on its own read-only connection while the caller goes on reading, so a console can show at
    // once. Every write waits for its verdict first and is refused when it failed; a file mode wider
    // than the station's is narrowed only once the check passed. Tables and fields are still checked
    // before open() returns.
    //
    // storePath: the station's own file (blendstation.sqlite), attached as schema "station" on this
    // connection so that one transaction commits rows of both files or of neither. It gets the
    // same journal, synchronous setting, file mode and integrity check as the main file (see
    // station_store.h); open() creates it when missing and brings it to the station's version.
    static std::shared_ptr<Database> open(const QString& path, Contents contents = Contents::Station,
                                          Check check = Check::AtOpen, const QString& storePath = {});
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const QString& path() const { return path_; }
    // Whether the station's own file is attached (schema "station").
    bool hasStore() const { return !storePath_.isEmpty(); }
    // Null between a close and a successful reopen.
    sqlite3* handle() const { return db_; }

    // Every operation calls this before it touches the connection: refuses (DbHeld) an operation
    // started while another waits for the lock, refuses (DbError) the first operation after the file
    // was deleted, moved or replaced, and reopens the file when the connection was closed.
    void startOperation();

    // One operator action that writes several rows writes them in one transaction. A COMMIT that
    // fails rolls back at once and throws; a ROLLBACK that fails closes the connection (which rolls
    // back, or leaves the journal for the next open to) so that the next operation reopens it.
    void begin();
    void commit();
    void rollback() noexcept;

    // Runs a statement without results (used by the builder and by tests); throws DbError.
    void exec(const QString& sql);

    // Waits for an integrity check running in the background, then throws its failure (DbError
    // naming the damage, or DbHeld) as open() would have; returns at once when there is none or it
    // passed. Every write calls it first.
    void awaitCheck();
    // Runs done on this thread once the background check is over (at once when there is none);
    // awaitCheck() then has the verdict without waiting.
    void whenChecked(std::function<void()> done);
    // A background check is still running.
    bool checkRunning() const;

    // Throws for an engine result code: DbHeld for a lock not had in time, else DbError with text.
    [[noreturn]] void fail(int resultCode, const QString& text) const;
    // The refusal of a held lock, worded for the operator's next press, naming the file held (DB1.mdb,
    // the station's own file, or both when another holds each).
    QString heldText() const;

    // A grid's paint reads only what it can read at once: true when the connection is open on the
    // file at the path and no lock wait is under way, so a read needs neither a reopen nor a wait.
    bool readyForQuietRead() const;
    // While one lives, a lock held by another program is not waited for: the statement fails as busy
    // at once, and the paint shows what it has.
    class NoWait {
    public:
        explicit NoWait(Database& db) : db_(db) { ++db_.noWait_; }
        ~NoWait() { --db_.noWait_; }
        NoWait(const NoWait&) = delete;
        NoWait& operator=(const NoWait&) = delete;

    private:
        Database& db_;
    };

    // Prepared statements must be finalized before the connection closes for a reopen; their owners
    // register how to drop them.
    void addStatementOwner(const void* owner, std::function<void()> drop);
    void removeStatementOwner(const void* owner);

private:
    enum class State { Open, Closed, Replaced };

    struct BackgroundCheck;

    Database(QString path, Contents contents);
    void connect(Check check, bool mayCreateStore);
    void checkContents(Check check);
    void startBackgroundCheck();
    void settleBackgroundCheck();
    void narrowFileMode() const;
    void attachStore(bool checkNow, bool mayCreate);
    QString strangeStoreContents(int version) const;
    void closeConnection() noexcept;
    bool fileStillThere() const;
    static int onBusy(void* self, int attempt);
    QStringList heldFiles() const;
    QString heldText(const QStringList& files) const;

    QString path_;
    Contents contents_;
    QString storePath_;          // empty: no store attached
    bool storeChecked_ = false;  // its integrity check ran at open, not in the background
    sqlite3* db_ = nullptr;
    State state_ = State::Closed;
    QString closedBecause_;  // why the connection was closed, for the message of a failed reopen
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool waiting_ = false;
    int noWait_ = 0;
    QElapsedTimer waitingSince_;
    // After a wait that ran out, the rest of the same handler (its re-reads on the way out) does not
    // wait again; the event loop's next round clears it, before the operator can press again.
    bool gaveUp_ = false;
    std::unique_ptr<QObject> context_;
    std::vector<std::pair<const void*, std::function<void()>>> statementOwners_;
    std::unique_ptr<BackgroundCheck> check_;
};

// Commits on commit(), rolls back when left without it (an exception on the way).
class Transaction {
public:
    explicit Transaction(Database& db) : db_(db) { db_.begin(); }
    ~Transaction() {
        if (!done_)
            db_.rollback();
    }
    void commit() {
        db_.commit();
        done_ = true;
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    Database& db_;
    bool done_ = false;
};

}  // namespace blend::db
