/*
 * Sets what the four meters showed against what the controller was told to run. Readings go into
 * one ring of timed flow steps per bin, while each commanded frame is kept with a start deadline
 * per bin. Shares are worked out afresh on each query, by averaging the rings over the last minute
 * and comparing the result with the stored frame's set flows. The callers' times must therefore
 * come from one clock.
 */
#include "core/actual_blend.h"

#include <algorithm>
#include <cmath>

namespace blend::core {

void ActualBlend::reading(int bin, double flow, qint64 nowMs) {
    if (bin < 1 || bin > 4)
        return;
    Meter& m = meters_[std::size_t(bin - 1)];
    m.stale = false;
    // Marks the first reading of any meter, where the averaging span may begin at the earliest. It
    // follows a clock set back, or bin() would see an empty span and give no share.
    if (!firstReadingMs_ || nowMs < *firstReadingMs_)
        firstReadingMs_ = nowMs;
    // A clock set back leaves steps from the future: they tell nothing about the last minute.
    while (m.count > 0 && m.at(m.count - 1).atMs > nowMs)
        --m.count;
    // Only the newest step older than the window is needed (its flow held into the window).
    while (m.count > 1 && m.at(1).atMs <= nowMs - kWindowMs) {
        m.first = (m.first + 1) % kSteps;
        --m.count;
        m.trimmed = true;
    }
    // A full ring gives up its oldest step even inside the window; meanFlow() then stretches the
    // next step back over the gap.
    if (m.count == kSteps) {
        m.first = (m.first + 1) % kSteps;
        --m.count;
        m.trimmed = true;
    }
    m.steps[std::size_t((m.first + m.count) % kSteps)] = {nowMs, flow};
    ++m.count;
}

void ActualBlend::setStale(int bin, bool stale) {
    if (bin >= 1 && bin <= 4)
        meters_[std::size_t(bin - 1)].stale = stale;
}

void ActualBlend::commanded(const FrameRun& run, qint64 nowMs, const AlarmThresholds& thresholds) {
    for (std::size_t b = 0; b < 4; ++b) {
        // Compares with the previous frame, so run_ may only be replaced after the loop. Sending
        // the same set flow again leaves a running bin's deadline as it was.
        const bool starts = run.running[b] && (!run_.running[b] || run.setFlow[b] != run_.setFlow[b]);
        if (starts)
            startingUntilMs_[b] = nowMs + thresholds.rampAllowanceMs;
        else if (!run.running[b])
            startingUntilMs_[b] = 0;
    }
    run_ = run;
}

double ActualBlend::totalFlow() const {
    double sum = 0;
    for (const Meter& m : meters_)
        if (m.count > 0)
            sum += m.at(m.count - 1).flow;
    return sum;
}

bool ActualBlend::anyStale() const {
    return std::any_of(meters_.begin(), meters_.end(), [](const Meter& m) { return m.stale; });
}

// Weights each step by the time it held: 100 t/h for 45 s, then 40 t/h for 15 s, gives 85. The
// caller must ensure nowMs > fromMs, as the span is the divisor.
double ActualBlend::meanFlow(const Meter& meter, qint64 fromMs, qint64 nowMs) const {
    // Before its first reading a meter showed 0; before the oldest step kept, what that step shows
    // (the steps let go were older, or too many for the ring).
    double tonnesMs = 0;
    for (int i = 0; i < meter.count; ++i) {
        const Step& s = meter.at(i);
        const qint64 begin = i == 0 && meter.trimmed ? fromMs : std::max(s.atMs, fromMs);
        const qint64 end = i + 1 < meter.count ? std::min(meter.at(i + 1).atMs, nowMs) : nowMs;
        if (end > begin)
            tonnesMs += s.flow * double(end - begin);
    }
    return tonnesMs / double(nowMs - fromMs);
}

ActualBin ActualBlend::bin(int bin, qint64 nowMs, const AlarmThresholds& thresholds) const {
    ActualBin out;
    if (bin < 1 || bin > 4)
        return out;
    const auto b = std::size_t(bin - 1);
    const Meter& meter = meters_[b];
    out.stale = meter.stale;

    const double setFlow = run_.running[b] ? run_.setFlow[b] : 0;
    const double shown = meter.count > 0 ? meter.at(meter.count - 1).flow : 0;
    const bool inAllowance = nowMs < startingUntilMs_[b];
    // With a band of 0.1 and a set flow of 50 t/h, the bin counts as starting below 45.
    out.starting = inAllowance && !meter.stale && setFlow > 0 && shown < (1.0 - thresholds.deviationBand) * setFlow;

    if (firstReadingMs_) {
        const qint64 from = std::max(nowMs - kWindowMs, *firstReadingMs_);
        if (nowMs > from) {
            double sum = 0;
            double mine = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                const double mean = meanFlow(meters_[i], from, nowMs);
                sum += mean;
                if (i == b)
                    mine = mean;
            }
            if (sum > 0)
                out.sharePercent = 100.0 * mine / sum;
        }
    }

    double setSum = 0;
    bool anyStarting = false;
    for (std::size_t i = 0; i < 4; ++i) {
        // Stopped bins add nothing to the sum: with 30 and 50 t/h running, the first bin's set
        // share is 37.5 percent.
        if (!run_.running[i])
            continue;
        setSum += run_.setFlow[i];
        anyStarting |= nowMs < startingUntilMs_[i];
    }
    if (setSum > 0)
        out.setSharePercent = 100.0 * setFlow / setSum;
    // A feeder still coming up shifts every bin's share, not only its own.
    out.beyond = out.sharePercent && out.setSharePercent && !anyStarting && !meter.stale &&
                 std::abs(*out.sharePercent - *out.setSharePercent) > thresholds.blendPoints;
    return out;
}

}  // namespace blend::core
