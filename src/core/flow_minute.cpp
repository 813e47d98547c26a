#include "core/flow_minute.h"

#include "core/controller_frame.h"

namespace blend::core {

namespace {

std::optional<int> hexAt(const QByteArray& frame, int at, int digits) {
    bool ok = false;
    const int value = frame.mid(at, digits).toInt(&ok, 16);
    return ok ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

std::optional<FrameRun> frameRun(const QByteArray& frame) {
    if (frame.size() != kControllerFrameLength || !frame.startsWith("gW") || !frame.endsWith('G'))
        return std::nullopt;
    // "gW", four run codes of one digit, four set flows of two, then P and I (two each, eight apiece),
    // then the line command.
    const std::optional<int> line = hexAt(frame, 2 + 4 + 4 * 2 * 3, 1);
    if (!line)
        return std::nullopt;
    FrameRun run;
    for (int i = 0; i < 4; ++i) {
        const std::optional<int> code = hexAt(frame, 2 + i, 1);
        const std::optional<int> flow = hexAt(frame, 6 + 2 * i, 2);
        if (!code || !flow)
            return std::nullopt;
        run.running[i] = *code == 1 && *line == 1;
        run.setFlow[i] = *flow;
    }
    return run;
}

std::int64_t minuteOf(const QDateTime& t) {
    const std::int64_t s = t.toSecsSinceEpoch();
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
