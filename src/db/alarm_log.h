#pragma once

#include "core/alarm_state.h"

#include <QString>

namespace blend::db {

class Database;

// The names a transition's kind and states are stored under in station.alarm_event.
QString alarmKindKey(core::AlarmKind kind);
QString alarmStateKey(core::AlarmState state);

// The time of a transition as stored: ISO 8601 local time with its offset, to the millisecond
// ("2004-09-17T09:05:07.000+08:00"), so rows keep their order and meaning across a change of zone.
QString alarmTimeText(qint64 atMs);

// Adds one row to station.alarm_event; throws DbError or DbHeld as every write does.
void storeAlarmTransition(Database& db, const core::AlarmTransition& transition);

}  // namespace blend::db
