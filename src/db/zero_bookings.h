#pragma once

#include "db/database.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <array>

namespace blend::db {

// Which bins a booking wrote as 0 because its meter could not be read or its figure was set aside
// (station.zero_booking): the printed reports mark those cells for the shift leader's own figure.
// A row of DB1.mdb does not say it; the station's file keeps it beside, written in the booking's
// transaction.

// The booked row a mark belongs to: banchan1 to banchan3 by shift, yuebao for the day.
enum class BookedRow { Day = 0, First = 1, Second = 2, Third = 3 };

// Marks the bins whose verdict is not empty (the reason key, as the action log's) for row of riqi.
// Nothing on a connection without the station file. Throws DbError.
void recordZeroBookings(Database& db, const QString& riqi, BookedRow row, const std::array<QString, 4>& verdicts,
                        const QDateTime& at);

// [BookedRow][bin 0..3]: true where some booking of that row on that date wrote 0 for a reason.
using ZeroMarks = std::array<std::array<bool, 4>, 4>;
// The marks of every date from first to last ("yyyy-mm-dd", both inclusive, compared as text); a
// date without marks is missing. Empty without the station file. Throws DbError.
QHash<QString, ZeroMarks> zeroBookings(Database& db, const QString& first, const QString& last);

}  // namespace blend::db
