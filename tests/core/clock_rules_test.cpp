// The clock's rules: a jump against the steady count, a step in words, the handover windows a jump
// meets, and the UTC zone.
#include "core/clock_rules.h"

#include <gtest/gtest.h>

using namespace blend::core;

namespace {

// Local time, since no zone is given. The rows below then vary only the day of December 2026 and
// the time of day.
QDateTime at(int day, int h, int m, int s = 0) {
    return QDateTime(QDate(2026, 12, day), QTime(h, m, s));
}

}  // namespace

TEST(ClockRules, AJumpIsTheWallClockMovingMoreThanAMinuteAwayFromTheSteadyCount) {
    const struct {
        const char* what;
        // The step is wallMs minus steadyMs, and only a difference beyond 60,000 ms either way
        // counts. 62,000 - 2,000 is exactly a minute and gives no jump; 62,001 - 2,000 = 60,001
        // does, as does -58,001 - 2,000 = -60,001.
        qint64 wallMs, steadyMs;  // how far each moved between the looks
        std::optional<qint64> step;
    } cases[] = {
        {"time passing", 2000, 2000, std::nullopt},
        {"a long pause of the loop", 600'000, 600'000, std::nullopt},
        {"slewed by a minute", 62'000, 2000, std::nullopt},
        {"set forward", 62'001, 2000, 60'001},
        {"set back", -58'001, 2000, -60'001},
        {"set back by an hour", -3'598'000, 2000, -3'600'000},
    };
    for (const auto& c : cases) {
        const ClockSample before{at(21, 7, 50), 1'000'000};
        const ClockSample after{before.wall.addMSecs(c.wallMs), before.steadyMs + c.steadyMs};
        const auto jump = clockJump(before, after);
        // Both must agree before either is dereferenced below; a mismatch ends the whole test, not
        // just this row.
        ASSERT_EQ(jump.has_value(), c.step.has_value()) << c.what;
        if (jump) {
            EXPECT_EQ(jump->stepMs(), *c.step) << c.what;
            // The old clock carried on by the steady count, not the last look itself: for "set
            // forward", 07:50:02 is where the jump starts and 07:51:02.001 where it ends.
            EXPECT_EQ(jump->from, before.wall.addMSecs(c.steadyMs)) << c.what << ": the time it would have shown";
            EXPECT_EQ(jump->to, after.wall) << c.what;
        }
    }
}

// The sign picks the direction word and units of zero are left out. Minutes standing alone read
// 分钟, but 分 beside other units.
TEST(ClockRules, StepInWords) {
    EXPECT_EQ(clockStepText(20 * 60'000), QStringLiteral("向前 20 分钟"));
    EXPECT_EQ(clockStepText(-(3600'000 + 2 * 60'000 + 5000)), QStringLiteral("向后 1 小时 2 分 5 秒"));
    EXPECT_EQ(clockStepText(61'000), QStringLiteral("向前 1 分 1 秒"));
    EXPECT_EQ(clockStepText(-3 * 86'400'000LL), QStringLiteral("向后 3 天"));
}

// A window includes its opening minute and excludes its closing one: 07:55 to 07:59:59 meets
// nothing, while landing on 16:00 has skipped shift 2's window. Skipped and Again are a whole
// window passed forward or back; Entered and Left depend on which end of the jump lies inside,
// whatever the direction.
TEST(ClockRules, WindowsAJumpMeets) {
    using W = WindowCrossing;
    using S = ShiftCode;
    struct Met {
        S shift;
        QDateTime opens;
        W how;
    };
    const struct {
        const char* what;
        QDateTime from, to;
        // Expected crossings in order of opening time; empty when both ends share a window or none
        // lies between them.
        std::vector<Met> met;
    } cases[] = {
        {"over shift 1's window", at(21, 7, 50), at(21, 8, 10), {{S::First, at(21, 7, 55), W::Skipped}}},
        {"into it", at(21, 7, 50), at(21, 7, 56), {{S::First, at(21, 7, 55), W::Entered}}},
        {"out of it, forward", at(21, 7, 57), at(21, 8, 3), {{S::First, at(21, 7, 55), W::Left}}},
        {"out of it, back", at(21, 7, 57), at(21, 7, 40), {{S::First, at(21, 7, 55), W::Left}}},
        {"back over it", at(21, 8, 5), at(21, 7, 50), {{S::First, at(21, 7, 55), W::Again}}},
        {"back into it", at(21, 8, 5), at(21, 7, 58), {{S::First, at(21, 7, 55), W::Entered}}},
        {"within it", at(21, 7, 55), at(21, 7, 59, 59), {}},
        {"between windows", at(21, 9, 0), at(21, 15, 54, 59), {}},
        {"onto the minute it closes", at(21, 15, 50), at(21, 16, 0), {{S::Second, at(21, 15, 55), W::Skipped}}},
        // Shift 3's window closes at 23:59, a minute before the day does.
        {"23:59 is past shift 3's window",
         at(21, 23, 50),
         at(21, 23, 59, 30),
         {{S::Third, at(21, 23, 55), W::Skipped}}},
        {"over midnight and the morning",
         at(21, 23, 50),
         at(22, 8, 10),
         {{S::Third, at(21, 23, 55), W::Skipped}, {S::First, at(22, 7, 55), W::Skipped}}},
    };
    for (const auto& c : cases) {
        const auto met = handoverCrossings(c.from, c.to);
        // Equal sizes keep the index into c.met in range.
        ASSERT_EQ(met.size(), c.met.size()) << c.what;
        for (std::size_t i = 0; i < met.size(); ++i) {
            EXPECT_EQ(met[i].shift, c.met[i].shift) << c.what;
            EXPECT_EQ(met[i].opens, c.met[i].opens) << c.what;
            EXPECT_EQ(met[i].how, c.met[i].how) << c.what;
        }
    }
}

TEST(ClockRules, AJumpOfYearsLooksOnlyAtTheDaysNearItsEnds) {
    // An RTC reset to 1970 and set right by the time service: not ten thousand days of windows.
    const QDateTime from(QDate(1970, 1, 1), QTime(0, 0, 30)), to = at(21, 12, 0);
    const auto met = handoverCrossings(from, to);
    // Three windows a day, over kCrossingDays + 1 days at each of the two ends.
    EXPECT_LE(met.size(), std::size_t(3 * 2 * (kCrossingDays + 1)));
    ASSERT_FALSE(met.empty());
    EXPECT_EQ(met.front().opens.date(), from.date());
    // The jump ends at noon, so that day's 07:55 window is the last one met; 15:55 is still ahead.
    EXPECT_EQ(met.back().opens, at(21, 7, 55));
    for (std::size_t i = 1; i < met.size(); ++i)
        EXPECT_LT(met[i - 1].opens, met[i].opens) << "earliest first";
}

TEST(ClockRules, UtcZoneIsOffsetZeroUnderAUtcName) {
    // In January London is also at offset 0, so its row can only be told from UTC by name; a
    // summer date would let the offset decide.
    const QDateTime winter(QDate(2026, 1, 15), QTime(12, 0), QTimeZone::utc());
    const struct {
        const char* id;
        bool utc;
    } cases[] = {
        {"UTC", true},
        {"Etc/UTC", true},
        {"Etc/UCT", true},
        {"Asia/Shanghai", false},
        {"Europe/London", false},  // offset 0 in winter, but a zone of its own
        {"Africa/Abidjan", false},
    };
    for (const auto& c : cases) {
        const QTimeZone zone(QByteArray(c.id));
        ASSERT_TRUE(zone.isValid()) << c.id;
        EXPECT_EQ(isUtcZone(zone, winter), c.utc) << c.id;
    }
    // A default-constructed QTimeZone is invalid, so it has neither a name nor an offset to go by.
    EXPECT_FALSE(isUtcZone(QTimeZone(), winter)) << "no zone known is not UTC";
}
