#pragma once

#include "core/alarm_rules.h"
#include "core/flow_minute.h"

#include <QtGlobal>
#include <array>
#include <optional>

namespace blend::core {

// One bin as the console shows it beside its settings.
struct ActualBin {
    // The bin's part of the flow the four meters showed over the last minute, in percent; none while
    // nothing flowed.
    std::optional<double> sharePercent;
    // Its part of the set flows the controller runs, in percent; none while the line stands.
    std::optional<double> setSharePercent;
    // The two differ by more than the 配比偏差 points, judged once no feeder is in its start
    // allowance and the meter answers.
    bool beyond = false;
    bool stale = false;  // its meter has stopped answering: the share counts its last reading
    // In its start allowance and still well short of its set flow (outside the 流量偏差 band): the
    // flow alarms wait, the operator must still see that it has not come up.
    bool starting = false;
};

// What the feeders actually deliver beside what they were told: the sum of the four meters' shown
// flows, each bin's share of the flow over the last minute and whether it is still coming up after a
// start. Each meter's shown flow holds until its next reading, so the minute's share is the time
// average of what the console showed. Like the alarm rules it keeps no timer: the caller gives the
// times.
class ActualBlend {
public:
    static constexpr qint64 kWindowMs = 60'000;

    // A meter's reading (t/h) of bin 1 to 4; others are ignored.
    void reading(int bin, double flow, qint64 nowMs);
    void setStale(int bin, bool stale);
    // A frame that reached the controller (start, parameter write or stop): what runs from now on. A
    // bin that starts, or whose set flow changes, gets the start allowance from now.
    void commanded(const FrameRun& run, qint64 nowMs, const AlarmThresholds& thresholds);

    // The sum of the four meters' shown flows, t/h.
    double totalFlow() const;
    bool anyStale() const;
    ActualBin bin(int bin, qint64 nowMs, const AlarmThresholds& thresholds) const;

private:
    // A shown flow from atMs on.
    struct Step {
        qint64 atMs = 0;
        double flow = 0;
    };
    static constexpr int kSteps = 128;  // a reading every 2 s fills a minute with 30
    struct Meter {
        std::array<Step, kSteps> steps{};
        int first = 0;
        int count = 0;
        bool stale = false;
        bool trimmed = false;  // steps before the first were let go
        const Step& at(int i) const { return steps[std::size_t((first + i) % kSteps)]; }
    };
    // The flow the bin showed on average from fromMs to nowMs.
    double meanFlow(const Meter& meter, qint64 fromMs, qint64 nowMs) const;

    std::array<Meter, 4> meters_{};
    std::optional<qint64> firstReadingMs_;
    FrameRun run_{};
    std::array<qint64, 4> startingUntilMs_{};
};

}  // namespace blend::core
