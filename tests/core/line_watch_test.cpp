/*
 * Checks when a watch over a line reports that it keeps bringing garbage. For each interval
 * garbage is noted or not, then the interval is ended, and that last call answers whether to tell
 * now. Telling comes with the fifth bad interval if the five lie close enough together, and it
 * comes again only after kCleanIntervals clean ones in a row.
 */
#include "core/line_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using blend::core::LineWatch;

namespace {

// The intervals (counted from 0) after which the watch tells, for a pattern of intervals: 'x' brought
// garbage, '.' did not.
std::vector<int> toldAfter(const std::string& pattern) {
    LineWatch watch;
    std::vector<int> told;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == 'x')
            watch.noteGarbage();
        if (watch.endInterval())
            told.push_back(int(i));
    }
    return told;
}

std::string times(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += piece;
    return out;
}

}  // namespace

TEST(LineWatch, TellsOncePerBadSpell) {
    const std::string clean(LineWatch::kCleanIntervals, '.');
    const std::string almostClean(LineWatch::kCleanIntervals - 1, '.');
    const struct {
        const char* what;
        std::string pattern;
        // With every fourth interval bad the fifth is number 16 (0, 4, 8, 12, 16). After a full
        // clean stretch the second spell starts at 5 + kCleanIntervals and is told 4 later.
        std::vector<int> told;
    } cases[] = {
        {"a clean line", clean, {}},
        {"garbage in one interval of five, for long", times("x....", 500), {}},
        {"garbage in four intervals in a row, then clean", "xxxx" + clean, {}},
        // One meter of four that garbles every reply: its intervals are every fourth.
        {"one meter garbling for long", times("x...", 500), {16}},
        {"the whole line garbling for long", times("x", 2000), {4}},
        {"bad, clean for not quite long enough, bad again", "xxxxx" + almostClean + "xxxxx", {4}},
        {"bad, clean long enough, bad again", "xxxxx" + clean + "xxxxx", {4, 5 + LineWatch::kCleanIntervals + 4}},
        {"a clean stretch inside the spell does not end it", "xxxxx" + almostClean + "x" + almostClean + "xxxxx", {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(toldAfter(c.pattern), c.told);
    }
}
