#include "db/database.h"

#include "db/record_source.h"
#include "db/regular_file.h"
#include "db/station_store.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace blend::db {

namespace {

// Short enough that the meter poll (500 ms) and the clock keep their period while the station waits.
constexpr int kWaitStepMs = 20;
// Readable and writable by the station's account and group only; SQLite gives the journal the same.
constexpr mode_t kFileMode = 0660;

[[noreturn]] void throwError(const QString& text) {
    throw DbError(text);
}

bool isBusy(int resultCode) {
    return (resultCode & 0xff) == SQLITE_BUSY;
}

// What the station's own connection refuses beside the action log's triggers, which no trigger
// can: dropping or renaming the log, dropping its triggers, dropping the file's meta (which says
// since when the station logs).
int guardActionLog(void*, int action, const char* first, const char* second, const char*, const char*) {
    const auto is = [](const char* name, const char* what) { return name && std::strcmp(name, what) == 0; };
    const auto guarded = [&](const char* table) { return is(table, "action_log") || is(table, "meta"); };
    switch (action) {
        case SQLITE_DROP_TABLE:
            return guarded(first) ? SQLITE_DENY : SQLITE_OK;
        case SQLITE_DROP_TRIGGER:
            return is(second, "action_log") && first && std::strncmp(first, "action_log_", 11) == 0 ? SQLITE_DENY
                                                                                                    : SQLITE_OK;
        case SQLITE_ALTER_TABLE:
            return guarded(second) ? SQLITE_DENY : SQLITE_OK;
        default:
            return SQLITE_OK;
    }
}

QString engineText(sqlite3* db) {
    if (db && sqlite3_errcode(db) == SQLITE_AUTH)
        return QStringLiteral("操作记录只能添加，不能删除或改动它的表和触发器");
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("内存不足");
}

void tellStandardError(const QString& text) {
    const QByteArray utf8 = (text + u'\n').toUtf8();
    std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stderr);
    std::fflush(stderr);
}

// One step of a lock wait. On the UI thread the event loop runs meanwhile, so timers, serial input and
// paints go on; operator input stays queued until the wait is over.
void waitAStep(int ms = kWaitStepMs) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

bool inDeleteJournalMode(sqlite3* db) {
    Statement mode;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &mode.stmt, nullptr) != SQLITE_OK ||
        sqlite3_step(mode.stmt) != SQLITE_ROW)
        return false;
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(mode.stmt, 0)))
               .compare(u"delete", Qt::CaseInsensitive) == 0;
}

QString restoreText(const QString& path) {
    return QStringLiteral("\n请用工厂的备份恢复 %1；文件没有被改动。").arg(QFileInfo(path).fileName());
}

// What PRAGMA quick_check reports: "ok" alone for a sound file; the engine's text last when the
// check could not finish. rc is the last result code (SQLITE_DONE when it finished).
QStringList quickCheck(sqlite3* db, int& rc, const char* pragma = "PRAGMA quick_check") {
    Statement check;
    rc = sqlite3_prepare_v2(db, pragma, -1, &check.stmt, nullptr);
    QStringList problems;
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(check.stmt);
        if (rc == SQLITE_ROW)
            problems << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(check.stmt, 0)));
    }
    if (rc != SQLITE_DONE)
        problems << engineText(db);
    return problems;
}

QString damageText(const QString& path, QStringList problems) {
    while (problems.size() > 3)
        problems.removeLast();
    return QStringLiteral("数据库 %1 已损坏（%2）。%3")
        .arg(path, problems.join(QStringLiteral("；")), restoreText(path));
}

// The station's own file holds no booking: moved aside, it is made anew (empty) at the next start.
QString storeRestoreText(const QString& path) {
    return QStringLiteral("\n请用备份恢复 %1，或把它移走（操作站启动时会建一个新的空文件）；文件没有被改动。")
        .arg(QFileInfo(path).fileName());
}

QString storeDamageText(const QString& path, QStringList problems) {
    while (problems.size() > 3)
        problems.removeLast();
    return QStringLiteral("操作站数据文件 %1 已损坏（%2）。%3")
        .arg(path, problems.join(QStringLiteral("；")), storeRestoreText(path));
}

