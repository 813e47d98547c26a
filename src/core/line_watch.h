#pragma once

#include <cstdint>

namespace blend::core {

// Whether a field line keeps bringing garbage (rejected replies, characters given up by
// resynchronisation), judged over the meter poll's intervals (one tick, 500 ms) so the judgement
// follows the poll and not the wall clock.
//
// An interval is noisy when any garbage came in it. The line turns bad when at least kNoisyIntervals
// of the last kWindowIntervals were noisy (10 s): one meter of four garbling every reply is enough,
// a parity error now and then is not. It is clean again only after kCleanIntervals in a row brought
// no garbage (2 min). Only the turn to bad is told, so a fault that stays is told once, and one that
// comes and goes once per spell.
class LineWatch {
public:
    static constexpr int kWindowIntervals = 20;
    static constexpr int kNoisyIntervals = 5;
    static constexpr int kCleanIntervals = 240;

    // The defaults above, or blendstation.ini's (core/settings.h): noisyIntervals within the window
    // turn the line bad, cleanIntervals in a row turn it clean.
    LineWatch() = default;
    LineWatch(int noisyIntervals, int cleanIntervals)
        : noisyIntervals_(noisyIntervals), cleanIntervals_(cleanIntervals) {}

    // Garbage came in the current interval.
    void noteGarbage() { noisyNow_ = true; }
    // Ends the current interval; true when the line has just turned bad.
    bool endInterval();
    bool isBad() const { return bad_; }

private:
    static_assert(kWindowIntervals <= 32, "the window is one bit per interval of a 32-bit word");
    std::uint32_t recent_ = 0;  // bit i: the interval i before the last one ended was noisy
    bool noisyNow_ = false;
    bool bad_ = false;
    int cleanRun_ = 0;
    int noisyIntervals_ = kNoisyIntervals;
    int cleanIntervals_ = kCleanIntervals;
};

}  // namespace blend::core
