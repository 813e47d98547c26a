/*
 * Keeps the alarms that are not back to normal, fed by the hub's transitions, and hands them out
 * by urgency or with advice. take() alone changes the list and appends each raise at its end, an
 * order byUrgency() builds on. Port notices fill portDevices_, from which advice() names the
 * device.
 */
#include "alarm/active_alarms.h"

#include "events/station_events.h"

#include <algorithm>

namespace blend::alarm {

bool needsAcknowledgement(core::AlarmState state) {
    return state == core::AlarmState::ActiveUnacked || state == core::AlarmState::ClearedUnacked;
}

bool isActive(core::AlarmState state) {
    return state == core::AlarmState::ActiveUnacked || state == core::AlarmState::ActiveAcked;
}

ActiveAlarms::ActiveAlarms(events::StationEvents& events, QObject* parent) : QObject(parent) {
    connect(&events, &events::StationEvents::alarmChanged, this, &ActiveAlarms::take);
    connect(&events, &events::StationEvents::portStateChanged, this,
            [this](int port, events::PortState, const QString& device) {
                // Ports 1 and 2 map to slots 0 and 1. An empty name is skipped, so the last known
                // device stays available to advice().
                if (port >= 1 && port <= 2 && !device.isEmpty())
                    portDevices_[std::size_t(port - 1)] = device;
            });
}

std::vector<ActiveAlarm> ActiveAlarms::byUrgency() const {
    // Copied back to front: the stable sort then keeps the later raise ahead when two share the
    // same millisecond.
    std::vector<ActiveAlarm> out(alarms_.rbegin(), alarms_.rend());
    std::stable_sort(out.begin(), out.end(), [](const ActiveAlarm& a, const ActiveAlarm& b) {
        const bool waitingA = needsAcknowledgement(a.state), waitingB = needsAcknowledgement(b.state);
        if (waitingA != waitingB)
            return waitingA;
        return a.raisedAtMs > b.raisedAtMs;
    });
    return out;
}

QString ActiveAlarms::advice(core::AlarmId id) const {
    const bool port = id.kind == core::AlarmKind::LinkDown && id.object >= 1 && id.object <= 2;
    return core::alarmAdvice(id, port ? portDevices_[std::size_t(id.object - 1)] : QString());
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
    // Emitted after the list is updated, since AlarmBand::refresh() reads it back through
    // byUrgency(). It is sent even when Normal arrives for an alarm not listed.
    emit changed();
}

}  // namespace blend::alarm
