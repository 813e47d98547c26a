#include "core/shift.h"

namespace blend::core {

QString clockText(const QTime& time) {
    return time.toString(QStringLiteral("HH:mm"));
}

ShiftCode shiftAt(const QString& hhmm) {
    if (hhmm >= QLatin1String("08:00") && hhmm < QLatin1String("16:00"))
        return ShiftCode::Second;
    if (hhmm >= QLatin1String("16:00"))
        return ShiftCode::Third;
    return ShiftCode::First;
}

QString shiftName(ShiftCode shift) {
    switch (shift) {
    case ShiftCode::First: return QStringLiteral("一班");
    case ShiftCode::Second: return QStringLiteral("二班");
    case ShiftCode::Third: return QStringLiteral("三班");
    }
    return {};
}

}  // namespace blend::core
