#include "db/backup.h"

#include "db/action_log.h"
#include "db/database.h"
#include "db/regular_file.h"
#include "db/station_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace blend::db {

namespace {

const QString kDbName = QStringLiteral("DB1.mdb");
const QString kIniName = QStringLiteral("blendstation.ini");
const QString kBookName = QStringLiteral("BOOK.xls");
const QString kReportsName = QStringLiteral("reports");
const QString kPartialSuffix = QStringLiteral(".partial");

QString systemError(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// A write that failed on the destination, worded for the three causes a plant sees: a full stick, a
// read-only share, anything else with the system's text.
QString writeFailure(const QString& path, int err) {
    if (err == ENOSPC || err == EDQUOT)
        return QStringLiteral("备份目标已满，无法写入 %1，未备份").arg(path);
    if (err == EROFS || err == EACCES || err == EPERM)
        return QStringLiteral("备份目标只读或无写入权限，无法写入 %1（%2），未备份").arg(path, systemError(err));
    return QStringLiteral("无法写入 %1：%2，未备份").arg(path, systemError(err));
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

bool syncPath(const QString& path, int flags) {
    Fd f{::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC)};
    return f.fd >= 0 && ::fsync(f.fd) == 0;
}

// Copies a file and syncs it, so that the rename that finishes a backup never names a file whose
// data is still in the page cache. Returns the SHA-256 of what was written.
QByteArray copyFileSynced(const QString& from, const QString& to) {
    Fd in{::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0)
        throw BackupRefused(QStringLiteral("无法读取 %1：%2").arg(from, systemError(errno)));
    Fd out{::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660)};
    if (out.fd < 0)
        throw BackupRefused(writeFailure(to, errno));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::unique_ptr<char[]> buffer(new char[1 << 16]);
    for (;;) {
        const ssize_t got = ::read(in.fd, buffer.get(), 1 << 16);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw BackupRefused(QStringLiteral("无法读取 %1：%2").arg(from, systemError(errno)));
        if (got == 0)
            break;
        hash.addData(QByteArrayView(buffer.get(), got));
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.fd, buffer.get() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                throw BackupRefused(writeFailure(to, errno));
            done += put;
        }
    }
    if (::fsync(out.fd) != 0)
        throw BackupRefused(writeFailure(to, errno));
    return hash.result();
}

