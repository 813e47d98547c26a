/*
 * Creates a station database file so that it appears at its path either complete or not at all.
 * createStationDatabase hashes the passwords and passes a fill function to buildStationDatabase,
 * which creates the tables, runs the fill in the same transaction, syncs the temporary file and
 * moves it into place. Failures surface as exceptions, and the temporary file is removed on the
 * way out.
 */
#include "db/schema.h"

#include "db/database.h"
#include "password/password.h"

#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <vector>

namespace blend::db {

namespace {

// Value fields of canshu, cunchu and cunchu2 have no declared type: the station writes "1.0" there
// as text and reads it back exactly so; numbers written there stay numbers.
const char* const kSchema[] = {
    "CREATE TABLE canshu (xuhao INTEGER, sheding, Pzhi, Izhi, bizhi, zongliang)",
    "CREATE TABLE mm (yonghu TEXT, mima TEXT)",
    "CREATE TABLE cunchu (yihao, erhao, sanhao, sihao)",
    "CREATE TABLE cunchu2 (yihaoL, erhaoL, sanhaoL, sihaoL)",
    "CREATE TABLE banchan1 (riqi TEXT, ybyi REAL, yber REAL, ybsan REAL, ybsi REAL)",
    "CREATE TABLE banchan2 (riqi TEXT, ebyi REAL, eber REAL, ebsan REAL, ebsi REAL)",
    "CREATE TABLE banchan3 (riqi TEXT, sbyi REAL, sber REAL, sbsan REAL, sbsi REAL)",
    "CREATE TABLE yuebao (riqi TEXT, yihao REAL, erhao REAL, sanhao REAL, sihao REAL)",
    // Day and month queries over decades of bookings.
    "CREATE INDEX banchan1_riqi ON banchan1 (riqi)",
    "CREATE INDEX banchan2_riqi ON banchan2 (riqi)",
    "CREATE INDEX banchan3_riqi ON banchan3 (riqi)",
    "CREATE INDEX yuebao_riqi ON yuebao (riqi)",
};
// cunchu and cunchu2 start with one row of zeros each.
const char* const kStartRows[] = {
    "INSERT INTO cunchu VALUES (0, 0, 0, 0)",
    "INSERT INTO cunchu2 VALUES (0, 0, 0, 0)",
};

[[noreturn]] void fail(const QString& text) {
    throw DbError(text);
}

// Reads errno, so call it before any other call that may change it.
QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Binds every value as text and leaves the stored type to the column: "1" in canshu's INTEGER
// column xuhao becomes the number 1, while "1.0" in the untyped sheding stays text.
void insert(Database& db, const char* sql, const std::vector<QString>& values) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt, nullptr) != SQLITE_OK)
        fail(QStringLiteral("建立数据库失败：%1").arg(QString::fromUtf8(sqlite3_errmsg(db.handle()))));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const QByteArray utf8 = values[i].toUtf8();
        // utf8 dies at the end of each pass, before the step runs, so SQLite must take its own
        // copy. Parameters count from 1, hence i + 1.
        sqlite3_bind_text(stmt, static_cast<int>(i + 1), utf8.constData(), static_cast<int>(utf8.size()),
                          SQLITE_TRANSIENT);
    }
    const int rc = sqlite3_step(stmt);
    // Finalized before the result is looked at, so the throw below leaks no statement.
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("建立数据库失败：%1").arg(QString::fromUtf8(sqlite3_errmsg(db.handle()))));
}

// lstat doesn't follow links, so a dangling symbolic link counts as something. So does any error
// but ENOENT: a path that can't be examined is treated as occupied.
bool somethingAt(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 || errno != ENOENT;
}

void fsyncPath(const QByteArray& path, int flags) {
    const int fd = ::open(path.constData(), flags | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        // Taken before close, which could overwrite errno.
        const QString err = systemError();
        if (fd >= 0)
            ::close(fd);
        fail(QStringLiteral("写入 %1 失败：%2").arg(QString::fromLocal8Bit(path), err));
    }
    ::close(fd);
}

