#pragma once

#include "core/alarm_state.h"

#include <QObject>
#include <QString>
#include <array>
#include <vector>

namespace blend::events {
class StationEvents;
}

namespace blend::alarm {

// One alarm that is not back to normal: its state now, and when and with what figures it was raised.
struct ActiveAlarm {
    core::AlarmId id;
    core::AlarmState state = core::AlarmState::ActiveUnacked;
    qint64 raisedAtMs = 0;
    QString text;  // the raise's text, naming the figures the alarm rose on
};

bool needsAcknowledgement(core::AlarmState state);
bool isActive(core::AlarmState state);

// The alarms not back to normal, followed live from the hub's alarmChanged from the console's start,
// so that the band and the alarm list show them with the time they rose even after an
// acknowledgement.
class ActiveAlarms : public QObject {
    Q_OBJECT
public:
    explicit ActiveAlarms(events::StationEvents& events, QObject* parent = nullptr);

    // Oldest raise first.
    const std::vector<ActiveAlarm>& alarms() const { return alarms_; }
    // As the operator needs them: those waiting for 确认 first, then newest raise first.
    std::vector<ActiveAlarm> byUrgency() const;
    // What to check for the alarm, a port's alarm naming the device the port was last opened on.
    QString advice(core::AlarmId id) const;

signals:
    void changed();

private:
    void take(const core::AlarmTransition& transition);

    std::vector<ActiveAlarm> alarms_;
    std::array<QString, 2> portDevices_;
};

}  // namespace blend::alarm
