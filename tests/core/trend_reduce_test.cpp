// The reduction of a trend to what the chart's pixel columns can show.
#include "core/trend_reduce.h"

#include <gtest/gtest.h>
#include <algorithm>

namespace blend::core {
namespace {

// Rounds down to a whole minute. The literal is already a multiple of 60, so the remainder is 0,
// but another start would still land on a minute.
constexpr std::int64_t kT0 = 1'800'000'000 - 1'800'000'000 % 60;
constexpr std::int64_t kWeek = 7 * 24 * 60;

// One sample a minute from kT0: index i has the time kT0 + 60 * i, so the cases can find a sample
// by its index.
std::vector<TrendSample> minutes(int count, double value) {
    std::vector<TrendSample> s;
    for (int i = 0; i < count; ++i)
        s.push_back({kT0 + 60 * i, value});
    return s;
}

// Drops the borders between segments, so gaps can only be checked by the number of segments,
// before this is called.
std::vector<TrendPoint> flat(const std::vector<TrendSegment>& segments) {
    std::vector<TrendPoint> all;
    for (const TrendSegment& s : segments)
        all.insert(all.end(), s.begin(), s.end());
    return all;
}

TEST(TrendReduce, KeepsPeaksAndGapsAndFewPointsPerColumn) {
    struct Case {
        const char* name;
        std::vector<TrendSample> samples;
        std::int64_t minutes;  // the span, from kT0
        int columns;
        std::size_t segments;
        // Points that must come through with their exact time and value, in whichever segment.
        std::vector<TrendPoint> mustHave;
    };
    auto week = [](auto change) {
        std::vector<TrendSample> s = minutes(kWeek, 40);
        change(s);
        return s;
    };
    const std::int64_t spikeAt = kT0 + 60 * 4321;
    const std::vector<Case> cases = {
        {"one-minute spike in a week", week([&](auto& s) { s[4321].value = 180; }), kWeek, 800, 1, {{spikeAt, 180}}},
        {"one-minute dip to 0 in a week", week([&](auto& s) { s[4321].value = 0; }), kWeek, 800, 1, {{spikeAt, 0}}},
        {"stale minute is a gap",
         week([&](auto& s) { s[4321].value.reset(); }),
         kWeek,
         800,
         2,
         {{spikeAt - 60, 40}, {spikeAt + 60, 40}}},
        {"missing rows are a gap",
         week([&](auto& s) { s.erase(s.begin() + 4321, s.begin() + 4400); }),
         kWeek,
         800,
         2,
         {{spikeAt - 60, 40}, {kT0 + 60 * 4400, 40}}},
        {"empty", {}, 60, 800, 0, {}},
        {"all stale", {{kT0, std::nullopt}, {kT0 + 60, std::nullopt}}, 60, 800, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A week is 10080 samples, while the bound below allows 4 * (800 + 1) = 3204 points for
        // one segment, so a reduction that passes everything through fails.
        const auto reduced = reduceTrend(c.samples, kT0, kT0 + 60 * c.minutes, c.columns);
        EXPECT_EQ(reduced.size(), c.segments);
        const std::vector<TrendPoint> all = flat(reduced);
        for (const TrendPoint& p : c.mustHave)
            EXPECT_NE(std::find(all.begin(), all.end(), p), all.end()) << p.t << " " << p.value;
        // At most four points per column and segment, in time order.
        EXPECT_LE(all.size(), 4u * (static_cast<std::size_t>(c.columns) + c.segments));
        EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](auto& a, auto& b) { return a.t < b.t; }));
        // An empty segment would add to the count checked above without adding a point.
        for (const TrendSegment& s : reduced)
            EXPECT_FALSE(s.empty());
    }
}

TEST(TrendReduce, WiderThanThePointsGivesThemUnchanged) {
    std::vector<TrendSample> s;
    std::vector<TrendPoint> expected;
    for (int i = 0; i < 60; ++i) {
        // Runs 0, 4, 8, 1, 5, 9 and so on: neighbours always differ, so a dropped or swapped point
        // shows.
        const double v = (i * 37) % 11;
        s.push_back({kT0 + 60 * i, v});
        expected.push_back({kT0 + 60 * i, v});
    }
    // 3600 s over 800 columns is 4.5 s a column, so samples 60 s apart never share one.
    const auto reduced = reduceTrend(s, kT0, kT0 + 3600, 800);
    ASSERT_EQ(reduced.size(), 1u);
    EXPECT_EQ(reduced[0], expected);
    // Outside the span is left out.
    const auto half = reduceTrend(s, kT0 + 1800, kT0 + 3600, 800);
    ASSERT_EQ(half.size(), 1u);
    // Sample 30 lies exactly on the start, kT0 + 1800, and is kept: the start belongs to the span.
    EXPECT_EQ(half[0], std::vector<TrendPoint>(expected.begin() + 30, expected.end()));
}

// An alarm mark sits on its bin's line as drawn: on the stroke between two points, at the end of the
// stretch when it falls in a gap or beyond the line.
TEST(TrendReduce, ValueOnLineFollowsTheStrokeAndStopsAtGaps) {
    const std::vector<TrendSegment> line = {{{100, 10}, {160, 40}, {220, 40}}, {{400, 70}, {460, 80}}};
    struct Case {
        std::int64_t t;
        std::optional<double> value;
    };
    const Case cases[] = {
        {100, 10}, {130, 25},  // on a point, half way along a stroke
        {220, 40}, {250, 40},  // a gap: the nearer end, the stretch before
        {380, 70}, {430, 75},  // nearer the next stretch; inside it
        {50, 10},  {900, 80},  // before the first point, after the last
    };
    for (const Case& c : cases)
        EXPECT_EQ(valueOnLine(line, c.t), c.value) << c.t;
    EXPECT_EQ(valueOnLine(std::vector<TrendSegment>{}, 100), std::nullopt);
    EXPECT_EQ(valueOnLine(std::vector<TrendSegment>{{}}, 100), std::nullopt);
}

}  // namespace
}  // namespace blend::core