QByteArray fileHash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw BackupRefused(QStringLiteral("无法读回 %1：%2").arg(path, file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

void makeFolder(const QString& path) {
    if (::mkdir(QFile::encodeName(path).constData(), 0770) != 0)
        throw BackupRefused(writeFailure(path, errno));
}

// The files of folder below it, relative, folders first so a copy can make them in order.
QStringList treeOf(const QString& folder) {
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(folder).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

struct Connection {
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close_v2(db); }
};

QString engineText(sqlite3* db) {
    return QString::fromUtf8(sqlite3_errmsg(db));
}

bool isBusy(int rc) {
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

void run(sqlite3* db, const char* sql, const QString& what) {
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        return;
    if (isBusy(rc))
        throw BackupRefused(QStringLiteral("%1被另一程序占用超过 %2 秒，未备份；请稍后再试")
                                .arg(what)
                                .arg(Database::kLockWaitMs / 1000));
    throw BackupRefused(QStringLiteral("无法读取%1：%2").arg(what, engineText(db)));
}

void copySchema(sqlite3* source, const char* schema, const QString& to, const QString& what) {
    Connection dest;
    if (sqlite3_open_v2(QFile::encodeName(to).constData(), &dest.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK)
        throw BackupRefused(QStringLiteral("无法建立 %1：%2").arg(to, engineText(dest.db)));
    sqlite3_backup* backup = sqlite3_backup_init(dest.db, "main", source, schema);
    if (!backup)
        throw BackupRefused(QStringLiteral("无法复制%1：%2").arg(what, engineText(dest.db)));
    const int step = sqlite3_backup_step(backup, -1);
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE || finish != SQLITE_OK) {
        if (isBusy(step))
            throw BackupRefused(QStringLiteral("%1被另一程序占用超过 %2 秒，未备份；请稍后再试")
                                    .arg(what)
                                    .arg(Database::kLockWaitMs / 1000));
        throw BackupRefused(QStringLiteral("无法复制%1：%2").arg(what, engineText(dest.db)));
    }
    // The station's own mode for its files, so its open has nothing to narrow.
    ::chmod(QFile::encodeName(to).constData(), 0640);
}

// Both files in one read transaction of a connection of the tool's own: the station commits a
// booking and its log entry to both files at once, and no commit can come between the two copies
// while the shared locks are held. A lock another program holds is waited for as long as the
// station waits, then the backup is refused.
void snapshotDatabases(const QString& programFolder, const QString& into) {
    const QString dbPath = programFolder + u'/' + kDbName;
    const QString storePath = programFolder + u'/' + kStoreFileName;
    for (const QString& path : {dbPath, storePath}) {
        if (!QFileInfo::exists(path))
            throw BackupRefused(QStringLiteral("%1 不存在，未备份").arg(path));
        const QString why = notRegularFile(path);
        if (!why.isEmpty())
            throw BackupRefused(QStringLiteral("%1：%2，未备份").arg(path, why));
    }
    // Read-only: the attached file is opened with the same flags.
    Connection source;
    if (sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &source.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw BackupRefused(QStringLiteral("无法打开 %1：%2，未备份").arg(dbPath, engineText(source.db)));
    sqlite3_busy_timeout(source.db, Database::kLockWaitMs);
    const QByteArray attach = QByteArrayLiteral("ATTACH '") + QFile::encodeName(storePath).replace('\'', "''") +
                              QByteArrayLiteral("' AS station");
    // Each file's lock is first met by a statement on it alone, so a refusal names the file held.
    run(source.db, "SELECT count(*) FROM main.sqlite_schema", kDbName);
    run(source.db, attach.constData(), kStoreFileName);
    run(source.db, "BEGIN", kDbName);
    run(source.db, "SELECT count(*) FROM main.sqlite_schema", kDbName);
    run(source.db, "SELECT count(*) FROM station.sqlite_schema", kStoreFileName);
    copySchema(source.db, "main", into + u'/' + kDbName, kDbName);
    copySchema(source.db, "station", into + u'/' + kStoreFileName, kStoreFileName);
    run(source.db, "COMMIT", kDbName);
}

bool isBackupName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^blendstation-backup-\\d{8}-\\d{6}$"));
    return pattern.match(name).hasMatch();
}

// Copies the plain files beside the databases that the backup takes; records what was missing.
void copyPlainFiles(const QString& programFolder, const QString& into, QStringList& files, QStringList& missing,
                    QMap<QString, QByteArray>& hashes) {
    for (const QString& name : {kIniName, kBookName}) {
        const QString from = programFolder + u'/' + name;
        if (!QFileInfo(from).isFile()) {
            missing << name;
            continue;
        }
        hashes[name] = copyFileSynced(from, into + u'/' + name);
        files << name;
    }
    const QString reports = programFolder + u'/' + kReportsName;
    if (!QFileInfo(reports).isDir()) {
        missing << kReportsName + u'/';
        return;
    }
    makeFolder(into + u'/' + kReportsName);
    files << kReportsName + u'/';
    for (const QString& entry : treeOf(reports)) {
        const QString from = reports + u'/' + entry;
        const QString rel = kReportsName + u'/' + entry;
        if (QFileInfo(from).isDir())
            makeFolder(into + u'/' + rel);
        else if (QFileInfo(from).isFile())
            hashes[rel] = copyFileSynced(from, into + u'/' + rel);
    }
}

void removeTree(const QString& path) {
    QDir(path).removeRecursively();
}

}  // namespace

CheckedBackup checkBackupFiles(const QString& dbPath, const QString& storePath) {
    for (const QString& path : {dbPath, storePath}) {
        if (!QFileInfo::exists(path))
            throw BackupRefused(QStringLiteral("%1 不存在").arg(path));
        const QString why = notRegularFile(path);
        if (!why.isEmpty())
            throw BackupRefused(QStringLiteral("%1：%2").arg(path, why));
        Connection db;
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw BackupRefused(QStringLiteral("无法打开 %1：%2").arg(path, engineText(db.db)));
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db.db, "PRAGMA integrity_check", -1, &stmt, nullptr) != SQLITE_OK)
            throw BackupRefused(QStringLiteral("%1 不是可用的数据库文件：%2").arg(path, engineText(db.db)));
        QStringList faults;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            faults << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            throw BackupRefused(QStringLiteral("%1 不是可用的数据库文件：%2").arg(path, engineText(db.db)));
        if (faults != QStringList{QStringLiteral("ok")})
            throw BackupRefused(QStringLiteral("%1 已损坏：%2").arg(path, faults.mid(0, 3).join(QStringLiteral("；"))));
    }
    // The station's own open: every table and field it reads, the station file's identity and version.
    try {
        Database::open(dbPath, Database::Contents::Station, Database::Check::AtOpen, storePath);
    } catch (const DbError& e) {
        throw BackupRefused(QStringLiteral("%1 不完整：%2").arg(dbPath, e.message()));
    }
    CheckedBackup checked;
    try {
        const ChainVerdict verdict = verifyActionLogFile(storePath);
        if (verdict.broken)
            throw BackupRefused(QStringLiteral("%1 的操作记录在第 %2 条处不完整：%3")
                                    .arg(storePath)
                                    .arg(verdict.broken->id)
                                    .arg(verdict.broken->text));
        checked.actionEntries = verdict.entries;
    } catch (const NotAStationFile& e) {
        throw BackupRefused(QStringLiteral("%1：%2").arg(storePath, e.message()));
    }
    return checked;
}

