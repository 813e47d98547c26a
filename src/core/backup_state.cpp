/*
 * Turns the backup tool's last result into key=value text and back, and judges from it whether a
 * backup is overdue or should run now. Both judgements take the current time from the caller and
 * change nothing.
 */
#include "core/backup_state.h"

#include <QList>

namespace blend::core {

namespace {

QString isoText(const QDateTime& at) {
    return at.isValid() ? at.toString(Qt::ISODateWithMs) : QString();
}

}  // namespace

QByteArray formatBackupState(const BackupState& state) {
    // Each field is one line, so a line break in the message would cut it short on reading. An
    // equals sign is harmless, since the parser splits at the first one.
    QString message = state.message;
    message.replace(u'\n', u' ');
    // The four texts go in with one arg call, so a %1 inside the message is not taken for a
    // placeholder.
    return QStringLiteral("last_run=%1\nlast_ok=%2\nlast_success=%3\nmessage=%4\n")
        .arg(isoText(state.lastRun), state.lastOk ? QStringLiteral("1") : QStringLiteral("0"),
             isoText(state.lastSuccess), message)
        .toUtf8();
}

BackupState parseBackupState(const QByteArray& text) {
    BackupState state;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        // Skips lines with no equals sign and lines with nothing before it.
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        const QString value = QString::fromUtf8(line.mid(eq + 1)).trimmed();
        if (key == "last_run")
            state.lastRun = QDateTime::fromString(value, Qt::ISODateWithMs);
        else if (key == "last_ok")
            state.lastOk = value == QLatin1String("1");
        else if (key == "last_success")
            state.lastSuccess = QDateTime::fromString(value, Qt::ISODateWithMs);
        else if (key == "message")
            state.message = value;
    }
    // Without a readable run time, a success flag has no run to belong to.
    if (!state.lastRun.isValid())
        state.lastOk = false;
    return state;
}

std::optional<int> backupOverdueDays(const BackupState& state, const QDateTime& now) {
    if (!state.lastRun.isValid())
        return std::nullopt;
    // With no success on record, the count starts from the last run instead.
    const QDateTime since = state.lastSuccess.isValid() ? state.lastSuccess : state.lastRun;
    // daysTo counts date changes, not 24-hour spans: 23:50 to 00:10 is one day. A start later than
    // now counts as 0.
    const qint64 days = std::max<qint64>(0, since.daysTo(now));
    // Measured in elapsed seconds, 48 hours in all; a failed last run is reported however recent
    // the last success.
    if (state.lastOk && state.lastSuccess.isValid() && state.lastSuccess.secsTo(now) < 2 * 86400)
        return std::nullopt;
    // A failure today is still a day without a backup to the operator: never 0.
    return static_cast<int>(std::max<qint64>(1, days));
}

bool backupDue(const BackupState& state, int dailyHour, const QDateTime& now) {
    // With dailyHour 2, at 01:30 the slot is yesterday 02:00; from 02:00 on it is today's.
    QDateTime slot(now.date(), QTime(dailyHour, 0));
    if (now < slot)
        slot = slot.addDays(-1);
    if (state.lastSuccess.isValid() && state.lastSuccess >= slot)
        return false;
    // The 50 minutes are shorter than the timer's hour, so a run that failed at 02:00 holds off
    // one at 02:30 but not at 03:00. A run time later than now blocks nothing.
    if (state.lastRun.isValid() && state.lastRun > now.addSecs(-3000) && state.lastRun <= now)
        return false;
    return true;
}

QString backupOverdueText(int days) {
    return QStringLiteral("备份 %1 天未完成").arg(days);
}

}  // namespace blend::core
