#pragma once

#include <QString>
#include <QTime>

namespace blend::core {

// Bin number 1 to 4.
using BinIndex = int;
inline constexpr int kBinCount = 4;

// The plant's three shifts: 1 (00:00-08:00), 2 (08:00-16:00), 3 (16:00-midnight).
enum class ShiftCode { First = 1, Second = 2, Third = 3 };

// The current time as the shift rules compare it: "hh:mm", 24-hour, two digits each.
QString clockText(const QTime& time);

// The shift a clock text "hh:mm" falls in; compared as text, as the plant's rules are written.
ShiftCode shiftAt(const QString& hhmm);

// "一班", "二班", "三班".
QString shiftName(ShiftCode shift);

}  // namespace blend::core
