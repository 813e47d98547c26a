#pragma once

#include <QString>
#include <QTime>
#include <array>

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

inline constexpr std::array<ShiftCode, 3> kShifts = {ShiftCode::First, ShiftCode::Second, ShiftCode::Third};

// Where each shift's bookings live and show: its table in DB1.mdb, the prefix of that table's four
// bin fields, its name on the console and the grid that lists its rows. Written once, here.
struct ShiftRecord {
    ShiftCode shift;
    QString table;   // banchan1
    QString prefix;  // yb: fields ybyi, yber, ybsan, ybsi
    QString label;   // 一班
    QString grid;    // objectName of the console's grid, DBGrid5
};
const ShiftRecord& shiftRecord(ShiftCode shift);

// The records' name of each bin's flow meter (its scale), bins 1 to 4 at index 0 to 3.
inline const std::array<QString, 4> kScaleNames = {QStringLiteral("一号秤"), QStringLiteral("二号秤"),
                                                   QStringLiteral("三号秤"), QStringLiteral("四号秤")};
// Each bin's field in cunchu (the totals stored at the last booking) and in yuebao (the day's
// production); cunchu2, the totals at the last day booking, has the same names with "L".
inline const std::array<QString, 4> kBinTotalFields = {QStringLiteral("yihao"), QStringLiteral("erhao"),
                                                       QStringLiteral("sanhao"), QStringLiteral("sihao")};
inline const std::array<QString, 4> kBinDayTotalFields = {QStringLiteral("yihaoL"), QStringLiteral("erhaoL"),
                                                          QStringLiteral("sanhaoL"), QStringLiteral("sihaoL")};

// The bin part of the field names of the shift tables (after the prefix): "yi", "er", "san", "si".
inline const std::array<QString, 4> kBinFieldSuffixes = {QStringLiteral("yi"), QStringLiteral("er"),
                                                         QStringLiteral("san"), QStringLiteral("si")};
// The field of a shift's table holding bin 1 to 4: "ybyi" .. "sbsi".
QString shiftField(ShiftCode shift, int bin);

// One T for each shift, reached by its code.
template <class T>
struct PerShift {
    std::array<T, 3> items{};
    T& operator[](ShiftCode shift) { return items[static_cast<std::size_t>(shift) - 1]; }
    const T& operator[](ShiftCode shift) const { return items[static_cast<std::size_t>(shift) - 1]; }
};

}  // namespace blend::core
