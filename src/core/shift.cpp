/*
 * Sorts a clock text into a shift and reads the names that belong to a shift from one fixed table.
 */
#include "core/shift.h"

namespace blend::core {

QString clockText(const QTime& time) {
    return time.toString(QStringLiteral("HH:mm"));
}

ShiftCode shiftAt(const QString& hhmm) {
    // Zero-padded text sorts like the time itself: "15:59" is Second, "16:00" is Third, and
    // "07:59" passes neither test and falls to First.
    if (hhmm >= QLatin1String("08:00") && hhmm < QLatin1String("16:00"))
        return ShiftCode::Second;
    if (hhmm >= QLatin1String("16:00"))
        return ShiftCode::Third;
    return ShiftCode::First;
}

const ShiftRecord& shiftRecord(ShiftCode shift) {
    static const std::array<ShiftRecord, 3> records = {{
        {ShiftCode::First, QStringLiteral("banchan1"), QStringLiteral("yb"), QStringLiteral("一班"),
         QStringLiteral("DBGrid5")},
        {ShiftCode::Second, QStringLiteral("banchan2"), QStringLiteral("eb"), QStringLiteral("二班"),
         QStringLiteral("DBGrid4")},
        {ShiftCode::Third, QStringLiteral("banchan3"), QStringLiteral("sb"), QStringLiteral("三班"),
         QStringLiteral("DBGrid1")},
    }};
    // Codes start at 1, so the records must stay in enum order.
    return records.at(static_cast<std::size_t>(shift) - 1);
}

QString shiftName(ShiftCode shift) {
    return shiftRecord(shift).label;
}

QString shiftField(ShiftCode shift, int bin) {
    // Second with bin 3 gives "ebsan"; at() throws for bin 0 or 5.
    return shiftRecord(shift).prefix + kBinFieldSuffixes.at(static_cast<std::size_t>(bin) - 1);
}

}  // namespace blend::core
