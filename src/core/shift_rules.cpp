/*
 * Matches clock texts to handover windows and judges what each bin's meter total is worth as
 * production. Hours since the last booking, widened per bin by binSpanHours, lead through
 * mostDelivered to the limit that judgeShiftFigure takes. judgeDayFigure applies the same
 * judgement to the day's stored total and needs the bin's finished shift figure, so that one comes
 * first. The functions keep no state: verdict and storeReading tell the caller what to store.
 */
#include "core/shift_rules.h"

#include "core/number_text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

namespace blend::core {

namespace {

bool within(const QString& t, const char* from, const char* to) {
    return t >= QLatin1String(from) && t < QLatin1String(to);
}

// A plain decimal number: digits scaled down by 10^scale.
struct Decimal {
    std::int64_t digits = 0;
    int scale = 0;
};

// 18 digits always fit in an int64 with room to align two of them.
constexpr int kMaxDigits = 18;

// Takes an optional sign, digits and at most one point: "5678.9" becomes digits 56789, scale 1. An
// exponent or a second point gives none.
std::optional<Decimal> parseDecimal(QStringView text) {
    text = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    Decimal d;
    int count = 0;
    bool point = false;
    bool sawDigit = false;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'.' && !point) {
            point = true;
            continue;
        }
        if (c < u'0' || c > u'9')
            return std::nullopt;
        sawDigit = true;
        // "0.05" ends as digits 5, scale 2: its zeros don't count towards kMaxDigits, but the one
        // after the point still raises the scale.
        if (d.digits == 0 && c == u'0') {
            // Leading zeros carry no digit, only scale.
        } else if (++count > kMaxDigits) {
            return std::nullopt;
        }
        d.digits = d.digits * 10 + (c - u'0');
        if (point)
            ++d.scale;
    }
    if (!sawDigit || d.scale > kMaxDigits)  // "", "-", "."; or more places than can be aligned
        return std::nullopt;
    if (negative)
        d.digits = -d.digits;
    return d;
}

// Changes the form, not the value: 12.5 brought to scale 2 goes from 125 to 1250. After an
// overflow d no longer holds the number.
bool scaleUp(Decimal& d, int scale) {
    for (; d.scale < scale; ++d.scale)
        if (__builtin_mul_overflow(d.digits, 10, &d.digits))
            return false;
    return true;
}

std::optional<double> exactDifference(QStringView a, QStringView b) {
    auto x = parseDecimal(a);
    auto y = parseDecimal(b);
    if (!x || !y)
        return std::nullopt;
    // Both numbers go to the larger scale before subtracting: "12.5" - "3.25" becomes 1250 - 325 =
    // 925 at scale 2, read back as 9.25.
    const int scale = std::max(x->scale, y->scale);
    std::int64_t diff = 0;
    if (!scaleUp(*x, scale) || !scaleUp(*y, scale) || __builtin_sub_overflow(x->digits, y->digits, &diff))
        return std::nullopt;
    if (diff == 0)
        return 0.0;
    // The reading of "<digits>e-<scale>" is correctly rounded: the double nearest the decimal.
    const std::string text = std::to_string(diff) + "e-" + std::to_string(scale);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::scientific);
    return value;
}

}  // namespace

std::optional<ShiftCode> handoverWindowAt(const QString& hhmm) {
    if (within(hhmm, "07:55", "08:00"))
        return ShiftCode::First;
    if (within(hhmm, "23:55", "23:59"))
        return ShiftCode::Third;
    if (within(hhmm, "15:55", "16:00"))
        return ShiftCode::Second;
    return std::nullopt;
}

bool isRevealMinute(const QString& hhmm) {
    return within(hhmm, "08:00", "08:01") || within(hhmm, "00:00", "00:01") || within(hhmm, "16:00", "16:01");
}

ShiftCode nextShift(ShiftCode shift) {
    switch (shift) {
        case ShiftCode::First:
            return ShiftCode::Second;
        case ShiftCode::Second:
            return ShiftCode::Third;
        case ShiftCode::Third:
            return ShiftCode::First;
    }
    return ShiftCode::First;
}

bool meterHasReported(QStringView totalText) {
    return totalText != u"0";
}

double productionBetween(QStringView shownTotal, QStringView storedTotal) {
    if (auto exact = exactDifference(shownTotal, storedTotal))
        return *exact;
    // Also reached by plain numbers with more than 18 significant digits or whose alignment
    // overflows.
    return leadingNumber(shownTotal) - leadingNumber(storedTotal);
}

