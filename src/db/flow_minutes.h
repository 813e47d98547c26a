#pragma once

#include "core/alarm_state.h"
#include "core/flow_minute.h"
#include "db/database.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

struct sqlite3;

namespace blend::db {

// station.flow_minute. Each call is one statement and so one transaction of the station's file
// alone: DB1.mdb is not locked for the history, so the plant's tools never wait on it.

// Writes one minute (a minute written again replaces the row: a clock set back repeats minutes).
// Throws DbError.
void writeFlowMinute(Database& db, const core::FlowMinute& minute);

// Deletes at most limit of the oldest rows before the minute `before` (epoch seconds) and returns
// how many went. Throws DbError.
int pruneFlowMinutes(Database& db, std::int64_t before, int limit);

// An alarm raised (a transition to active and unacknowledged), as a trend marks it.
struct AlarmRaise {
    qint64 atMs = 0;
    core::AlarmKind kind = core::AlarmKind::NoCoal;
    int object = 1;  // bin 1 to 4, or port 1 to 2
    QString text;
};

// A read-only connection of its own on blendstation.sqlite, for reading long spans of the history
// on a thread other than the console's: a reader beside the station's connection, so neither waits
// for the other except while a minute is written. One thread at a time uses one reader.
class StoreReader {
public:
    // Throws DbError naming the file when it cannot be opened.
    explicit StoreReader(const QString& storePath);
    ~StoreReader();
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;

    // The rows of minutes from <= minute < to (epoch seconds), in time order. Throws DbError.
    std::vector<core::FlowMinute> flowMinutes(std::int64_t from, std::int64_t to);
    // The same rows handed to each one at a time, so a long span is never in memory at once.
    void forEachFlowMinute(std::int64_t from, std::int64_t to,
                           const std::function<void(const core::FlowMinute&)>& each);
    // The alarms raised at fromMs <= time < toMs (milliseconds since the epoch), in time order.
    // Throws DbError.
    std::vector<AlarmRaise> alarmRaises(qint64 fromMs, qint64 toMs);

    // How the engine runs the two reads above (EXPLAIN QUERY PLAN, one line per step): each must
    // search by the time's key, never scan the table.
    QStringList queryPlans(std::int64_t from, std::int64_t to);

private:
    QString path_;
    sqlite3* db_ = nullptr;
};

}  // namespace blend::db