// Moves the finished file into place, never over something that appeared there meanwhile.
void moveNoReplace(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    if (errno == EINVAL || errno == ENOSYS) {  // file system without RENAME_NOREPLACE
        // link also refuses an existing target, so the no-overwrite rule holds here too. If it
        // fails, errno is now link's, and the checks below report that.
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return;
        }
    }
    if (errno == EEXIST)
        fail(QStringLiteral("%1 已存在，不覆盖").arg(QString::fromLocal8Bit(to)));
    fail(QStringLiteral("不能建立 %1：%2").arg(QString::fromLocal8Bit(to), systemError()));
}

}  // namespace

void createStationDatabase(const QString& path, const std::array<QString, 4>& passwords) {
    // Checked here as well as in buildStationDatabase, so an occupied path is refused before the
    // slow hashing starts.
    if (somethingAt(QFile::encodeName(QFileInfo(path).absoluteFilePath())))
        fail(QStringLiteral("%1 已存在，不覆盖").arg(path));

    // Four hashes are the slow part; they are independent.
    std::vector<std::future<QString>> hashing;
    for (const QString& password : passwords)
        hashing.push_back(std::async(std::launch::async, [password] { return password::encodePassword(password); }));
    std::vector<QString> hashes;
    // Collected in launch order, so hashes[i] belongs to kAccountNames[i]. get() rethrows a
    // failure from its thread, before any file is made.
    for (auto& h : hashing)
        hashes.push_back(h.get());

    buildStationDatabase(
        path,
        [&](Database& db) {
            for (const char* sql : kStartRows)
                db.exec(QString::fromUtf8(sql));
            // Start values as the console writes them: texts of its formats.
            for (int xuhao = 1; xuhao <= 4; ++xuhao)
                insert(db, "INSERT INTO canshu VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                       {QString::number(xuhao), QStringLiteral("25"), QStringLiteral("1.0"), QStringLiteral("1.0"),
                        QStringLiteral("1"), QStringLiteral("100")});
            for (std::size_t i = 0; i < kAccountNames.size(); ++i)
                insert(db, "INSERT INTO mm VALUES (?1, ?2)", {kAccountNames[i], hashes[i]});
        },
        false);
}

void buildStationDatabase(const QString& path, const std::function<void(Database&)>& fill, bool replace) {
    const QFileInfo target(path);
    const QByteArray targetPath = QFile::encodeName(target.absoluteFilePath());
    if (!replace && somethingAt(targetPath))
        fail(QStringLiteral("%1 已存在，不覆盖").arg(path));

    // Built beside the target and renamed into place, so a crash leaves no half-built DB1.mdb.
    QByteArray tmpl = QFile::encodeName(target.absoluteFilePath() + QStringLiteral(".tmp-XXXXXX"));
    // mkstemp replaces the X's inside tmpl, which from here on holds the real name.
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        fail(QStringLiteral("不能在 %1 中建立临时文件：%2").arg(target.absolutePath(), systemError()));
    // The station's account and group only, whatever the umask; SQLite gives the journal the same.
    if (::fchmod(fd, 0660) != 0) {
        const QString err = systemError();
        ::close(fd);
        ::unlink(tmpl.constData());
        fail(QStringLiteral("不能设置 %1 的权限：%2").arg(QFile::decodeName(tmpl), err));
    }
    ::close(fd);
    const QString tmpPath = QFile::decodeName(tmpl);

    try {
        {
            // The inner block closes the connection before the file is synced and renamed. tx is
            // declared after db and so is destroyed first.
            auto db = Database::open(tmpPath, Database::Contents::Any);
            Transaction tx(*db);
            for (const char* sql : kSchema)
                db->exec(QString::fromUtf8(sql));
            fill(*db);
            tx.commit();
        }
        // The contents must be on disk before the rename; otherwise a power cut could leave the
        // final name on an incomplete file.
        fsyncPath(tmpl, O_RDONLY);
        if (replace) {
            // The old file stays whole until the new one is complete and on disk.
            if (::rename(tmpl.constData(), targetPath.constData()) != 0)
                fail(QStringLiteral("不能替换 %1：%2").arg(path, systemError()));
        } else {
            moveNoReplace(tmpl, targetPath);
        }
        // The rename is an entry in the directory, so the directory needs its own sync. If this
        // throws, the new file is already in place and the unlinks below find nothing.
        fsyncPath(QFile::encodeName(target.absolutePath()), O_RDONLY | O_DIRECTORY);
    } catch (...) {
        ::unlink(tmpl.constData());
        ::unlink((tmpl + "-journal").constData());
        throw;
    }
}

}  // namespace blend::db
