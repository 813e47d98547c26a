#pragma once

#include "core/clock.h"
#include "core/clock_rules.h"
#include "events/station_events.h"

#include <QObject>
#include <QString>
#include <QTimeZone>
#include <optional>

class QTimer;

namespace blend::status {

// Watches the PC's clock for the station: whether a time service keeps it synchronised
// (org.freedesktop.timedate1's NTPSynchronized on the system bus, the one DBUS_SYSTEM_BUS_ADDRESS
// names, else the standard socket), whether it jumps while the station runs, and, once at start,
// whether the PC's zone is UTC. What it finds goes to the hub; what the operator must know at once
// also to standard error.
class ClockWatch : public QObject {
    Q_OBJECT
public:
    // zone: the PC's, which tests replace.
    ClockWatch(events::StationEvents& events, const core::Clock& clock, QObject* parent = nullptr,
               QTimeZone zone = QTimeZone::systemTimeZone());
    ~ClockWatch() override;

    // The zone check, the first look at both clocks and at the sync state, then the timers.
    void start();
    // One look at both clocks: a jump since the last look is announced.
    void checkJump();
    // Asks timedated (asynchronously) for NTPSynchronized; a change is announced when it answers.
    void readSync();

    // How often each is done. timedated works NTPSynchronized out from the kernel at each Get and
    // does not announce its changes, so it is asked again every so often.
    static constexpr int kJumpCheckMs = 2000;
    static constexpr int kSyncReadMs = 60000;

private:
    void announceSync(events::ClockSync sync, const QString& detail);

    events::StationEvents& events_;
    const core::Clock& clock_;
    QTimeZone zone_;
    QString connection_;
    std::optional<core::ClockSample> last_;
    std::optional<events::ClockSync> announced_;
    bool unknownTold_ = false;
    bool reading_ = false;
    QTimer* jumpTimer_ = nullptr;
    QTimer* syncTimer_ = nullptr;
};

// The texts the station shows about its clock.
QString notSynchronisedText();
QString syncUnknownText(const QString& why);
QString utcZoneText(const QTimeZone& zone);

}  // namespace blend::status
