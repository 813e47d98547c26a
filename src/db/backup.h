#pragma once

#include "core/backup_state.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace blend::db {

// A backup or restore that did not happen; message() is the Chinese reason. Nothing of the previous
// backups and nothing in the program folder was changed.
class BackupRefused : public std::runtime_error {
public:
    explicit BackupRefused(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The folders of a destination that are backups: blendstation-backup-yyyyMMdd-HHmmss.
inline const QString kBackupFolderPrefix = QStringLiteral("blendstation-backup-");
// What the tool last did, in the program folder, for the console's status line.
inline const QString kBackupResultFileName = QStringLiteral("blendstation-backup.result");

// What the tool last wrote there; nothing known when the file is missing or not a regular file. Read
// through a checked descriptor: a FIFO in its place never blocks the console.
core::BackupState readBackupResult(const QString& programFolder);

struct BackupReport {
    QString folder;       // the finished backup
    QStringList files;    // what it holds, relative to it
    QStringList missing;  // the optional files the program folder did not have
    QStringList removed;  // older backups removed to keep the last N
    qint64 actionEntries = 0;
};

// Copies DB1.mdb and blendstation.sqlite of programFolder (through SQLite's backup, both within one
// read transaction of a connection of its own, so they belong together), blendstation.ini, BOOK.xls
// and reports/ into destination/blendstation-backup-<now>. The copies are checked before the folder
// gets its name; then all but the newest keep backups are removed. Throws BackupRefused.
BackupReport takeBackup(const QString& programFolder, const QString& destination, int keep, const QDateTime& now);

struct CheckedBackup {
    qint64 actionEntries = 0;
};
// The checks a backup passes: both files there, PRAGMA integrity_check, every table and field the
// station reads, and the action log's chain; throws BackupRefused. The station's own open is run on
// them, with what it may set (the journal, the file mode), so they are to be copies of the caller's.
CheckedBackup checkBackupFiles(const QString& dbPath, const QString& storePath);

struct RestoreReport {
    QString asideFolder;   // where the replaced files went
    QStringList restored;  // files and folders put in place
    qint64 actionEntries = 0;
};

// Puts the backup in folder back into programFolder: refused while a station holds the folder's
// one-instance lock (which it then holds itself, so none starts meanwhile), and unless the backup
// passes checkBackupFiles. The files replaced go to programFolder/restore-aside-<now>.
RestoreReport restoreBackup(const QString& folder, const QString& programFolder, const QDateTime& now);

// The backups in destination, newest first.
QStringList backupFolders(const QString& destination);

}  // namespace blend::db
