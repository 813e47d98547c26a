#include "status/backup_watch.h"

#include "db/backup.h"

#include <QTimer>
#include <utility>

namespace blend::status {

BackupWatch::BackupWatch(QString programFolder, const core::Clock& clock, events::StationEvents& events,
                         QObject* parent)
    : QObject(parent), programFolder_(std::move(programFolder)), clock_(clock), events_(events) {}

void BackupWatch::start() {
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("backupWatchTimer"));
    connect(timer_, &QTimer::timeout, this, &BackupWatch::check);
    timer_->start(kCheckMs);
    check();
}

void BackupWatch::check() {
    // No file: no backup was ever run here, which the station cannot tell from one not set up.
    const core::BackupState state = db::readBackupResult(programFolder_);
    const std::optional<int> days = core::backupOverdueDays(state, clock_.now());
    if (!days) {
        if (shown_)
            emit events_.backupOverdue(0, {});
        shown_.reset();
        return;
    }
    // The day count grows on the line; the log hears of each failed run and of the gap once.
    const bool newFailure = !state.lastOk && state.lastRun != toldRun_;
    if (shown_ == days && !newFailure)
        return;
    const QString reason =
        state.lastOk
            ? QStringLiteral("上次备份完成于 %1").arg(state.lastSuccess.toString(QStringLiteral("yyyy-MM-dd HH:mm")))
            : QStringLiteral("%1 备份失败：%2")
                  .arg(state.lastRun.toString(QStringLiteral("yyyy-MM-dd HH:mm")), state.message);
    const bool firstSeen = !shown_ || newFailure;
    shown_ = days;
    if (!state.lastOk)
        toldRun_ = state.lastRun;
    emit events_.backupOverdue(*days, reason, firstSeen);
}

}  // namespace blend::status
