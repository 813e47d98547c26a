#pragma once

#include "core/alarm_state.h"

#include <QString>

#include <array>
#include <optional>
#include <span>

namespace blend::core {

// When each alarm rises and clears. Shares of set flow are fractions; the blend band is in
// percentage points; times are in milliseconds. The defaults aim at a healthy line raising nothing in
// a shift while a real fault reaches the operator before the coke ovens feel it.
struct AlarmThresholds {
    // 断煤: a bin below 30 % of its set flow has a bridged or empty bin, not a noisy belt scale
    // (those wander by a few percent); 20 s rides out a lump or a short hang-up in the chute, and
    // is still well before the blend drifts far. It clears above 35 % so a flow hanging near 30 %
    // raises once.
    double noCoalBelow = 0.30;
    double noCoalClearAbove = 0.35;
    qint64 noCoalDelayMs = 20'000;

    // 流量偏差: ±15 % is past what a tuned feeder loop wanders (a few percent) yet inside what changes
    // the coke's quality; 60 s lets the loop correct a disturbance first. It clears inside ±12 %.
    double deviationBand = 0.15;
    double deviationClearBand = 0.12;
    qint64 deviationDelayMs = 60'000;

    // 配比偏差: 5 points of one coal's share over 10 minutes is what the laboratory would find in the
    // blend; a shorter window judges the belt's lumps, not the blend. It clears within 4 points. A
    // window that delivered less than minWindowTonnes tells nothing about shares (the belt stood;
    // 断煤 tells that).
    double blendPoints = 5.0;
    double blendClearPoints = 4.0;
    qint64 blendWindowMs = 600'000;
    double minWindowTonnes = 1.0;

    // 流量计无应答: counted from when the meter turns stale (the poll's own verdict, some 8 s after its
    // last reply), so it is raised about 18 s after that reply: a meter that misses one round or two is
    // line noise, not a broken instrument. Only for a bin chosen to feed (selected), running or not.
    qint64 meterSilentDelayMs = 10'000;

    // 通讯中断: a port that comes back by itself within 5 s (a reconnect, a replugged adapter) is
    // not worth the operator's attention; longer and nothing reaches or leaves the feeders.
    qint64 linkDownDelayMs = 5'000;

    // After the line starts, a bin is started or its set flow changes, the feeders need about a
    // minute to reach the new flow; its flow alarms wait that long before they begin to count.
    qint64 rampAllowanceMs = 60'000;
};

// What the station knows at one reading.
struct AlarmInputs {
    struct Bin {
        bool selected = false;  // chosen by the operator to feed
        bool running = false;   // its feeder runs
        double setFlow = 0;     // t/h
        double flow = 0;        // t/h, the meter's last reading
        double total = 0;       // t, the meter's running total
        bool stale = false;     // the meter has stopped answering
    };
    struct Port {
        bool open = true;
        bool devicePresent = true;
    };

    qint64 nowMs = 0;  // Clock::now() in milliseconds since the epoch
    bool lineRunning = false;
    std::array<Bin, 4> bins{};
    std::array<Port, 2> ports{};  // port 1 (index 0) carries the meters
};

// Judges the alarms at each reading. It holds no timer: every delay counts on the times the caller
// gives, so a test drives it with a hand-set clock. A reading that changes no alarm allocates nothing.
class AlarmEvaluator {
public:
    static constexpr int kBins = 4;
    static constexpr int kPorts = 2;
    static constexpr int kAlarms = 4 * kBins + kPorts;

    explicit AlarmEvaluator(AlarmThresholds thresholds = {});

    // The transitions this reading caused, valid until the next call.
    std::span<const AlarmTransition> evaluate(const AlarmInputs& inputs);

    // An operator's acknowledgement (account empty when nobody is logged in); nothing when the alarm
    // needs none.
    std::optional<AlarmTransition> acknowledge(AlarmId id, const QString& account, qint64 nowMs);

    AlarmState state(AlarmId id) const;
    const AlarmThresholds& thresholds() const { return thresholds_; }

private:
    struct Slot {
        AlarmState state = AlarmState::Normal;
        qint64 conditionSinceMs = -1;  // when the raising condition began to hold; -1 when it does not
        AlarmValues values;            // the figures at the last judgement
    };
    struct BinMemory {
        bool judged = false;  // selected, running and the line running at the last reading
        double setFlow = 0;
        qint64 rampUntilMs = 0;
        bool stale = false;
        qint64 staleSinceMs = 0;
        double flow = 0;
    };
    // Samples of the running totals, kept over the blend window.
    struct Sample {
        qint64 atMs = 0;
        std::array<double, kBins> totals{};
    };
    static constexpr int kSamples = 64;
    static constexpr int kSamplesPerWindow = 60;  // kSamples less room for the newest and the base

    enum class Judgement { Raise, Clear, Hold };

    static int slotIndex(AlarmId id);
    void judge(AlarmId id, Judgement judgement, qint64 delayMs, const AlarmValues& values, qint64 nowMs);
    void judgeFlows(int bin, const AlarmInputs& inputs, bool judged);
    void judgeBlend(const AlarmInputs& inputs, const std::array<bool, kBins>& inBlend);
    void dropWindow() { sampleCount_ = 0; }
    void record(AlarmId id, AlarmState to, qint64 nowMs);

    AlarmThresholds thresholds_;
    std::array<Slot, kAlarms> slots_{};
    std::array<BinMemory, kBins> bins_{};
    bool lineRunning_ = false;
    std::array<bool, kBins> inBlend_{};
    std::array<double, kBins> lastTotals_{};
    std::array<qint64, kBins> totalMovedAtMs_{};  // when each bin's total last changed

    std::array<Sample, kSamples> samples_{};
    int firstSample_ = 0;
    int sampleCount_ = 0;

    // Each alarm moves at most once per reading, except a blend alarm cleared by a dropped window and
    // raised again at once when the window is set to nothing: room for twice as many is enough.
    std::array<AlarmTransition, 2 * kAlarms> out_{};
    int outCount_ = 0;
};

}  // namespace blend::core
