/*
 * Checks the rules of shift booking from the clock to the tonnes. The clock text decides which
 * shift may hand over; meter readings, kept as decimal text, give the production as a difference;
 * and the hours since the last booking set the most a feeder can have delivered in that time.
 * Readings, meter state and limit then meet in a verdict that says whether the figure counts and
 * whether the reading is stored. The day figure is judged after the shift figure and depends on
 * it.
 */
#include "core/shift_rules.h"

#include <gtest/gtest.h>
#include <cmath>

namespace blend::core {
namespace {

// The windows open five minutes before 08:00, 16:00 and midnight, and the reveal minute is the
// full hour itself. The third shift's window is one minute shorter: 23:58 is its last minute, and
// 23:59 belongs to no window.
TEST(ShiftWindows, WindowsAndRevealMinutesByClockText) {
    const struct {
        const char* hhmm;
        int window;  // shift whose handover is open, 0 for none
        bool reveal;
    } cases[] = {
        {"07:54", 0, false}, {"07:55", 1, false}, {"07:59", 1, false}, {"08:00", 0, true},  {"08:01", 0, false},
        {"15:54", 0, false}, {"15:55", 2, false}, {"15:59", 2, false}, {"16:00", 0, true},  {"16:01", 0, false},
        {"23:54", 0, false}, {"23:55", 3, false}, {"23:58", 3, false}, {"23:59", 0, false}, {"00:00", 0, true},
        {"00:01", 0, false}, {"12:00", 0, false},
    };
    for (const auto& c : cases) {
        const QString t = QString::fromLatin1(c.hhmm);
        const auto window = handoverWindowAt(t);
        // An empty result becomes 0, which works as "none" only because the shift codes start at
        // 1.
        EXPECT_EQ(window ? static_cast<int>(*window) : 0, c.window) << c.hhmm;
        EXPECT_EQ(isRevealMinute(t), c.reveal) << c.hhmm;
    }
}

TEST(ShiftWindows, NextShiftWrapsAtMidnight) {
    EXPECT_EQ(nextShift(ShiftCode::First), ShiftCode::Second);
    EXPECT_EQ(nextShift(ShiftCode::Second), ShiftCode::Third);
    EXPECT_EQ(nextShift(ShiftCode::Third), ShiftCode::First);
}

TEST(ShiftProduction, OnlyTheStartUpZeroMeansNotReported) {
    // The decision rests on the text, not on the number: "0" and "0.0" have the same value, but
    // only the second is a reading.
    EXPECT_FALSE(meterHasReported(u"0"));
    EXPECT_TRUE(meterHasReported(u"0.0"));
    EXPECT_TRUE(meterHasReported(u"5678.9"));
}

// The digits are subtracted as whole numbers at a common scale: 5678.9 - 5000.1 is 56789 - 50001 =
// 6788 tenths, hence 678.8. With 1.25 - 0.1 the scale is hundredths, 125 - 10 = 115.
TEST(ShiftProduction, ExactDecimalDifferenceAsNearestDouble) {
    const struct {
        const char* shown;
        const char* stored;
        double production;
    } cases[] = {
        {"5678.9", "5000.1", 678.8},  // binary subtraction gives 678.7999999999993
        {"900.7", "221.9", 678.8},    // and 678.8000000000001
        {"0.3", "0.1", 0.2},
        {"5678.9", "0", 5678.9},  // after a totals reset
        {"0.0", "0", 0.0},
        {"12.0", "12", 0.0},
        {"100.0", "250.5", -150.5},  // a meter reset: the booking sets it aside
        {"100000000.0", "99999999.9", 0.1},
        {"1.25", "0.1", 1.15},  // a stored value with more places is still exact
        {" 7.5", "2.5 ", 5.0},
    };
    for (const auto& c : cases) {
        const double got = productionBetween(QString::fromLatin1(c.shown), QString::fromLatin1(c.stored));
        // Exact equality is intended here; a tolerance would also accept the binary noise that
        // this subtraction avoids.
        EXPECT_EQ(got, c.production) << c.shown << " - " << c.stored;
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is checked separately.
        EXPECT_FALSE(std::signbit(got) && got == 0) << "no negative zero";
    }
}

TEST(ShiftProduction, TextsThatAreNotPlainDecimalsFallBackToTheirLeadingNumber) {
    // "12.5t" counts as 12.5, while "abc" and an empty text count as 0; so an unreadable shown
    // value gives a negative difference, 0 - 2.5.
    EXPECT_EQ(productionBetween(u"12.5t", u"2.5"), 10.0);
    EXPECT_EQ(productionBetween(u"abc", u"2.5"), -2.5);
    EXPECT_EQ(productionBetween(u"5.0", u""), 5.0);
    // Too many digits to align in 64 bits: double subtraction.
    EXPECT_EQ(productionBetween(u"123456789012345678", u"0.000000000000000001"), 123456789012345678.0);
}

// The span a booking's figures are measured against, from the shift tables' latest dates.
TEST(ShiftProduction, HoursSinceTheLastBookedShiftEnded) {
    const QDate day(2026, 12, 22);
    const QDate before = day.addDays(-1);
    const std::optional<QDate> none;
    // The array holds the latest booked date of shifts 1 to 3, in that order. Shifts end at 08:00,
    // 16:00 and midnight, and the span runs from the latest such end: 08:00 to 15:57 is 7.95 h.
    // Booking a shift again inside its window would put that end in the future, so the result is 0
    // and not negative. Without any row the span starts with the shift itself.
    const struct {
        const char* what;
        std::array<std::optional<QDate>, 3> latest;
        ShiftCode booking;
        QTime at;
        double hours;
    } cases[] = {
        {"shift 1 after yesterday's shift 3",
         {before, before, before},
         ShiftCode::First,
         QTime(7, 55),
         7.0 + 55 / 60.0},
        {"shift 2 after today's shift 1", {day, before, before}, ShiftCode::Second, QTime(15, 57), 7.95},
        {"shift 3 after today's shift 2", {day, day, before}, ShiftCode::Third, QTime(23, 58, 30), 7.975},
        {"missed window: since yesterday's shift 2",
         {before, before, none},
         ShiftCode::First,
         QTime(7, 56),
         16 - 4 / 60.0},
        {"the same shift again in its window", {day, day, before}, ShiftCode::Second, QTime(15, 58), 0},
        {"shift 3 again: its row ends at midnight", {day, day, day}, ShiftCode::Third, QTime(23, 57), 0},
        {"first booking ever: since the shift began",
         {none, none, none},
         ShiftCode::First,
         QTime(7, 56),
         7 + 56 / 60.0},
        {"first booking ever, shift 3", {none, none, none}, ShiftCode::Third, QTime(23, 56), 7 + 56 / 60.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(hoursSinceLastShift(c.latest, c.booking, QDateTime(day, c.at)), c.hours, 1e-9) << c.what;

    // A booked day ends at the midnight after it, so a row from three days back gives 48 h plus 23
    // h 56 min. Without a row the count starts at today's midnight.
    EXPECT_NEAR(hoursSinceLastDay(before, QDateTime(day, QTime(23, 56))), 23 + 56 / 60.0, 1e-9);
    EXPECT_NEAR(hoursSinceLastDay(day.addDays(-3), QDateTime(day, QTime(23, 56))), 71 + 56 / 60.0, 1e-9);
    EXPECT_NEAR(hoursSinceLastDay(std::nullopt, QDateTime(day, QTime(23, 56))), 23 + 56 / 60.0, 1e-9);
    EXPECT_EQ(hoursSinceLastDay(day, QDateTime(day, QTime(23, 58))), 0);
}

TEST(ShiftProduction, FiguresThatCannotBeProductionAreSetAside) {
    // Bin 3's feeder, 120 t/h, over one shift: 120 x 8.25 h x 1.25 = 1237.5 t at most.
    const double most = mostDelivered(120, 8.0);
    // A quarter of an hour is added to the span and a quarter to the result, so a span of 0 still
    // allows 100 x 0.25 x 1.25 = 31.25 t.
    EXPECT_DOUBLE_EQ(most, 1237.5);
    EXPECT_DOUBLE_EQ(mostDelivered(100, 0), 31.25);  // booked again in the same window

    using V = FigureVerdict;
    // The meter state is looked at before the numbers: a stale 9999.9 is Stale, not AboveLimit. A
    // reported reading is stored even when its figure is set aside, so that after a replaced or
    // cleared meter the next difference starts from the new total. The limit itself still counts
    // as booked: 6237.6 - 5000.1 = 1237.5.
    const struct {
        const char* shown;
        const char* stored;
        MeterState state;
        V verdict;
        double production;
        bool storeReading;
    } cases[] = {
        {"5678.9", "5000.1", MeterState::Reported, V::Booked, 678.8, true},
        {"5000.1", "5000.1", MeterState::Reported, V::Booked, 0, true},
        {"6237.6", "5000.1", MeterState::Reported, V::Booked, 1237.5, true},  // right at the limit
        {"6237.7", "5000.1", MeterState::Reported, V::AboveLimit, 0, true},
        {"99999.9", "12.0", MeterState::Reported, V::AboveLimit, 0, true},  // a replaced meter
        {"5000.0", "5000.1", MeterState::Reported, V::WentBack, 0, true},
        {"0.0", "5000.1", MeterState::Reported, V::WentBack, 0, true},  // cleared on the instrument
        {"0", "5000.1", MeterState::NotReported, V::NotReported, 0, false},
        {"9999.9", "5000.1", MeterState::Stale, V::Stale, 0, false},
        {"0.0", "5000.1", MeterState::Stale, V::Stale, 0, false},
    };
    for (const auto& c : cases) {
        const BinFigure f =
            judgeShiftFigure(QString::fromLatin1(c.shown), QString::fromLatin1(c.stored), c.state, most);
        EXPECT_EQ(f.verdict, c.verdict) << c.shown << " over " << c.stored;
        EXPECT_EQ(f.production, c.production) << c.shown << " over " << c.stored;
        EXPECT_EQ(f.storeReading, c.storeReading) << c.shown << " over " << c.stored;
    }
}

TEST(ShiftProduction, ADayFigureFollowsItsShiftFigure) {
    // These come to 100 x 8.25 x 1.25 = 1031.25 t and 100 x 24.25 x 1.25 = 3031.25 t. In the
    // second row the shift's 600 t fit, but the day's 3100 t do not.
    const double shiftMost = mostDelivered(100, 8);
    const double dayMost = mostDelivered(100, 24);
    using V = FigureVerdict;
    const struct {
        const char* what;
        const char* shown;
        const char* stored;     // cunchu
        const char* storedDay;  // cunchu2
        MeterState state;
        V shift;
        V day;
        double dayProduction;
    } cases[] = {
        {"both booked", "2500.0", "2000.0", "1000.0", MeterState::Reported, V::Booked, V::Booked, 1500},
        {"day beyond its own limit", "4100.0", "3500.0", "1000.0", MeterState::Reported, V::Booked, V::AboveLimit, 0},
        // Cleared during the shift and counted past the day's stored total since: the day difference
        // looks plausible but holds the clearing.
        {"cleared, then counted", "600.0", "2000.0", "400.0", MeterState::Reported, V::WentBack, V::WentBack, 0},
        {"replaced with a larger total", "9000.0", "2000.0", "1000.0", MeterState::Reported, V::AboveLimit,
         V::AboveLimit, 0},
        {"day stored total above the reading", "2500.0", "2000.0", "2600.0", MeterState::Reported, V::Booked,
         V::WentBack, 0},
        {"stale", "2500.0", "2000.0", "1000.0", MeterState::Stale, V::Stale, V::Stale, 0},
    };
    for (const auto& c : cases) {
        const BinFigure shift =
            judgeShiftFigure(QString::fromLatin1(c.shown), QString::fromLatin1(c.stored), c.state, shiftMost);
        // The shift has to be judged first because its figure is an argument here. If it was set
        // aside, the day takes over its verdict, even where its own difference looks possible, as
        // with 600 - 400 = 200. It does not work the other way: a refused day leaves its shift
        // booked.
        const BinFigure day =
            judgeDayFigure(QString::fromLatin1(c.shown), QString::fromLatin1(c.storedDay), c.state, dayMost, shift);
        EXPECT_EQ(shift.verdict, c.shift) << c.what;
        EXPECT_EQ(day.verdict, c.day) << c.what;
        EXPECT_EQ(day.production, c.dayProduction) << c.what;
        // Whether the reading is stored depends on the meter state alone, not on the day's
        // verdict.
        EXPECT_EQ(day.storeReading, c.state == MeterState::Reported) << c.what;
    }
}

}  // namespace
}  // namespace blend::core