// Narrows a mode wider than the station's, told on stderr. Through a descriptor of the file itself:
// never a link's target or a device, and (when known) only the file that passed the checks.
void narrowMode(const QString& path, dev_t device = 0, ino_t inode = 0) {
    QString why;
    const int fd = openRegularFile(path, O_RDONLY, 0, why);
    if (fd < 0) {
        tellStandardError(QStringLiteral("%1 的权限无法检查：%2").arg(path, why));
        return;
    }
    struct stat st;
    const bool same = ::fstat(fd, &st) == 0 && (device == 0 || (st.st_dev == device && st.st_ino == inode));
    if (!same || (st.st_mode & 07777 & ~kFileMode) == 0) {
        ::close(fd);
        return;
    }
    const mode_t narrowed = st.st_mode & kFileMode;
    const auto octal = [](mode_t m) { return QStringLiteral("%1").arg(m & 07777, 4, 8, QLatin1Char('0')); };
    if (::fchmod(fd, narrowed) == 0)
        tellStandardError(QStringLiteral("%1 的权限原为 %2，其他用户也能读写；已改为 %3（只许本账户和本组读写）。")
                              .arg(path, octal(st.st_mode), octal(narrowed)));
    else
        tellStandardError(
            QStringLiteral("%1 的权限为 %2，其他用户也能读写，但无法改为 %3：%4")
                .arg(path, octal(st.st_mode), octal(narrowed), QString::fromLocal8Bit(std::strerror(errno))));
    ::close(fd);
}

// Another database in the station file's place: never adopted, never changed.
QString foreignStoreText(const QString& path, const QString& why) {
    return QStringLiteral("%1 不是操作站数据文件（%2），可能是另一个数据库（例如 DB1.mdb 的副本）。%3")
        .arg(path, why, storeRestoreText(path));
}

// A file the station does not open at all, named with what it is.
QString notOpenedText(const QString& what, const QString& kind) {
    return QStringLiteral("%1：它%2。操作站只打开普通文件，不跟随链接；请换上真正的文件（例如备份），什么也没有改动。")
        .arg(what, kind);
}

// The file, and the engine's files beside it, which it opens by name as well: a link there would have
// the journal written into its target.
void refuseAnythingButRegularFiles(const QString& what, const QString& path) {
    if (const QString kind = notRegularFile(path); !kind.isEmpty())
        throwError(notOpenedText(what, kind));
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const QString beside = path + QLatin1String(suffix);
        if (const QString kind = notRegularFile(beside); !kind.isEmpty())
            throwError(notOpenedText(QStringLiteral("%1：日志文件 %2").arg(what, beside), kind));
    }
}

}  // namespace

// The integrity check on a thread of its own, with its own read-only connection: a reader beside the
// station's connection, so neither waits for the other until the station writes.
struct Database::BackgroundCheck {
    std::thread thread;
    std::atomic<bool> over{false};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    sqlite3* connection = nullptr;  // while the check runs, for the interrupt of a close
    // The verdict, written by the thread before `over`, read on the owning thread after it.
    bool held = false;
    QString heldPath;  // the file that was held
    QString failure;
    // On the owning thread.
    bool settled = false;
    std::vector<std::function<void()>> waiting;
    std::unique_ptr<QObject> notice;  // where the thread posts that it is over

    static int onBusy(void* self, int attempt) {
        auto* check = static_cast<BackgroundCheck*>(self);
        if (check->stop || attempt * kWaitStepMs >= kLockWaitMs)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
        return 1;
    }

    void run(const QString& path, const QString& storePath) {
        checkFile(path, false);
        if (!held && failure.isEmpty() && !storePath.isEmpty())
            checkFile(storePath, true);
        over = true;
    }

