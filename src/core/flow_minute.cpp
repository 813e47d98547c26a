/*
 * Condenses controller commands and meter readings into one-minute records. frameRun extracts from
 * a frame what setRun takes, addReading sums the readings, and take averages them and opens the
 * next minute. run_ outlives take while bins_ is emptied, so a bin goes on counting as running
 * without a new command.
 */
#include "core/flow_minute.h"

#include "core/controller_frame.h"

namespace blend::core {

std::optional<FrameRun> frameRun(const QByteArray& frame) {
    const std::optional<FrameValues> values = readControllerFrame(frame);
    if (!values)
        return std::nullopt;
    FrameRun run;
    for (int i = 0; i < 4; ++i) {
        run.running[i] = values->runCode[i] == 1 && values->lineCommand == 1;
        run.setFlow[i] = values->setFlow[i];
    }
    return run;
}

std::int64_t minuteOf(const QDateTime& t) {
    const std::int64_t s = t.toSecsSinceEpoch();
    // Before 1970 the inner remainder is negative; adding 60 mends it, so -1 gives 59 and the
    // minute starts at -60.
    return s - ((s % 60) + 60) % 60;
}

void FlowMinuteAccumulator::addReading(int bin, double flow, double total) {
    if (bin < 1 || bin > 4)
        return;
    Bin& b = bins_[bin - 1];
    b.sum += flow;
    ++b.readings;
    b.total = total;
}

void FlowMinuteAccumulator::setRun(const FrameRun& run) {
    run_ = run;
    for (int i = 0; i < 4; ++i)
        bins_[i].ranInMinute = bins_[i].ranInMinute || run.running[i];
}

void FlowMinuteAccumulator::stop() {
    // Only the running flags go: the set flows and ranInMinute still belong to this minute's
    // record.
    run_.running = {};
}

FlowMinute FlowMinuteAccumulator::take(std::int64_t minuteStart) {
    FlowMinute out;
    out.minuteStart = minuteStart;
    for (int i = 0; i < 4; ++i) {
        Bin& b = bins_[i];
        FlowMinute::Bin& o = out.bins[i];
        if (b.readings > 0)
            o.meanFlow = b.sum / b.readings;
        o.total = b.total;
        o.setFlow = run_.setFlow[i];
        o.ran = b.ranInMinute || run_.running[i];
        b = Bin{};
        b.ranInMinute = run_.running[i];
    }
    return out;
}

}  // namespace blend::core
