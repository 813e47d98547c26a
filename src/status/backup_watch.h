#pragma once

#include "core/backup_state.h"
#include "core/clock.h"
#include "events/station_events.h"

#include <QObject>
#include <QString>
#include <optional>

class QTimer;

namespace blend::status {

// Reads what the backup tool last left in the program folder (blendstation-backup.result), soon
// after the start and then every hour, and tells the hub when a failed backup or two days without
// one is first seen (backupOverdue, with the days counted) and when that is over (0 days).
class BackupWatch : public QObject {
    Q_OBJECT
public:
    BackupWatch(QString programFolder, const core::Clock& clock, events::StationEvents& events,
                QObject* parent = nullptr);

    // Checks now, and every kCheckMs from now.
    void start();
    void check();

    static constexpr int kCheckMs = 3600 * 1000;

private:
    QString programFolder_;
    const core::Clock& clock_;
    events::StationEvents& events_;
    QTimer* timer_ = nullptr;
    std::optional<int> shown_;  // the days told last; nullopt: all well told (or nothing yet)
    QDateTime toldRun_;         // the run whose failure was last told
};

}  // namespace blend::status