    void checkFile(const QString& path, bool store) {
        sqlite3* raw = nullptr;
        int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
        QStringList problems;
        if (rc == SQLITE_OK) {
            sqlite3_busy_handler(raw, &BackgroundCheck::onBusy, this);
            {
                const std::lock_guard lock(mutex);
                connection = raw;
            }
            if (!stop)
                problems = quickCheck(raw, rc);
            const std::lock_guard lock(mutex);
            connection = nullptr;
        } else {
            problems << engineText(raw);
        }
        sqlite3_close_v2(raw);
        held = isBusy(rc);
        if (held)
            heldPath = path;
        if (!held && problems != QStringList{QStringLiteral("ok")})
            failure = store ? storeDamageText(path, problems) : damageText(path, problems);
    }
};

Database::Database(QString path, Contents contents) : path_(std::move(path)), contents_(contents) {}

std::shared_ptr<Database> Database::open(const QString& path, Contents contents, Check check,
                                         const QString& storePath) {
    // The engine's memory statistics take one global mutex at every allocation, which made the
    // background check and the start's own reads wait for each other. Only possible before the
    // engine's first use in the process; refused quietly after it.
    static const bool noMemoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)noMemoryStatistics;
    guardEngineOpens();
    std::shared_ptr<Database> db(new Database(path, contents));
    db->storePath_ = storePath;
    db->connect(contents == Contents::Station ? check : Check::AtOpen, true);
    return db;
}

Database::~Database() {
    if (check_ && check_->thread.joinable()) {
        check_->stop = true;
        {
            const std::lock_guard lock(check_->mutex);
            if (check_->connection)
                sqlite3_interrupt(check_->connection);
        }
        check_->thread.join();
    }
    closeConnection();
}

void Database::startBackgroundCheck() {
    check_ = std::make_unique<BackgroundCheck>();
    check_->notice = std::make_unique<QObject>();
    BackgroundCheck* check = check_.get();
    QObject* notice = check->notice.get();
    check->thread =
        std::thread([this, check, notice, path = path_, storePath = storeChecked_ ? QString() : storePath_] {
            check->run(path, storePath);
            QMetaObject::invokeMethod(
                notice, [this] { settleBackgroundCheck(); }, Qt::QueuedConnection);
        });
}

void Database::settleBackgroundCheck() {
    if (!check_ || check_->settled || !check_->over)
        return;
    check_->thread.join();
    check_->settled = true;
    if (!check_->held && check_->failure.isEmpty()) {
        narrowFileMode();
        if (!storePath_.isEmpty())
            narrowMode(storePath_);
    }
    const auto waiting = std::exchange(check_->waiting, {});
    for (const auto& done : waiting)
        done();
}

void Database::awaitCheck() {
    if (!check_)
        return;
    if (!check_->over) {
        // As in a lock wait: the poll, the clock and paints go on, and nothing delivered meanwhile
        // uses this connection.
        waiting_ = true;
        while (!check_->over)
            waitAStep(1);
        waiting_ = false;
    }
    settleBackgroundCheck();
    if (check_->held)
        throw DbHeld(heldText({check_->heldPath}), {check_->heldPath});
    if (!check_->failure.isEmpty())
        throwError(check_->failure);
}

bool Database::checkRunning() const {
    return check_ && !check_->over;
}

void Database::whenChecked(std::function<void()> done) {
    if (!check_ || check_->settled) {
        done();
        return;
    }
    check_->waiting.push_back(std::move(done));
}

QString Database::heldText() const {
    return heldText(heldFiles());
}

QString Database::heldText(const QStringList& files) const {
    QStringList names;
    for (const QString& file : files)
        names << QFileInfo(file).fileName();
    return QStringLiteral(
               "数据库 %1 正被其他程序占用（等了%2秒仍未让出），本次操作没有执行，什么也没有写入。\n"
               "请关闭打开 %3 的程序，然后再按一次。")
        .arg(files.join(QStringLiteral("、")))
        .arg(kLockWaitMs / 1000)
        .arg(names.join(QStringLiteral("、")));
}

