#pragma once

#include "core/alarm_rules.h"
#include "core/clock.h"
#include "events/station_events.h"

#include <QObject>
#include <QString>
#include <deque>
#include <functional>

class QTimer;

namespace blend::db {
class Database;
}

namespace blend::alarm {

// Runs the alarm rules on what the hub announces, stores each transition in station.alarm_event and
// announces it back (alarmChanged).
//
// A bin runs when the last frame sent (start or parameter write) selected it (run code 1) and the line
// is started; its set flow is the frame's. The account of an acknowledgement is whoever the hub last
// said logged in, or 未登录.
//
// The rules are judged at each meter reading, at each change of a meter's age or a port's state, and
// once a second besides, so that a line on which no meter answers still comes to its alarm.
//
// Every transition is stored and announced exactly once, in the order the rules made them. A store
// that waits for the file's lock runs the event loop; what asks for a judgement meanwhile is judged
// once the transitions already made are all announced.
class AlarmSupervisor : public QObject {
    Q_OBJECT
public:
    // database: the open station file, or null while there is none (the transition is then only
    // announced).
    AlarmSupervisor(events::StationEvents& events, const core::Clock& clock, std::function<db::Database*()> database,
                    QObject* parent = nullptr);

    // The thresholds read from blendstation.ini, given at the console's load before any reading;
    // until then the evaluator's defaults hold.
    void setThresholds(const core::AlarmThresholds& thresholds) { evaluator_ = core::AlarmEvaluator(thresholds); }
    const core::AlarmThresholds& thresholds() const { return evaluator_.thresholds(); }
    // The operator acknowledges one alarm; false when it needed no acknowledgement.
    bool acknowledge(core::AlarmId id);
    core::AlarmState state(core::AlarmId id) const { return evaluator_.state(id); }
    // Judges the rules on what is known now; during the wait of a store, once what is already made
    // is announced.
    void evaluate();

private:
    void takeFrame(const QByteArray& frame);
    // Announces the queue in order, judging again whenever asked meanwhile; a call while it runs
    // leaves the work to the running one.
    void announce();
    void publish(const core::AlarmTransition& transition);

    events::StationEvents& events_;
    const core::Clock& clock_;
    std::function<db::Database*()> database_;
    core::AlarmEvaluator evaluator_;
    core::AlarmInputs inputs_;
    QString account_;
    QTimer* tick_ = nullptr;
    std::deque<core::AlarmTransition> queue_;  // made, not yet announced
    bool announcing_ = false;
    bool evaluateAgain_ = false;
};

}  // namespace blend::alarm
