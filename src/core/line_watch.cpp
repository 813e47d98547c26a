/*
 * Shifts each ended interval into a bit history and counts its noisy bits to find the turn to bad.
 */
#include "core/line_watch.h"

#include <bit>

namespace blend::core {

bool LineWatch::endInterval() {
    // Shifting a 32-bit word by 32 is undefined, so a full window gets its mask directly.
    constexpr std::uint32_t window = kWindowIntervals == 32 ? ~0u : (1u << kWindowIntervals) - 1;
    recent_ = ((recent_ << 1) | (noisyNow_ ? 1u : 0u)) & window;
    cleanRun_ = noisyNow_ ? 0 : cleanRun_ + 1;
    noisyNow_ = false;
    if (bad_) {
        if (cleanRun_ >= cleanIntervals_)
            bad_ = false;
        return false;
    }
    if (std::popcount(recent_) < noisyIntervals_)
        return false;
    bad_ = true;
    return true;
}

}  // namespace blend::core
