#pragma once

#include <QByteArray>
#include <QDateTime>
#include <array>
#include <cstdint>
#include <optional>

namespace blend::core {

// One minute of the flow history: what each bin did in the minute starting at minuteStart (epoch
// seconds, a multiple of 60). Epoch seconds rather than local text: one integer is the table's own
// key (no second index), sorts and compares as time, and a clock change across the minute cannot
// make two minutes read the same.
struct FlowMinute {
    std::int64_t minuteStart = 0;
    struct Bin {
        std::optional<double> meanFlow;  // t/h; none when no reading came in the minute (a stale meter)
        int setFlow = 0;                 // t/h, as last sent to the controller
        std::optional<double> total;     // t, the last reading of the minute
        bool ran = false;                // running at any moment of the minute
    };
    std::array<Bin, 4> bins;
};

// The run codes and set flows a controller frame carries; nothing for a frame of another shape.
struct FrameRun {
    std::array<bool, 4> running{};  // run code 1 and the line commanded to run
    std::array<int, 4> setFlow{};
};
std::optional<FrameRun> frameRun(const QByteArray& frame);

// The start of the minute holding t, in epoch seconds.
std::int64_t minuteOf(const QDateTime& t);

// Collects one minute of readings and commands. Readings add up to a mean; commands set what each
// bin runs at from then on; take() closes the minute and starts the next with the bins still
// running as they were.
class FlowMinuteAccumulator {
public:
    // flow and total as the meter showed them (t/h and t); a reading of a bin outside 1..4 is ignored.
    void addReading(int bin, double flow, double total);
    // A start or parameter write (the frame's run codes) or a stop (nothing runs).
    void setRun(const FrameRun& run);
    void stop();

    // The minute as collected, stamped minuteStart; the next minute starts empty.
    FlowMinute take(std::int64_t minuteStart);

private:
    struct Bin {
        double sum = 0;
        int readings = 0;
        std::optional<double> total;
        bool ranInMinute = false;
    };
    std::array<Bin, 4> bins_;
    FrameRun run_;
};

}  // namespace blend::core