QDateTime shiftEnd(ShiftCode shift, const QDate& riqi) {
    switch (shift) {
        case ShiftCode::First:
            return QDateTime(riqi, QTime(8, 0));
        case ShiftCode::Second:
            return QDateTime(riqi, QTime(16, 0));
        case ShiftCode::Third:
            return QDateTime(riqi.addDays(1), QTime(0, 0));
    }
    return {};
}

namespace {

double hoursBetween(const QDateTime& from, const QDateTime& to) {
    return std::max<qint64>(0, from.secsTo(to)) / 3600.0;
}

}  // namespace

double hoursSinceLastShift(const std::array<std::optional<QDate>, 3>& latestRiqi, ShiftCode booking,
                           const QDateTime& now) {
    std::optional<QDateTime> last;
    for (int i = 0; i < 3; ++i) {
        if (!latestRiqi[i])
            continue;
        const QDateTime end = shiftEnd(static_cast<ShiftCode>(i + 1), *latestRiqi[i]);
        // Ends are compared, not dates: shift 3 dated the 4th ends at midnight on the 5th, after
        // shift 2 of the 4th.
        if (!last || end > *last)
            last = end;
    }
    // With no rows at all, shift 1 booked at 07:57 counts from 00:00, which is 7.95 hours.
    if (!last) {
        // Its window lies in the last minutes of the day's shift, which began eight hours before it ends.
        last = shiftEnd(booking, now.date()).addSecs(-8 * 3600);
    }
    return hoursBetween(*last, now);
}

double hoursSinceLastDay(const std::optional<QDate>& latestShift3Riqi, const QDateTime& now) {
    // A shift-3 row dated yesterday ends at today's 00:00, so a press at 23:57 gives 23.95 hours
    // with or without it.
    const QDateTime last =
        latestShift3Riqi ? shiftEnd(ShiftCode::Third, *latestShift3Riqi) : QDateTime(now.date(), QTime(0, 0));
    return hoursBetween(last, now);
}

double binSpanHours(double sinceLastBooking, const std::optional<QDateTime>& since, const QDateTime& now) {
    return since ? std::max(sinceLastBooking, hoursBetween(*since, now)) : sinceLastBooking;
}

double mostDelivered(int maxFlow, double hours) {
    // A limit of 100 t/h over 8 hours allows 100 * 8.25 * 1.25 = 1031.25 t.
    return maxFlow * (hours + kAllowanceHours) * kFlowMargin;
}

BinFigure judgeShiftFigure(QStringView shown, QStringView stored, MeterState state, double most) {
    BinFigure f;
    // Nothing is subtracted for such a meter: difference and production stay 0, and storeReading
    // stays false so the stored total keeps counting.
    if (state != MeterState::Reported) {
        f.verdict = state == MeterState::Stale ? FigureVerdict::Stale : FigureVerdict::NotReported;
        return f;
    }
    f.difference = productionBetween(shown, stored);
    // Set before the verdict, because a reading that went back or ran too high still becomes the
    // new starting point. A difference exactly equal to most is booked.
    f.storeReading = true;
    if (f.difference < 0)
        f.verdict = FigureVerdict::WentBack;
    else if (f.difference > most)
        f.verdict = FigureVerdict::AboveLimit;
    else
        f.production = f.difference;
    return f;
}

BinFigure judgeDayFigure(QStringView shown, QStringView storedDay, MeterState state, double mostInDay,
                         const BinFigure& shiftFigure, bool earlierShiftSetAside) {
    BinFigure f = judgeShiftFigure(shown, storedDay, state, mostInDay);
    const bool shiftSetAside =
        shiftFigure.verdict == FigureVerdict::WentBack || shiftFigure.verdict == FigureVerdict::AboveLimit;
    // Only a day figure that would be booked is overridden; its own fault verdict stands.
    // difference and storeReading are kept, so the day's stored total still moves to the reading.
    if (f.verdict == FigureVerdict::Booked && shiftSetAside) {
        f.verdict = shiftFigure.verdict;
        f.production = 0;
    } else if (f.verdict == FigureVerdict::Booked && earlierShiftSetAside) {
        f.verdict = FigureVerdict::ShiftSetAside;
        f.production = 0;
    }
    return f;
}

}  // namespace blend::core
