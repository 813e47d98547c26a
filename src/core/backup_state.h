#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

namespace blend::core {

// What the backup tool last did, as it leaves it in the program folder for the station: the tool
// runs from a timer while the station may be down, and writes this even when it could not read the
// database (a row in the database would be lost with the very failure it reports).
struct BackupState {
    QDateTime lastRun;  // invalid: never ran
    bool lastOk = false;
    QDateTime lastSuccess;  // invalid: never succeeded
    QString message;        // the last run's summary or reason
};

QByteArray formatBackupState(const BackupState& state);
// Lines it does not know are skipped; a file that holds nothing usable gives an empty state.
BackupState parseBackupState(const QByteArray& text);

// The days counted since the last good backup once the last run failed or none succeeded for two
// days; nullopt while all is well or no backup was ever run on this station.
std::optional<int> backupOverdueDays(const BackupState& state, const QDateTime& now);

// Whether the hourly timer's run should take a backup: none has succeeded since today's hour (or
// yesterday's, before that hour), and the last run was not already in this hour (a failed run is
// tried again the next hour, not in a loop).
bool backupDue(const BackupState& state, int dailyHour, const QDateTime& now);

// The status line's words: 备份 N 天未完成.
QString backupOverdueText(int days);

}  // namespace blend::core
