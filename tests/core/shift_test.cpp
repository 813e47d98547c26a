/*
 * Checks that a time cut down to its hour and minute picks one of three shifts, trying the last
 * second before and the first moment of each change: 08:00, 16:00 and midnight.
 */
#include "core/shift.h"

#include <gtest/gtest.h>

using namespace blend::core;

TEST(ShiftRules, ClockTextPicksTheShift) {
    const struct {
        QTime time;
        const char* hhmm;
        const char* shift;
    } cases[] = {
        {QTime(7, 59, 59), "07:59", "一班"}, {QTime(8, 0), "08:00", "二班"},       {QTime(15, 59, 59), "15:59", "二班"},
        {QTime(16, 0), "16:00", "三班"},     {QTime(23, 59, 59), "23:59", "三班"}, {QTime(0, 0), "00:00", "一班"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clockText(c.time), QString::fromLatin1(c.hhmm));
        EXPECT_EQ(shiftName(shiftAt(clockText(c.time))), QString::fromUtf8(c.shift)) << c.hhmm;
    }
}
