#pragma once

#include "core/shift.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>

namespace blend::core {

// The shift whose handover window a clock text "hh:mm" falls in (lower bound included, upper
// excluded, compared as text): 07:55-08:00 shift 1, 15:55-16:00 shift 2, 23:55-23:59 shift 3. The
// last window closes a minute before midnight so that no booking of a day can be dated the next day.
std::optional<ShiftCode> handoverWindowAt(const QString& hhmm);

// The first minute of each shift (08:00, 16:00, 00:00): the handover button is shown again.
bool isRevealMinute(const QString& hhmm);

// 1 → 2, 2 → 3, 3 → 1: the shift whose name the label shows after a booking.
ShiftCode nextShift(ShiftCode shift);

// A meter's total label reads "0" from start-up until its first reply, and "#0.0" text ever after
// ("0.0" for a meter that really holds zero).
bool meterHasReported(QStringView totalText);

// Production of one bin: the shown total minus the stored total. Both are decimal texts (the label's
// "#0.0", and whatever the stored field reads as: the label text of the last booking or the 0 of a
// reset), so the difference is taken exactly in decimal and returned as the double nearest to it:
// "5678.9" - "5000.1" is 678.8, not the 678.7999999999993 of binary subtraction. A text that is not
// a plain decimal number is read by its leading number and subtracted in double precision.
double productionBetween(QStringView shownTotal, QStringView storedTotal);

// The end of a booked shift dated riqi: 08:00 and 16:00 of that day, and for shift 3 the midnight
// that follows it.
QDateTime shiftEnd(ShiftCode shift, const QDate& riqi);

// Hours the meters have counted towards a booking at now: since the end of the latest shift booked
// (latestRiqi: the latest riqi of banchan1, banchan2, banchan3, if any), or, when none was ever
// booked, since the start of the shift being booked. Never below 0: a shift booked again in its own
// window, or a shift-3 row dated today, ends after the press.
double hoursSinceLastShift(const std::array<std::optional<QDate>, 3>& latestRiqi, ShiftCode booking,
                           const QDateTime& now);
// The same for the day row of a shift-3 booking: since the midnight after the latest shift-3 row,
// or since the start of today when there is none.
double hoursSinceLastDay(const std::optional<QDate>& latestShift3Riqi, const QDateTime& now);

// One bin's span at now: the span since the last booking, or, when its stored total has counted
// from longer ago (since; its meter did not report at a booking in between, or the totals were
// taken over before the first shift), the hours since then. Never shorter than the booking's span.
double binSpanHours(double sinceLastBooking, const std::optional<QDateTime>& since, const QDateTime& now);

// The most a feeder whose set flow is limited to maxFlow t/h can have delivered in that many hours,
// with room for what the figure cannot see: 15 minutes more (the previous booking may have been
// pressed up to 5 minutes and 10 s before its shift ended, and the PC clock may be a little off),
// and a quarter more than the limit (the real flow overshoots its set flow, and scales are
// calibrated to a few percent). A total beyond that is not production.
inline constexpr double kAllowanceHours = 0.25;
inline constexpr double kFlowMargin = 1.25;
double mostDelivered(int maxFlow, double hours);

// What a meter's label is worth at the press.
enum class MeterState { Reported, NotReported, Stale };

enum class FigureVerdict {
    Booked,       // production booked, the stored total moves to the reading
    NotReported,  // 0 booked, stored total kept: the tonnes are booked once the meter reports
    Stale,        // the same, for a meter that has stopped answering
    WentBack,     // the total is below the stored one (the meter was cleared or replaced)
    AboveLimit,   // more than the feeder can have delivered since the last booking
    // Day rows only: an earlier shift of the day was set aside (WentBack, AboveLimit), so the day's
    // count is broken too, whatever its difference looks like.
    ShiftSetAside,
};

// One bin's figure for a shift or day row. WentBack and AboveLimit book 0 and move the stored total
// to the reading, so the next booking counts from there; that shift's figure is written by hand.
struct BinFigure {
    FigureVerdict verdict = FigureVerdict::Booked;
    double production = 0;      // what the row gets
    double difference = 0;      // reading minus stored total, for the operator's message
    bool storeReading = false;  // the stored total becomes the reading
};

BinFigure judgeShiftFigure(QStringView shown, QStringView stored, MeterState state, double most);

// The day row of a shift-3 booking, against cunchu2. A bin whose shift figure went back or ran past
// its limit has a broken count somewhere since the last booking, and that span lies inside the
// day's: its day figure is set aside the same way, whatever the day difference looks like. So is one
// whose figure of an earlier shift of the day was (earlierShiftSetAside): ShiftSetAside.
BinFigure judgeDayFigure(QStringView shown, QStringView storedDay, MeterState state, double mostInDay,
                         const BinFigure& shiftFigure, bool earlierShiftSetAside = false);

}  // namespace blend::core
