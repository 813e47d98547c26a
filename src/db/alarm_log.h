#pragma once

#include "core/alarm_state.h"

#include <QDate>
#include <QString>
#include <optional>
#include <vector>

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

// One stored row of station.alarm_event, every column as stored (kind and states by their keys).
struct AlarmRecord {
    qint64 id = 0;
    QString at;
    QString kind;
    int object = 0;
    QString fromState;
    QString toState;
    std::optional<double> flow;
    std::optional<double> setFlow;
    std::optional<double> sharePercent;
    std::optional<double> setSharePercent;
    std::optional<qint64> windowMs;
    std::optional<qint64> silentMs;
    std::optional<qint64> portOpen;
    std::optional<qint64> devicePresent;
    std::optional<QString> account;
    QString text;
};

// What the alarm list asks for: the local days from and to, both included (the day a row was
// stored on, as its time text says), at most one bin or port and one kind.
struct AlarmFilter {
    QDate from;
    QDate to;
    std::optional<int> bin;   // 1 to 4: the alarms of that bin
    std::optional<int> port;  // 1 or 2: 通讯中断 of that port
    std::optional<core::AlarmKind> kind;
};

// The rows the filter admits, newest first. Throws DbError or DbHeld.
std::vector<AlarmRecord> alarmHistory(Database& db, const AlarmFilter& filter);

// Deletes at most limit of the oldest rows stored before the time text `before` (as alarmTimeText
// gives it) and returns how many went; each call is one statement on the station's file alone.
// Throws DbError.
int pruneAlarmEvents(Database& db, const QString& before, int limit);

}  // namespace blend::db