QStringList backupFolders(const QString& destination) {
    QStringList names = QDir(destination).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
    names.erase(std::remove_if(names.begin(), names.end(), [](const QString& n) { return !isBackupName(n); }),
                names.end());
    return names;
}

BackupReport takeBackup(const QString& programFolder, const QString& destination, int keep, const QDateTime& now) {
    if (destination.isEmpty())
        throw BackupRefused(
            QStringLiteral("没有备份目标：在命令行给出，或在 blendstation.ini 的 [backup] destination 中设置"));
    const QFileInfo dest(destination);
    if (!dest.exists())
        throw BackupRefused(QStringLiteral("备份目标 %1 不存在（U 盘或网络共享未连接？），未备份").arg(destination));
    if (!dest.isDir())
        throw BackupRefused(QStringLiteral("备份目标 %1 不是文件夹，未备份").arg(destination));
    const QString root = dest.absoluteFilePath();

    // Taken first into the program folder's own disk, so the station's writes wait only for a local
    // copy, never for a slow stick or share.
    QTemporaryDir staging(programFolder + QStringLiteral("/.backup-XXXXXX"));
    if (!staging.isValid())
        throw BackupRefused(QStringLiteral("无法在 %1 中建立临时文件夹：%2").arg(programFolder, staging.errorString()));
    snapshotDatabases(programFolder, staging.path());
    const CheckedBackup checked =
        checkBackupFiles(staging.path() + u'/' + kDbName, staging.path() + u'/' + kStoreFileName);

    qint64 needed =
        QFileInfo(staging.path() + u'/' + kDbName).size() + QFileInfo(staging.path() + u'/' + kStoreFileName).size();
    for (const QString& name : {kIniName, kBookName})
        needed += QFileInfo(programFolder + u'/' + name).size();
    if (QFileInfo(programFolder + u'/' + kReportsName).isDir())
        for (const QString& entry : treeOf(programFolder + u'/' + kReportsName))
            needed += QFileInfo(programFolder + u'/' + kReportsName + u'/' + entry).size();
    const QStorageInfo storage(root);
    if (storage.isValid() && storage.isReadOnly())
        throw BackupRefused(QStringLiteral("备份目标 %1 是只读的，未备份").arg(destination));
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < needed)
        throw BackupRefused(QStringLiteral("备份目标 %1 已满：需要 %2 MB，只剩 %3 MB，未备份")
                                .arg(destination)
                                .arg((needed + 1048575) / 1048576)
                                .arg(storage.bytesAvailable() / 1048576));

    const QString name = kBackupFolderPrefix + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString finalPath = root + u'/' + name;
    if (QFileInfo::exists(finalPath))
        throw BackupRefused(QStringLiteral("备份 %1 已存在，未备份；请稍后再试").arg(finalPath));
    const QString partial = root + QStringLiteral("/.") + name + kPartialSuffix;
    removeTree(partial);
    makeFolder(partial);
    BackupReport report;
    try {
        QMap<QString, QByteArray> hashes;
        for (const QString& file : {kDbName, kStoreFileName}) {
            hashes[file] = copyFileSynced(staging.path() + u'/' + file, partial + u'/' + file);
            report.files << file;
        }
        copyPlainFiles(programFolder, partial, report.files, report.missing, hashes);
        // What the destination gives back is what was written: a stick that drops writes is caught
        // here, not at the restore.
        for (auto it = hashes.cbegin(); it != hashes.cend(); ++it)
            if (fileHash(partial + u'/' + it.key()) != it.value())
                throw BackupRefused(QStringLiteral("备份目标上的 %1 读回与写入不符，未备份").arg(it.key()));
        syncPath(partial, O_RDONLY | O_DIRECTORY);
        if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(finalPath).constData()) != 0)
            throw BackupRefused(writeFailure(finalPath, errno));
        syncPath(root, O_RDONLY | O_DIRECTORY);
    } catch (...) {
        removeTree(partial);
        throw;
    }
    report.folder = finalPath;
    report.actionEntries = checked.actionEntries;

    // Only now that a new one is complete are old ones removed, and the debris of runs that died.
    const QStringList folders = backupFolders(root);
    for (int i = std::max(keep, 1); i < folders.size(); ++i) {
        removeTree(root + u'/' + folders.at(i));
        report.removed << folders.at(i);
    }
    for (const QString& left : QDir(root).entryList({QStringLiteral(".blendstation-backup-*") + kPartialSuffix},
                                                    QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        removeTree(root + u'/' + left);
    return report;
}

RestoreReport restoreBackup(const QString& folder, const QString& programFolder, const QDateTime& now) {
    const QString from = QFileInfo(folder).absoluteFilePath();
    if (!QFileInfo(from).isDir())
        throw BackupRefused(QStringLiteral("备份 %1 不存在或不是文件夹，未恢复").arg(folder));

    // The station's own one-instance lock: held means it runs. Holding it ourselves keeps a start
    // by the user service or by hand out until the files are in place.
    QString why;
    Fd lock{openRegularFile(programFolder + QStringLiteral("/blendstation.lock"), O_RDONLY | O_CREAT, 0664, why)};
    if (lock.fd < 0)
        throw BackupRefused(QStringLiteral("无法建立运行锁文件：%1，未恢复").arg(why));
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw BackupRefused(QStringLiteral("操作站正在运行，未恢复；请先退出操作站再恢复"));
        throw BackupRefused(QStringLiteral("无法锁定运行锁文件：%1，未恢复").arg(systemError(errno)));
    }

    // The backup is copied in beside the live files first and checked there, so what is checked is
    // exactly what is put in place, and a stick pulled meanwhile changes nothing.
    QTemporaryDir staging(programFolder + QStringLiteral("/.restore-XXXXXX"));
    if (!staging.isValid())
        throw BackupRefused(QStringLiteral("无法在 %1 中建立临时文件夹：%2").arg(programFolder, staging.errorString()));
    QStringList names;
    for (const QString& name : {kDbName, kStoreFileName}) {
        if (!QFileInfo(from + u'/' + name).isFile())
            throw BackupRefused(QStringLiteral("备份 %1 中没有 %2，未恢复").arg(folder, name));
        names << name;
    }
    for (const QString& name : {kIniName, kBookName})
        if (QFileInfo(from + u'/' + name).isFile())
            names << name;
    for (const QString& name : names)
        copyFileSynced(from + u'/' + name, staging.path() + u'/' + name);
    const bool hasReports = QFileInfo(from + u'/' + kReportsName).isDir();
    if (hasReports) {
        makeFolder(staging.path() + u'/' + kReportsName);
        for (const QString& entry : treeOf(from + u'/' + kReportsName)) {
            const QString rel = kReportsName + u'/' + entry;
            if (QFileInfo(from + u'/' + rel).isDir())
                makeFolder(staging.path() + u'/' + rel);
            else
                copyFileSynced(from + u'/' + rel, staging.path() + u'/' + rel);
        }
        names << kReportsName;
    }
    RestoreReport report;
    try {
        report.actionEntries =
            checkBackupFiles(staging.path() + u'/' + kDbName, staging.path() + u'/' + kStoreFileName).actionEntries;
    } catch (const BackupRefused& e) {
        throw BackupRefused(e.message() + QStringLiteral("；未恢复"));
    }

    report.asideFolder =
        programFolder + QStringLiteral("/restore-aside-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    makeFolder(report.asideFolder);
    // A journal left by a station that lost its power belongs to the file it goes aside with; left
    // here it would be rolled back into the restored file.
    QStringList moving = names;
    for (const QString& name : {kDbName, kStoreFileName})
        moving << name + QStringLiteral("-journal");
    for (const QString& name : moving) {
        const QString live = programFolder + u'/' + name;
        if (!QFileInfo::exists(live) && !QFileInfo(live).isSymLink())
            continue;
        if (::rename(QFile::encodeName(live).constData(),
                     QFile::encodeName(report.asideFolder + u'/' + name).constData()) != 0)
            throw BackupRefused(QStringLiteral("无法把 %1 移到 %2：%3；未恢复的文件在 %2 中，可手动放回")
                                    .arg(live, report.asideFolder, systemError(errno)));
    }
    for (const QString& name : names) {
        if (::rename(QFile::encodeName(staging.path() + u'/' + name).constData(),
                     QFile::encodeName(programFolder + u'/' + name).constData()) != 0)
            throw BackupRefused(QStringLiteral("无法放入 %1：%2；被替换的文件在 %3 中")
                                    .arg(name, systemError(errno), report.asideFolder));
        report.restored << (name == kReportsName ? name + u'/' : name);
    }
    syncPath(programFolder, O_RDONLY | O_DIRECTORY);
    return report;
}

core::BackupState readBackupResult(const QString& programFolder) {
    QString why;
    const int fd = openRegularFile(programFolder + u'/' + kBackupResultFileName, O_RDONLY, 0, why);
    if (fd < 0)
        return {};
    // Far more than the few lines the tool writes.
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return got > 0 ? core::parseBackupState(QByteArray(buffer, static_cast<qsizetype>(got))) : core::BackupState{};
}

}  // namespace blend::db
