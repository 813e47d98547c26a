#include "core/shift_rules.h"

#include <cmath>
#include <gtest/gtest.h>

namespace blend::core {
namespace {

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
    EXPECT_FALSE(meterHasReported(u"0"));
    EXPECT_TRUE(meterHasReported(u"0.0"));
    EXPECT_TRUE(meterHasReported(u"5678.9"));
}

TEST(ShiftProduction, ExactDecimalDifferenceAsNearestDouble) {
    const struct {
        const char* shown;
        const char* stored;
        double production;
    } cases[] = {
        {"5678.9", "5000.1", 678.8},  // binary subtraction gives 678.7999999999993
        {"900.7", "221.9", 678.8},    // and 678.8000000000001
        {"0.3", "0.1", 0.2},
        {"5678.9", "0", 5678.9},      // after a totals reset
        {"0.0", "0", 0.0},
        {"12.0", "12", 0.0},
        {"100.0", "250.5", -150.5},   // a meter reset books a negative amount
        {"100000000.0", "99999999.9", 0.1},
        {"1.25", "0.1", 1.15},        // a stored value with more places is still exact
        {" 7.5", "2.5 ", 5.0},
    };
    for (const auto& c : cases) {
        const double got = productionBetween(QString::fromLatin1(c.shown), QString::fromLatin1(c.stored));
        EXPECT_EQ(got, c.production) << c.shown << " - " << c.stored;
        EXPECT_FALSE(std::signbit(got) && got == 0) << "no negative zero";
    }
}

TEST(ShiftProduction, TextsThatAreNotPlainDecimalsFallBackToTheirLeadingNumber) {
    EXPECT_EQ(productionBetween(u"12.5t", u"2.5"), 10.0);
    EXPECT_EQ(productionBetween(u"abc", u"2.5"), -2.5);
    EXPECT_EQ(productionBetween(u"5.0", u""), 5.0);
    // Too many digits to align in 64 bits: double subtraction.
    EXPECT_EQ(productionBetween(u"123456789012345678", u"0.000000000000000001"), 123456789012345678.0);
}

}  // namespace
}  // namespace blend::core
