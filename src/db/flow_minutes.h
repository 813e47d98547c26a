#pragma once

#include "core/flow_minute.h"
#include "db/database.h"

#include <cstdint>

namespace blend::db {

// station.flow_minute. Each call is one statement and so one transaction of the station's file
// alone: DB1.mdb is not locked for the history, so the plant's tools never wait on it.

// Writes one minute (a minute written again replaces the row: a clock set back repeats minutes).
// Throws DbError.
void writeFlowMinute(Database& db, const core::FlowMinute& minute);

// Deletes at most limit of the oldest rows before the minute `before` (epoch seconds) and returns
// how many went. Throws DbError.
int pruneFlowMinutes(Database& db, std::int64_t before, int limit);

}  // namespace blend::db
