#pragma once

#include "core/clock.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <optional>

class QTimer;

namespace blend::app {

// Tells a start after an abnormal end from one after a clean end. The marker file
// <folder>/blendstation.running is written at start and removed at a clean end (a stop by the
// session or the service manager, a start-up failure that was reported), so a marker still there
// at the next start was left by a station that crashed, was killed or lost its power. While the
// station runs, the marker's modification time is kept fresh, so it also says about when that was.
//
// A file in the program folder rather than the service's own record: it works the same for a start
// by the user service, by hand or after a power cut, and needs nothing but the folder the station
// already writes.
class RunMarker : public QObject {
    Q_OBJECT
public:
    RunMarker(const QString& programFolder, const core::Clock& clock, QObject* parent = nullptr);
    ~RunMarker() override;

    QString path() const { return path_; }

    // Reads what the previous run left, then marks this run. Returns when the previous run was
    // last seen running if it ended abnormally. A marker that cannot be written (a file of another
    // user in its place) is reported on standard error and the station runs without it, telling
    // nothing about the run before.
    std::optional<QDateTime> begin();
    // A clean end: the marker goes.
    void end();

    static constexpr int kHeartbeatMs = 10000;

private:
    void touch();

    QString path_;
    const core::Clock& clock_;
    int fd_ = -1;
    QTimer* heartbeat_ = nullptr;
};

// The operator's message after an abnormal end: when the previous run was last seen, when this one
// started.
QString abnormalEndMessage(const QDateTime& lastSeen, const QDateTime& restarted);

}  // namespace blend::app
