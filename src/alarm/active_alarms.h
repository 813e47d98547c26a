#pragma once

#include "core/alarm_state.h"

#include <QObject>
#include <QString>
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

// The alarms not back to normal, followed live from the hub's alarmChanged from the console's start,
// so that the alarm list shows them with the time they rose even after an acknowledgement.
class ActiveAlarms : public QObject {
    Q_OBJECT
public:
    explicit ActiveAlarms(events::StationEvents& events, QObject* parent = nullptr);

    // Oldest raise first.
    const std::vector<ActiveAlarm>& alarms() const { return alarms_; }

signals:
    void changed();

private:
    void take(const core::AlarmTransition& transition);

    std::vector<ActiveAlarm> alarms_;
};

}  // namespace blend::alarm