// The engine's busy handler does not say which of the connection's files it waits for. Whoever else
// holds a lock on a file shows in the kernel's table of locks: another process under its own id, and
// another connection of this process (the trend's reader, the background check) under this one's id
// on a file this connection has no transaction on. Failing that, the one file this connection is
// writing is the one whose lock it waits for; else DB1.mdb.
QStringList Database::heldFiles() const {
    struct File {
        const QString& path;
        const char* schema;
        QByteArray key;  // as the table of locks names it: major:minor:inode, the device in hex
    };
    std::vector<File> files{{path_, "main", {}}};
    if (!storePath_.isEmpty())
        files.push_back({storePath_, kStoreSchema, {}});
    for (File& f : files) {
        struct stat st;
        if (::stat(QFile::encodeName(f.path).constData(), &st) == 0)
            f.key = QStringLiteral("%1:%2:%3")
                        .arg(major(st.st_dev), 2, 16, QLatin1Char('0'))
                        .arg(minor(st.st_dev), 2, 16, QLatin1Char('0'))
                        .arg(st.st_ino)
                        .toLatin1();
    }
    const auto transaction = [this](const File& f) { return db_ ? sqlite3_txn_state(db_, f.schema) : SQLITE_TXN_NONE; };
    QStringList byOthers;
    QStringList byThisProcess;
    {
        // "1: POSIX  ADVISORY  READ 7350 fe:00:10954621 1073741826 1073742335"; a waiter has "->" after
        // the number and holds nothing yet.
        std::ifstream table("/proc/locks");
        const QByteArray self = QByteArray::number(::getpid());
        std::string line;
        while (std::getline(table, line)) {
            const QList<QByteArray> fields = QByteArray::fromStdString(line).simplified().split(' ');
            if (fields.size() < 6 || fields[1] == "->")
                continue;
            for (const File& f : files) {
                if (f.key.isEmpty() || fields[5] != f.key)
                    continue;
                if (fields[4] != self && !byOthers.contains(f.path))
                    byOthers << f.path;
                else if (fields[4] == self && transaction(f) == SQLITE_TXN_NONE && !byThisProcess.contains(f.path))
                    byThisProcess << f.path;
            }
        }
    }
    if (!byOthers.isEmpty())
        return byOthers;
    if (!byThisProcess.isEmpty())
        return byThisProcess;
    QStringList writing;
    for (const File& f : files)
        if (transaction(f) == SQLITE_TXN_WRITE)
            writing << f.path;
    return writing.size() == 1 ? writing : QStringList{path_};
}

void Database::fail(int resultCode, const QString& text) const {
    if (isBusy(resultCode)) {
        const QStringList files = heldFiles();
        throw DbHeld(heldText(files), files);
    }
    throwError(text);
}

