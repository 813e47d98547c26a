// What the console shows beside the settings: the actual total, each bin's share of the last minute's
// flow against its share of the set flows, and the start allowance's 启动中.
#include "core/actual_blend.h"

#include <gtest/gtest.h>

namespace blend::core {
namespace {

constexpr qint64 kS = 1000;

FrameRun running(std::array<bool, 4> on, std::array<int, 4> setFlow) {
    FrameRun run;
    run.running = on;
    run.setFlow = setFlow;
    return run;
}

// Every meter read every 2 s from fromS to toS (seconds), at the flows given.
void feed(ActualBlend& blend, qint64 fromS, qint64 toS, std::array<double, 4> flows) {
    for (qint64 t = fromS; t < toS; t += 2)
        for (int bin = 1; bin <= 4; ++bin)
            blend.reading(bin, flows[std::size_t(bin - 1)], t * kS);
}

TEST(ActualBlend, SharesAreTheLastMinutesTimeAverageOfTheShownFlows) {
    const AlarmThresholds t;
    ActualBlend blend;
    EXPECT_FALSE(blend.bin(1, 0, t).sharePercent) << "nothing read yet";

    feed(blend, 0, 120, {30, 30, 40, 0});
    EXPECT_DOUBLE_EQ(blend.totalFlow(), 100);
    EXPECT_NEAR(*blend.bin(1, 120 * kS, t).sharePercent, 30, 1e-9);
    EXPECT_NEAR(*blend.bin(3, 120 * kS, t).sharePercent, 40, 1e-9);
    EXPECT_NEAR(*blend.bin(4, 120 * kS, t).sharePercent, 0, 1e-9);

    // Bin 3 stops for the last half minute: the total says so at once, the minute's share by half.
    feed(blend, 120, 150, {30, 30, 0, 0});
    EXPECT_DOUBLE_EQ(blend.totalFlow(), 60);
    // Over the minute: 30, 30 and 20 t/h on average.
    EXPECT_NEAR(*blend.bin(3, 150 * kS, t).sharePercent, 25, 0.5);
    EXPECT_NEAR(*blend.bin(1, 150 * kS, t).sharePercent, 37.5, 0.5);
    // A minute later the old flows are forgotten.
    feed(blend, 150, 212, {30, 30, 0, 0});
    EXPECT_NEAR(*blend.bin(1, 212 * kS, t).sharePercent, 50, 1e-9);
    EXPECT_NEAR(*blend.bin(3, 212 * kS, t).sharePercent, 0, 1e-9);

    // A silent meter's last reading holds, as the console shows it, and its bin says it is old.
    blend.setStale(2, true);
    EXPECT_TRUE(blend.bin(2, 230 * kS, t).stale);
    EXPECT_TRUE(blend.anyStale());
    EXPECT_NEAR(*blend.bin(2, 230 * kS, t).sharePercent, 50, 1e-9);
    blend.reading(2, 30, 232 * kS);
    EXPECT_FALSE(blend.bin(2, 232 * kS, t).stale);

    // A meter read far more often than the poll asks (here ten times a second) still counts its whole
    // minute.
    for (qint64 t = 2400; t < 3000; ++t) {
        blend.reading(1, 30, t * 100);
        if (t % 20 == 0)
            for (int bin = 2; bin <= 4; ++bin)
                blend.reading(bin, bin == 2 ? 30 : 0, t * 100);
    }
    EXPECT_NEAR(*blend.bin(1, 300 * kS, t).sharePercent, 50, 1e-9);

    // Nothing flows: no share to tell.
    feed(blend, 300, 370, {0, 0, 0, 0});
    EXPECT_FALSE(blend.bin(1, 370 * kS, t).sharePercent);
}

TEST(ActualBlend, ABinFarBelowItsSetFlowIsStartingOnlyDuringItsAllowance) {
    AlarmThresholds t;  // 60 s allowance, the 15 % band
    ActualBlend blend;
    feed(blend, 0, 10, {0, 0, 0, 0});
    blend.commanded(running({true, true, false, false}, {60, 40, 0, 0}), 10 * kS, t);

    struct Case {
        const char* what;
        qint64 atS;
        std::array<double, 4> flows;
        std::array<bool, 4> starting;
    };
    const Case cases[] = {
        {"at 0 t/h against 60 and 40", 12, {0, 0, 0, 0}, {true, true, false, false}},
        {"bin 2 at 35 of 40 is within the band", 30, {20, 35, 0, 0}, {true, false, false, false}},
        {"the allowance is over: the flow alarms judge now", 71, {0, 0, 0, 0}, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int bin = 1; bin <= 4; ++bin)
            blend.reading(bin, c.flows[std::size_t(bin - 1)], c.atS * kS);
        for (int bin = 1; bin <= 4; ++bin)
            EXPECT_EQ(blend.bin(bin, c.atS * kS, t).starting, c.starting[std::size_t(bin - 1)]) << bin;
    }

    // A set flow changed while running starts that bin's allowance again; a silent meter is not judged.
    blend.commanded(running({true, true, false, false}, {60, 80, 0, 0}), 80 * kS, t);
    blend.reading(1, 0, 81 * kS);
    blend.reading(2, 0, 81 * kS);
    EXPECT_FALSE(blend.bin(1, 81 * kS, t).starting);
    EXPECT_TRUE(blend.bin(2, 81 * kS, t).starting);
    blend.setStale(2, true);
    EXPECT_FALSE(blend.bin(2, 82 * kS, t).starting);
    // A stop ends every allowance.
    blend.reading(2, 0, 83 * kS);
    blend.commanded(running({false, false, false, false}, {60, 80, 0, 0}), 84 * kS, t);
    EXPECT_FALSE(blend.bin(2, 85 * kS, t).starting);
}

TEST(ActualBlend, AShareBeyondTheBlendPointsIsToldOnceNoFeederIsComingUp) {
    AlarmThresholds t;
    t.blendPoints = 5;
    t.rampAllowanceMs = 30 * kS;
    ActualBlend blend;
    // Set 60 / 40 of the line; the feeders deliver 50 / 50.
    blend.commanded(running({true, true, false, false}, {60, 40, 0, 0}), 0, t);
    feed(blend, 0, 20, {50, 50, 0, 0});
    ActualBin one = blend.bin(1, 20 * kS, t);
    EXPECT_NEAR(*one.setSharePercent, 60, 1e-9);
    EXPECT_NEAR(*one.sharePercent, 50, 1e-9);
    EXPECT_FALSE(one.beyond) << "still in the start allowance";

    feed(blend, 20, 90, {50, 50, 0, 0});
    EXPECT_TRUE(blend.bin(1, 90 * kS, t).beyond);
    EXPECT_TRUE(blend.bin(2, 90 * kS, t).beyond);
    EXPECT_FALSE(blend.bin(3, 90 * kS, t).beyond) << "0 of 0";

    // Within the points: 57 / 43 against 60 / 40.
    feed(blend, 90, 160, {57, 43, 0, 0});
    EXPECT_FALSE(blend.bin(1, 160 * kS, t).beyond);

    // Bin 3 delivers while not chosen to run: its 0 % set share is far off.
    feed(blend, 160, 230, {57, 43, 25, 0});
    EXPECT_TRUE(blend.bin(3, 230 * kS, t).beyond);
    EXPECT_NEAR(*blend.bin(3, 230 * kS, t).setSharePercent, 0, 1e-9);

    // A silent meter is grey, not amber; a stopped line has no set share to be off from.
    blend.setStale(3, true);
    EXPECT_FALSE(blend.bin(3, 231 * kS, t).beyond);
    blend.commanded(running({false, false, false, false}, {60, 40, 0, 0}), 232 * kS, t);
    EXPECT_FALSE(blend.bin(1, 233 * kS, t).setSharePercent);
    EXPECT_FALSE(blend.bin(1, 233 * kS, t).beyond);
}

}  // namespace
}  // namespace blend::core
