#include "alarm/active_alarms.h"

#include "events/station_events.h"

#include <algorithm>

namespace blend::alarm {

ActiveAlarms::ActiveAlarms(events::StationEvents& events, QObject* parent) : QObject(parent) {
    connect(&events, &events::StationEvents::alarmChanged, this, &ActiveAlarms::take);
}

void ActiveAlarms::take(const core::AlarmTransition& transition) {
    const auto found =
        std::find_if(alarms_.begin(), alarms_.end(), [&](const ActiveAlarm& a) { return a.id == transition.id; });
    if (transition.to == core::AlarmState::Normal) {
        if (found != alarms_.end())
            alarms_.erase(found);
    } else if (found == alarms_.end() || transition.to == core::AlarmState::ActiveUnacked) {
        // A raise, also one that comes back before the cleared alarm was acknowledged: its own time
        // and figures, at the end of the list.
        if (found != alarms_.end())
            alarms_.erase(found);
        alarms_.push_back({transition.id, transition.to, transition.atMs, core::alarmText(transition)});
    } else
        found->state = transition.to;
    emit changed();
}

}  // namespace blend::alarm