void Database::connect(Check check, bool mayCreateStore) {
    const QString what = QStringLiteral("无法打开数据库 %1").arg(path_);
    refuseAnythingButRegularFiles(what, path_);
    sqlite3* raw = nullptr;
    // Never SQLITE_OPEN_CREATE: a missing DB1.mdb is a failure, not an empty database.
    const int rc = sqlite3_open_v2(path_.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    db_ = raw;
    try {
        if (rc != SQLITE_OK)
            throwError(QStringLiteral("%1：%2").arg(what, engineText(raw)));
        // A double-quoted name that is no column would otherwise read as a text of that name: a
        // missing field would show its own name instead of failing.
        sqlite3_db_config(raw, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
        sqlite3_db_config(raw, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
        sqlite3_set_authorizer(raw, guardActionLog, nullptr);
        // SQLite falls back to read-only without a word when the file cannot be written; the station
        // would then fail only at its first booking.
        if (sqlite3_db_readonly(raw, "main") != 0)
            throwError(QStringLiteral("%1：文件只读，不能写入").arg(what));
        sqlite3_busy_handler(raw, &Database::onBusy, this);
        // Opening reads nothing; this is the first read of the file and refuses a non-database.
        {
            Statement probe;
            int step = sqlite3_prepare_v2(raw, "SELECT count(*) FROM sqlite_master", -1, &probe.stmt, nullptr);
            if (step == SQLITE_OK)
                step = sqlite3_step(probe.stmt);
            if (step != SQLITE_ROW) {
                const int code = sqlite3_errcode(raw);
                if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
                    throwError(QStringLiteral(
                                   "数据库 %1 已损坏或不是数据库文件（%2）。\n请用工厂的备份恢复 %3；文件没有被改动。")
                                   .arg(path_, engineText(raw), QFileInfo(path_).fileName()));
                fail(code, QStringLiteral("%1：%2").arg(what, engineText(raw)));
            }
        }
        struct stat st;
        if (::lstat(QFile::encodeName(path_).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            throwError(QStringLiteral("%1：打开后文件不见了").arg(what));
        device_ = st.st_dev;
        inode_ = st.st_ino;
        if (contents_ == Contents::Station) {
            // A file in another journal mode is changed below: that write waits for the check.
            if (check == Check::InBackground && !inDeleteJournalMode(raw))
                check = Check::AtOpen;
            checkContents(check);
            if (check == Check::AtOpen)
                narrowFileMode();
        }
        // Committed bookings survive a power cut; the plain rollback journal keeps the file usable by
        // the plant's own tools (no -wal or -shm files beside it).
        {
            Statement mode;
            if (sqlite3_prepare_v2(raw, "PRAGMA journal_mode=DELETE", -1, &mode.stmt, nullptr) != SQLITE_OK ||
                sqlite3_step(mode.stmt) != SQLITE_ROW)
                fail(sqlite3_errcode(raw), QStringLiteral("%1：%2").arg(what, engineText(raw)));
            const QString journal = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(mode.stmt, 0)));
            if (journal.compare(u"delete", Qt::CaseInsensitive) != 0)
                throwError(QStringLiteral("%1：不能改为回滚日志方式（现为 %2）").arg(what, journal));
        }
        if (sqlite3_exec(raw, "PRAGMA synchronous=EXTRA", nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(sqlite3_errcode(raw), QStringLiteral("%1：%2").arg(what, engineText(raw)));
        if (!storePath_.isEmpty())
            attachStore(check == Check::AtOpen || contents_ != Contents::Station, mayCreateStore);
    } catch (...) {
        closeConnection();
        throw;
    }
    state_ = State::Open;
    if (check == Check::InBackground && contents_ == Contents::Station)
        startBackgroundCheck();
}

void Database::checkContents(Check check) {
    const QString restore = restoreText(path_);
    if (check == Check::AtOpen) {
        int rc = SQLITE_OK;
        const QStringList problems = quickCheck(db_, rc);
        if (isBusy(rc))
            fail(rc, QString());
        if (problems != QStringList{QStringLiteral("ok")})
            throwError(damageText(path_, problems));
    }
    for (const QString& table : tableNames()) {
        Statement info;
        QStringList present;
        int rc = sqlite3_prepare_v2(db_, "SELECT name FROM pragma_table_info(?1)", -1, &info.stmt, nullptr);
        if (rc == SQLITE_OK) {
            const QByteArray name = table.toUtf8();
            sqlite3_bind_text(info.stmt, 1, name.constData(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
            while ((rc = sqlite3_step(info.stmt)) == SQLITE_ROW)
                present << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(info.stmt, 0)));
        }
        if (rc != SQLITE_DONE)
            fail(rc, QStringLiteral("无法检查数据库 %1 的数据表 %2：%3").arg(path_, table, engineText(db_)));
        if (present.isEmpty())
            throwError(QStringLiteral("数据库 %1 缺少数据表 %2。%3").arg(path_, table, restore));
        for (const QString& field : fieldNames(table))
            if (!present.contains(field, Qt::CaseInsensitive))
                throwError(QStringLiteral("数据库 %1 的数据表 %2 缺少字段 %3。%4").arg(path_, table, field, restore));
    }
}

void Database::narrowFileMode() const {
    narrowMode(path_, device_, inode_);
}

void Database::attachStore(bool checkNow, bool mayCreate) {
    const QString& store = storePath_;
    const QString what = QStringLiteral("无法打开操作站数据文件 %1").arg(store);
    const QByteArray name = QFile::encodeName(store);
    refuseAnythingButRegularFiles(what, store);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0) {
        // Only a start makes it: one gone while the station runs is a fault to tell, not to paper over.
        if (errno != ENOENT || !mayCreate)
            throwError(QStringLiteral("%1：%2").arg(what, QString::fromLocal8Bit(std::strerror(errno))));
        // Empty is a database of version 0; the steps below bring it up. The station's mode, whatever
        // the umask.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
        if (fd < 0 || ::fchmod(fd, kFileMode) != 0) {
            const QString err = QString::fromLocal8Bit(std::strerror(errno));
            if (fd >= 0)
                ::close(fd);
            throwError(QStringLiteral("不能建立操作站数据文件 %1：%2").arg(store, err));
        }
        ::close(fd);
        tellStandardError(QStringLiteral("已建立操作站数据文件 %1。").arg(store));
        checkNow = true;
    }
    const auto engineFailure = [&] {
        const int code = sqlite3_errcode(db_);
        if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
            throwError(QStringLiteral("操作站数据文件 %1 已损坏或不是数据库文件（%2）。%3")
                           .arg(store, engineText(db_), storeRestoreText(store)));
        fail(code, QStringLiteral("%1：%2").arg(what, engineText(db_)));
    };
    const auto single = [&](const char* sql) {
        Statement stmt;
        if (sqlite3_prepare_v2(db_, sql, -1, &stmt.stmt, nullptr) != SQLITE_OK || sqlite3_step(stmt.stmt) != SQLITE_ROW)
            engineFailure();
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt.stmt, 0)));
    };
    {
        Statement attach;
        const QByteArray utf8 = store.toUtf8();
        if (sqlite3_prepare_v2(db_, "ATTACH DATABASE ?1 AS station", -1, &attach.stmt, nullptr) != SQLITE_OK)
            engineFailure();
        sqlite3_bind_text(attach.stmt, 1, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(attach.stmt) != SQLITE_DONE)
            engineFailure();
    }
    if (sqlite3_db_readonly(db_, kStoreSchema) != 0)
        throwError(QStringLiteral("%1：文件只读，不能写入").arg(what));
    // The first read: refuses a file that is no database.
    single("SELECT count(*) FROM station.sqlite_master");
    const int version = single("PRAGMA station.user_version").toInt();
    if (version > storeVersion())
        throwError(QStringLiteral("操作站数据文件 %1 的版本为 %2，本程序只认识到版本 %3（它由较新的操作站程序写过）。\n"
                                  "请安装较新的操作站程序，或用与本程序相符的备份恢复 %4；文件没有被改动。")
                       .arg(store)
                       .arg(version)
                       .arg(storeVersion())
                       .arg(QFileInfo(store).fileName()));
    const qint64 applicationId = single("PRAGMA station.application_id").toLongLong();
    if (applicationId != 0 && applicationId != kStoreApplicationId)
        throwError(
            foreignStoreText(store, QStringLiteral("应用标识为 0x%1").arg(applicationId, 8, 16, QLatin1Char('0'))));
    // Made by an earlier version (or just created empty): recognised below, then stamped.
    const bool unstamped = applicationId == 0;
    // A file about to be changed is checked first, as DB1.mdb is before its first write; one
    // already at the station's version waits for the background check when there is one.
    if (checkNow || version < storeVersion() || unstamped) {
        int rc = SQLITE_OK;
        const QStringList problems = quickCheck(db_, rc, "PRAGMA station.quick_check");
        if (isBusy(rc))
            fail(rc, QString());
        if (problems != QStringList{QStringLiteral("ok")})
            throwError(storeDamageText(store, problems));
        if (unstamped) {
            const QString foreign = strangeStoreContents(version);
            if (!foreign.isEmpty())
                throwError(foreignStoreText(store, foreign));
        }
        narrowMode(store);
        storeChecked_ = true;
    }
    // The same journal and sync as DB1.mdb: a transaction over both commits through a super journal
    // only when neither file is in WAL mode and sync is on.
    const QString journal = single("PRAGMA station.journal_mode=DELETE");
    if (journal.compare(u"delete", Qt::CaseInsensitive) != 0)
        throwError(QStringLiteral("%1：不能改为回滚日志方式（现为 %2）").arg(what, journal));
    if (sqlite3_exec(db_, "PRAGMA station.synchronous=EXTRA", nullptr, nullptr, nullptr) != SQLITE_OK)
        engineFailure();
    for (int step = version; step < storeVersion(); ++step) {
        // Only the station's file takes part: DB1.mdb is not locked for it.
        QString sql = QStringLiteral("BEGIN;");
        for (const QString& statement : storeSteps()[static_cast<std::size_t>(step)])
            sql += statement + u';';
        sql += QStringLiteral("PRAGMA station.user_version=%1;COMMIT;").arg(step + 1);
        char* message = nullptr;
        const int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            const QString engine = message && rc != SQLITE_AUTH ? QString::fromUtf8(message) : engineText(db_);
            sqlite3_free(message);
            if (!sqlite3_get_autocommit(db_))
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            fail(rc, QStringLiteral("操作站数据文件 %1 不能从版本 %2 升级到 %3：%4；文件仍为版本 %2。")
                         .arg(store)
                         .arg(step)
                         .arg(step + 1)
                         .arg(engine));
        }
    }
    if (unstamped &&
        sqlite3_exec(db_,
                     QStringLiteral("PRAGMA station.application_id=%1").arg(kStoreApplicationId).toUtf8().constData(),
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        engineFailure();
}

// What makes an unstamped file not the station's own, empty when it is: a file of version 0 holds
// nothing yet (the station just made it); one of an earlier version holds the table meta with its
// row 'created' and only tables the station's steps make.
QString Database::strangeStoreContents(int version) const {
    QStringList tables;
    {
        Statement list;
        if (sqlite3_prepare_v2(
                db_,
                "SELECT name FROM station.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                "ESCAPE '\\' ORDER BY rowid",
                -1, &list.stmt, nullptr) != SQLITE_OK)
            return engineText(db_);
        while (sqlite3_step(list.stmt) == SQLITE_ROW)
            tables << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(list.stmt, 0)));
    }
    if (version == 0 && tables.isEmpty())
        return {};
    QStringList strange;
    for (const QString& table : tables)
        if (!storeTableNames().contains(table))
            strange << table;
    if (!strange.isEmpty()) {
        while (strange.size() > 3)
            strange.removeLast();
        return QStringLiteral("含有数据表 %1").arg(strange.join(QStringLiteral("、")));
    }
    bool created = false;
    if (tables.contains(QStringLiteral("meta"))) {
        Statement meta;
        created = sqlite3_prepare_v2(db_, "SELECT 1 FROM station.meta WHERE key = 'created'", -1, &meta.stmt,
                                     nullptr) == SQLITE_OK &&
                  sqlite3_step(meta.stmt) == SQLITE_ROW;
    }
    if (version == 0 || !created)
        return QStringLiteral("没有操作站数据文件的标记");
    return {};
}

