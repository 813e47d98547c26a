#include "core/alarm_rules.h"

#include <algorithm>
#include <cmath>

namespace blend::core {

namespace {

bool isActive(AlarmState state) {
    return state == AlarmState::ActiveUnacked || state == AlarmState::ActiveAcked;
}

constexpr double kMsPerHour = 3'600'000.0;

// A total may step by at most what twice the larger of its flow and set flow delivers in the time
// since it last moved, plus half a tonne for the meter's rounding; a larger step is a meter reset to
// a new base, not coal.
constexpr double kTotalStepFlowFactor = 2.0;
constexpr double kTotalStepSlackTonnes = 0.5;

}  // namespace

AlarmEvaluator::AlarmEvaluator(AlarmThresholds thresholds) : thresholds_(thresholds) {}

int AlarmEvaluator::slotIndex(AlarmId id) {
    if (id.kind == AlarmKind::LinkDown)
        return id.object >= 1 && id.object <= kPorts ? 4 * kBins + id.object - 1 : -1;
    return id.object >= 1 && id.object <= kBins ? int(id.kind) * kBins + id.object - 1 : -1;
}

AlarmState AlarmEvaluator::state(AlarmId id) const {
    const int i = slotIndex(id);
    return i < 0 ? AlarmState::Normal : slots_[std::size_t(i)].state;
}

void AlarmEvaluator::record(AlarmId id, AlarmState to, qint64 nowMs) {
    Slot& slot = slots_[std::size_t(slotIndex(id))];
    AlarmTransition& t = out_[std::size_t(outCount_++)];
    t.atMs = nowMs;
    t.id = id;
    t.from = slot.state;
    t.to = to;
    t.values = slot.values;
    slot.state = to;
}

void AlarmEvaluator::judge(AlarmId id, Judgement judgement, qint64 delayMs, const AlarmValues& values, qint64 nowMs) {
    Slot& slot = slots_[std::size_t(slotIndex(id))];
    slot.values = values;
    if (judgement != Judgement::Raise) {
        // The raising condition broke: its delay starts again from nothing.
        slot.conditionSinceMs = -1;
        if (judgement == Judgement::Clear)
            if (const auto next = afterClear(slot.state))
                record(id, *next, nowMs);
        return;
    }
    // A clock set back must not stretch or shorten a delay into nonsense: count from the earlier time.
    if (slot.conditionSinceMs < 0 || nowMs < slot.conditionSinceMs)
        slot.conditionSinceMs = nowMs;
    if (nowMs - slot.conditionSinceMs < delayMs)
        return;
    if (const auto next = afterRaise(slot.state))
        record(id, *next, nowMs);
}

void AlarmEvaluator::judgeFlows(int bin, const AlarmInputs& inputs, bool judged) {
    const AlarmInputs::Bin& in = inputs.bins[std::size_t(bin)];
    const AlarmId noCoal{AlarmKind::NoCoal, bin + 1};
    const AlarmId deviation{AlarmKind::FlowDeviation, bin + 1};
    AlarmValues values;
    values.flow = in.flow;
    values.setFlow = in.setFlow;
    const qint64 now = inputs.nowMs;
    // A bin the operator switched off, a stopped line or a set flow of 0 (nothing to fall short of)
    // leaves nothing to judge the flow against.
    if (!judged || in.setFlow <= 0) {
        judge(noCoal, Judgement::Clear, 0, values, now);
        judge(deviation, Judgement::Clear, 0, values, now);
        return;
    }
    // A silent meter's figures are old: nobody knows the flow, so its alarms neither rise nor clear
    // on them (its 无应答 or the port's 通讯中断 tells why), and no delay counts meanwhile.
    if (in.stale) {
        judge(noCoal, Judgement::Hold, 0, values, now);
        judge(deviation, Judgement::Hold, 0, values, now);
        return;
    }
    const bool ramping = now < bins_[std::size_t(bin)].rampUntilMs;
    const AlarmThresholds& t = thresholds_;

    const bool belowNoCoal = in.flow < t.noCoalBelow * in.setFlow;
    if (isActive(state(noCoal)))
        judge(noCoal, in.flow >= t.noCoalClearAbove * in.setFlow ? Judgement::Clear : Judgement::Hold, 0, values, now);
    else
        judge(noCoal, belowNoCoal && !ramping ? Judgement::Raise : Judgement::Hold, t.noCoalDelayMs, values, now);

    // A bin out of coal is told as 断煤 alone, not also as a deviation.
    if (isActive(state(noCoal))) {
        judge(deviation, Judgement::Clear, 0, values, now);
        return;
    }
    const double off = std::abs(in.flow - in.setFlow) / in.setFlow;
    if (isActive(state(deviation)))
        judge(deviation, off <= t.deviationClearBand ? Judgement::Clear : Judgement::Hold, 0, values, now);
    else
        judge(deviation, off > t.deviationBand && !belowNoCoal && !ramping ? Judgement::Raise : Judgement::Hold,
              t.deviationDelayMs, values, now);
}

void AlarmEvaluator::judgeBlend(const AlarmInputs& inputs, const std::array<bool, kBins>& inBlend) {
    const qint64 now = inputs.nowMs;
    bool anyStale = false;
    bool anyRamping = false;
    bool blendChanged = inBlend != inBlend_;
    bool totalsJumped = false;
    for (int b = 0; b < kBins; ++b) {
        if (!inBlend[std::size_t(b)])
            continue;
        const AlarmInputs::Bin& in = inputs.bins[std::size_t(b)];
        const BinMemory& m = bins_[std::size_t(b)];
        anyStale |= in.stale;
        // A feeder still reaching its flow would count its ramp against the blend.
        anyRamping |= now < m.rampUntilMs;
        blendChanged |= in.setFlow != m.setFlow;
        if (!inBlend_[std::size_t(b)] || in.stale || m.stale)
            continue;
        const double step = in.total - lastTotals_[std::size_t(b)];
        const double hours = double(std::max<qint64>(0, now - totalMovedAtMs_[std::size_t(b)])) / kMsPerHour;
        const double most =
            kTotalStepFlowFactor * std::max({in.flow, in.setFlow, m.flow}) * hours + kTotalStepSlackTonnes;
        // A total that went back or leapt was reset or re-based: the window's tonnes mean nothing now.
        totalsJumped |= step < 0 || step > most;
    }

    AlarmValues values;
    values.windowMs = thresholds_.blendWindowMs;
    // Whom the window cannot judge: a bin out of the blend clears; when the blend itself changed (a bin
    // started or stopped, a set flow changed) every share is judged afresh, so all clear; a silent
    // meter's bin clears (its 无应答 tells) and the rest keep what they were until a full window again;
    // the window starts once every feeder has reached its flow.
    const bool dropped = blendChanged || anyStale || anyRamping || totalsJumped;
    if (dropped)
        dropWindow();
    for (int b = 0; b < kBins; ++b) {
        const AlarmId id{AlarmKind::BlendDeviation, b + 1};
        const bool clear = !inBlend[std::size_t(b)] || blendChanged || inputs.bins[std::size_t(b)].stale;
        if (clear || dropped) {
            values.setSharePercent = slots_[std::size_t(slotIndex(id))].values.setSharePercent;
            values.sharePercent = slots_[std::size_t(slotIndex(id))].values.sharePercent;
            judge(id, clear ? Judgement::Clear : Judgement::Hold, 0, values, now);
        }
    }
    for (int b = 0; b < kBins; ++b) {
        if (inputs.bins[std::size_t(b)].total != lastTotals_[std::size_t(b)] || !inBlend_[std::size_t(b)])
            totalMovedAtMs_[std::size_t(b)] = now;
        lastTotals_[std::size_t(b)] = inputs.bins[std::size_t(b)].total;
    }
    inBlend_ = inBlend;
    if (anyStale || anyRamping || std::none_of(inBlend.begin(), inBlend.end(), [](bool in) { return in; }))
        return;

    // Keep a sample every sixtieth of the window, so the ring holds a window and the base before it.
    const qint64 step = std::max<qint64>(1, thresholds_.blendWindowMs / kSamplesPerWindow);
    const auto sampleAt = [this](int i) -> Sample& { return samples_[std::size_t((firstSample_ + i) % kSamples)]; };
    if (sampleCount_ == 0 || now - sampleAt(sampleCount_ - 1).atMs >= step || now < sampleAt(sampleCount_ - 1).atMs) {
        if (sampleCount_ > 0 && now < sampleAt(sampleCount_ - 1).atMs)
            dropWindow();  // the clock went back: the samples' ages are unknown
        if (sampleCount_ == kSamples) {
            firstSample_ = (firstSample_ + 1) % kSamples;
            --sampleCount_;
        }
        Sample& s = sampleAt(sampleCount_++);
        s.atMs = now;
        for (int b = 0; b < kBins; ++b)
            s.totals[std::size_t(b)] = inputs.bins[std::size_t(b)].total;
    }
    // The base is the newest sample at least a window old; older ones are no longer needed.
    while (sampleCount_ > 1 && now - sampleAt(1).atMs >= thresholds_.blendWindowMs) {
        firstSample_ = (firstSample_ + 1) % kSamples;
        --sampleCount_;
    }
    const Sample& base = sampleAt(0);
    if (now - base.atMs < thresholds_.blendWindowMs)
        return;

    double tonnes = 0;
    double setSum = 0;
    for (int b = 0; b < kBins; ++b) {
        if (!inBlend[std::size_t(b)])
            continue;
        tonnes += inputs.bins[std::size_t(b)].total - base.totals[std::size_t(b)];
        setSum += inputs.bins[std::size_t(b)].setFlow;
    }
    const bool judgeable = tonnes >= thresholds_.minWindowTonnes && setSum > 0;
    values.windowMs = now - base.atMs;
    for (int b = 0; b < kBins; ++b) {
        if (!inBlend[std::size_t(b)])
            continue;
        const AlarmId id{AlarmKind::BlendDeviation, b + 1};
        if (!judgeable) {
            judge(id, Judgement::Hold, 0, slots_[std::size_t(slotIndex(id))].values, now);
            continue;
        }
        const AlarmInputs::Bin& in = inputs.bins[std::size_t(b)];
        values.sharePercent = 100.0 * (in.total - base.totals[std::size_t(b)]) / tonnes;
        values.setSharePercent = 100.0 * in.setFlow / setSum;
        const double off = std::abs(values.sharePercent - values.setSharePercent);
        if (isActive(state(id)))
            judge(id, off <= thresholds_.blendClearPoints ? Judgement::Clear : Judgement::Hold, 0, values, now);
        else
            judge(id, off > thresholds_.blendPoints ? Judgement::Raise : Judgement::Hold, 0, values, now);
    }
}

std::span<const AlarmTransition> AlarmEvaluator::evaluate(const AlarmInputs& inputs) {
    outCount_ = 0;
    const qint64 now = inputs.nowMs;
    const AlarmThresholds& t = thresholds_;

    for (int p = 0; p < kPorts; ++p) {
        const AlarmInputs::Port& port = inputs.ports[std::size_t(p)];
        AlarmValues values;
        values.portOpen = port.open;
        values.devicePresent = port.devicePresent;
        const bool down = !port.open || !port.devicePresent;
        judge({AlarmKind::LinkDown, p + 1}, down ? Judgement::Raise : Judgement::Clear, t.linkDownDelayMs, values, now);
    }
    // With the meters' port down every meter falls silent: 通讯中断 tells that once.
    const bool meterPortDown = !inputs.ports[0].open || !inputs.ports[0].devicePresent;

    const bool lineStarted = inputs.lineRunning && !lineRunning_;
    std::array<bool, kBins> inBlend{};
    for (int b = 0; b < kBins; ++b) {
        const AlarmInputs::Bin& in = inputs.bins[std::size_t(b)];
        BinMemory& m = bins_[std::size_t(b)];
        const bool judged = inputs.lineRunning && in.selected && in.running;
        if (judged && (lineStarted || !m.judged || in.setFlow != m.setFlow))
            m.rampUntilMs = now + t.rampAllowanceMs;
        else if (m.rampUntilMs - t.rampAllowanceMs > now)
            m.rampUntilMs = now;  // the clock went back past the ramp's start: it must not last the hour
        if (in.stale && !m.stale)
            m.staleSinceMs = now;

        AlarmValues silent;
        silent.silentMs = in.stale ? std::max<qint64>(0, now - m.staleSinceMs) : 0;
        // Only a bin the operator chose to feed: its stale mark tells of the others, and a band full of
        // alarms for bins out of use teaches the operator to look past the band. With the port down
        // nobody can tell a silent meter from the lost line: one raised before the loss stays as it
        // was (cleared, it would be raised again after the plug and asked to be acknowledged twice),
        // and none rises for the loss itself.
        Judgement meterSilent = Judgement::Clear;
        if (in.selected && meterPortDown)
            meterSilent = Judgement::Hold;
        else if (in.selected && in.stale)
            meterSilent = Judgement::Raise;
        judge({AlarmKind::MeterSilent, b + 1}, meterSilent, t.meterSilentDelayMs, silent, now);
        judgeFlows(b, inputs, judged);
        inBlend[std::size_t(b)] = judged;
    }
    judgeBlend(inputs, inBlend);

    for (int b = 0; b < kBins; ++b) {
        const AlarmInputs::Bin& in = inputs.bins[std::size_t(b)];
        BinMemory& m = bins_[std::size_t(b)];
        m.judged = inBlend[std::size_t(b)];
        m.setFlow = in.setFlow;
        m.stale = in.stale;
        m.flow = in.flow;
    }
    lineRunning_ = inputs.lineRunning;
    return {out_.data(), std::size_t(outCount_)};
}

std::optional<AlarmTransition> AlarmEvaluator::acknowledge(AlarmId id, const QString& account, qint64 nowMs) {
    const int i = slotIndex(id);
    if (i < 0)
        return std::nullopt;
    Slot& slot = slots_[std::size_t(i)];
    const auto next = afterAcknowledge(slot.state);
    if (!next)
        return std::nullopt;
    AlarmTransition t;
    t.atMs = nowMs;
    t.id = id;
    t.from = slot.state;
    t.to = *next;
    t.values = slot.values;
    t.account = acknowledgingAccount(account);
    slot.state = *next;
    return t;
}

}  // namespace blend::core
