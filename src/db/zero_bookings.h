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

// Why a bin went in as 0. Its meter not read (not_reported, stale): its stored total was kept, so its
// tonnes come with the next booking and must not be written in by hand as well. Set aside (went_back,
// above_limit, shift_set_aside): the figure is lost to the station and the shift leader writes it.
enum class ZeroKind : unsigned char { None, NotRead, SetAside };
// [BookedRow][bin 0..3]: the weightier reason of the bookings of that row on that date.
using ZeroMarks = std::array<std::array<ZeroKind, 4>, 4>;
// The marks of every date from first to last ("yyyy-mm-dd", both inclusive, compared as text); a
// date without marks is missing. Empty without the station file. Throws DbError.
QHash<QString, ZeroMarks> zeroBookings(Database& db, const QString& first, const QString& last);

}  // namespace blend::db