void Database::closeConnection() noexcept {
    // A binding's statement left unfinalized would keep the old connection, its file and its locks.
    for (auto& owner : statementOwners_)
        owner.second();
    if (db_)
        sqlite3_close_v2(db_);  // rolls back an open transaction
    db_ = nullptr;
    if (state_ == State::Open)
        state_ = State::Closed;
}

bool Database::fileStillThere() const {
    struct stat st;
    return ::lstat(QFile::encodeName(path_).constData(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

void Database::startOperation() {
    // Nothing delivered during a lock wait may use the connection the wait is on.
    if (waiting_) {
        const QStringList files = heldFiles();
        throw DbHeld(heldText(files), files);
    }
    if (state_ == State::Open) {
        if (fileStillThere())
            return;
        state_ = State::Replaced;
        closedBecause_ = QStringLiteral("在运行中被删除、移动或替换");
        // A transaction under way rolls back first; the connection closes at the next operation.
        if (sqlite3_get_autocommit(db_))
            closeConnection();
        throwError(
            QStringLiteral("数据库 %1 %2，本次操作没有执行。\n请把能用的 %3 放回原处（例如工厂的备份），然后再按一次，"
                           "操作站会重新打开它。")
                .arg(path_, closedBecause_, QFileInfo(path_).fileName()));
    }
    if (db_ && !sqlite3_get_autocommit(db_))
        throwError(QStringLiteral("数据库 %1 %2，本次操作没有执行。").arg(path_, closedBecause_));
    closeConnection();
    try {
        connect(Check::AtOpen, false);
    } catch (const DbHeld&) {
        throw;
    } catch (const DbError& e) {
        throwError(QStringLiteral("数据库 %1 %2，现在不能重新打开：%3").arg(path_, closedBecause_, e.message()));
    }
    tellStandardError(QStringLiteral("已重新打开数据库 %1（它%2）。").arg(path_, closedBecause_));
}

bool Database::readyForQuietRead() const {
    return state_ == State::Open && db_ && !waiting_ && fileStillThere();
}

int Database::onBusy(void* self, int attempt) {
    auto* db = static_cast<Database*>(self);
    if (db->gaveUp_ || db->noWait_ > 0)
        return 0;
    if (attempt == 0)
        db->waitingSince_.start();
    if (db->waitingSince_.elapsed() >= kLockWaitMs) {
        if (QCoreApplication::instance()) {
            db->gaveUp_ = true;
            if (!db->context_)
                db->context_ = std::make_unique<QObject>();
            QTimer::singleShot(0, db->context_.get(), [db] { db->gaveUp_ = false; });
        }
        return 0;
    }
    db->waiting_ = true;
    waitAStep();
    db->waiting_ = false;
    return 1;
}

void Database::begin() {
    awaitCheck();
    startOperation();
    if (storePath_.isEmpty()) {
        const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            fail(rc, QStringLiteral("数据库操作失败：%1（BEGIN IMMEDIATE）").arg(engineText(db_)));
        return;
    }
    // BEGIN IMMEDIATE would open a write transaction on every attached file, and a commit over two
    // files goes through a super journal even when one of them holds no change. DB1.mdb's write lock
    // alone, taken at once as before (a statement that writes nothing), keeps a transaction that
    // writes only DB1.mdb committing exactly as without the station's file; a write to it joins later.
    const QByteArray lockMain = QStringLiteral("BEGIN; DELETE FROM main.%1 WHERE 0").arg(tableNames().front()).toUtf8();
    const int rc = sqlite3_exec(db_, lockMain.constData(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const QString engine = engineText(db_);
        if (!sqlite3_get_autocommit(db_))
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        fail(rc, QStringLiteral("数据库操作失败：%1（BEGIN）").arg(engine));
    }
}

void Database::commit() {
    // A file replaced under the transaction never gets it: it would go into a file no one reads.
    startOperation();
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        return;
    const QString committing = engineText(db_);
    // A COMMIT refused (a lock not had, a disk error) may leave the transaction open: end it now.
    if (!sqlite3_get_autocommit(db_) && sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const QString rollingBack = engineText(db_);
        closedBecause_ = QStringLiteral("撤销失败后连接已关闭");
        closeConnection();
        throwError(QStringLiteral("保存失败（%1），撤销也失败（%2）。数据库连接已关闭，下一次操作时重新打开。")
                       .arg(committing, rollingBack));
    }
    fail(rc, QStringLiteral("保存失败，什么也没有写入：%1").arg(committing));
}

void Database::rollback() noexcept {
    if (!db_ || sqlite3_get_autocommit(db_))
        return;
    if (sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK)
        return;
    // The connection is in doubt. Closing it rolls back, or leaves the journal for the next open to
    // roll back; the next operation reopens the file.
    tellStandardError(
        QStringLiteral("数据库 %1 撤销失败：%2；连接已关闭，下一次操作时重新打开。").arg(path_, engineText(db_)));
    if (state_ == State::Open)
        closedBecause_ = QStringLiteral("撤销失败后连接已关闭");
    closeConnection();
}

void Database::exec(const QString& sql) {
    awaitCheck();
    startOperation();
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString engine = message && rc != SQLITE_AUTH ? QString::fromUtf8(message) : engineText(db_);
        sqlite3_free(message);
        fail(rc, QStringLiteral("数据库操作失败：%1（%2）").arg(engine, sql));
    }
}

void Database::addStatementOwner(const void* owner, std::function<void()> drop) {
    removeStatementOwner(owner);
    statementOwners_.emplace_back(owner, std::move(drop));
}

void Database::removeStatementOwner(const void* owner) {
    std::erase_if(statementOwners_, [owner](const auto& o) { return o.first == owner; });
}

}  // namespace blend::db
