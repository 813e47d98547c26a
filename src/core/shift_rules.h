#pragma once

#include "core/shift.h"

#include <QString>
#include <QStringView>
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

}  // namespace blend::core
