#pragma once

#include "db/database.h"

#include <QDateTime>
#include <array>
#include <optional>

namespace blend::db {

// Since when a bin's stored total counts, where that is not the last booking (station.total_basis):
// a bin whose meter did not report at a booking keeps its stored total in cunchu (shift) or cunchu2
// (day), so its next difference spans more than one shift, and the plausibility limit must see that
// span; so must the first booking after the totals were taken over or zeroed. A row goes once the
// bin's total is booked again, so a booking with every meter reporting writes nothing here.
// DayAside is not a total's time but a mark: a shift figure of the bin was set aside at that time,
// so the next day row of that bin is set aside too.
enum class TotalStore { Shift, Day, DayAside };

// Each bin's time in each store (indexed by TotalStore), nullopt where none is known (or no station
// file is attached), in one read. Throws DbError.
using BinTimes = std::array<std::optional<QDateTime>, 4>;
std::array<BinTimes, 3> totalBases(Database& db);

// Sets the bins whose mask entry is true to since, inside the caller's transaction when one is open;
// nothing on a connection without the station file. Throws DbError.
void setTotalBasis(Database& db, TotalStore store, const std::array<bool, 4>& bins, const QDateTime& since);
// Removes the rows of the bins whose mask entry is true; the same otherwise.
void clearTotalBasis(Database& db, TotalStore store, const std::array<bool, 4>& bins);

}  // namespace blend::db
