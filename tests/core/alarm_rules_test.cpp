#include "core/alarm_rules.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace blend::core;

namespace {

constexpr qint64 kStepMs = 500;  // one meter poll

// A line of four bins driven reading by reading on a hand-set clock: each reading integrates every
// bin's flow into its running total, as the meters do, and hands the evaluator the lot.
struct Line {
    blend::test::ManualClock clock;
    AlarmEvaluator alarms;
    AlarmInputs in;
    std::vector<AlarmTransition> seen;
    qint64 startMs = clock.now().toMSecsSinceEpoch();

    explicit Line(AlarmThresholds t = {}) : alarms(t) {
        in.nowMs = startMs;
        in.lineRunning = true;
        for (auto& b : in.bins) {
            b.selected = b.running = true;
            b.setFlow = b.flow = 40;
            b.total = 1000;
        }
    }
    qint64 elapsedMs() const { return in.nowMs - startMs; }
    // Runs readings for the given time; returns the transitions they made.
    std::vector<AlarmTransition> run(qint64 ms) {
        std::vector<AlarmTransition> made;
        for (qint64 done = 0; done < ms; done += kStepMs) {
            clock.set(clock.now().addMSecs(kStepMs));
            in.nowMs = clock.now().toMSecsSinceEpoch();
            for (auto& b : in.bins)
                if (in.lineRunning && b.selected && b.running && !b.stale)
                    b.total += b.flow * double(kStepMs) / 3'600'000.0;
            for (const auto& t : alarms.evaluate(in))
                made.push_back(t);
        }
        seen.insert(seen.end(), made.begin(), made.end());
        return made;
    }
    // A steady line past its start-up allowance.
    void settle() { ASSERT_TRUE(run(AlarmThresholds{}.rampAllowanceMs + 5'000).empty()); }
};

struct Fault {
    const char* what;
    std::function<void(AlarmInputs&)> apply;
    AlarmId raised;
    qint64 delayMs;
};

std::vector<Fault> faults(const AlarmThresholds& t) {
    return {
        {"a bin with no coal", [](AlarmInputs& in) { in.bins[1].flow = 3.2; }, {AlarmKind::NoCoal, 2}, t.noCoalDelayMs},
        {"a bin feeding too much",
         [](AlarmInputs& in) { in.bins[2].flow = 47; },
         {AlarmKind::FlowDeviation, 3},
         t.deviationDelayMs},
        {"a bin feeding too little",
         [](AlarmInputs& in) { in.bins[0].flow = 30; },
         {AlarmKind::FlowDeviation, 1},
         t.deviationDelayMs},
        {"a silent meter",
         [](AlarmInputs& in) { in.bins[3].stale = true; },
         {AlarmKind::MeterSilent, 4},
         t.meterSilentDelayMs},
        {"the controller's port closed",
         [](AlarmInputs& in) { in.ports[1].open = false; },
         {AlarmKind::LinkDown, 2},
         t.linkDownDelayMs},
        {"the meters' adapter unplugged, every meter silent",
         [](AlarmInputs& in) {
             in.ports[0].devicePresent = false;
             for (auto& b : in.bins)
                 b.stale = true;
         },
         {AlarmKind::LinkDown, 1},
         t.linkDownDelayMs},
    };
}

// A plant's own settings, every delay different from the defaults.
AlarmThresholds quickSettings() {
    AlarmThresholds t;
    t.noCoalDelayMs = 7'000;
    t.deviationDelayMs = 31'000;
    t.meterSilentDelayMs = 4'500;
    t.linkDownDelayMs = 1'000;
    t.rampAllowanceMs = 15'000;
    return t;
}

}  // namespace

// Each fault raises exactly its one alarm, once its condition has held for its delay and not a poll
// before; and a fault that goes away a poll short of the delay, however often, raises nothing.
TEST(AlarmEvaluator, EachFaultRaisesItsAlarmAfterItsDelayOnly) {
    for (const AlarmThresholds& settings : {AlarmThresholds{}, quickSettings()})
        for (const auto& f : faults(settings)) {
            SCOPED_TRACE(f.what);
            SCOPED_TRACE(settings.noCoalDelayMs == AlarmThresholds{}.noCoalDelayMs ? "defaults" : "own settings");
            Line line(settings);
            line.settle();
            const AlarmInputs healthy = line.in;
            for (int i = 0; i < 3; ++i) {
                f.apply(line.in);
                EXPECT_TRUE(line.run(f.delayMs).empty());
                const double totals[] = {line.in.bins[0].total, line.in.bins[1].total, line.in.bins[2].total,
                                         line.in.bins[3].total};
                line.in = healthy;
                for (int b = 0; b < 4; ++b)
                    line.in.bins[std::size_t(b)].total = totals[b];
                line.in.nowMs = line.clock.now().toMSecsSinceEpoch();
                EXPECT_TRUE(line.run(kStepMs).empty());
            }
            f.apply(line.in);
            const qint64 faultAt = line.elapsedMs() + kStepMs;  // the first reading that sees it
            EXPECT_TRUE(line.run(f.delayMs).empty());
            // Long enough for any other delay to run out: one fault, one alarm.
            const auto made = line.run(kStepMs + 90'000);
            ASSERT_EQ(made.size(), 1u);
            EXPECT_EQ(made[0].id, f.raised);
            EXPECT_EQ(made[0].from, AlarmState::Normal);
            EXPECT_EQ(made[0].to, AlarmState::ActiveUnacked);
            EXPECT_EQ(made[0].atMs - line.startMs - faultAt, f.delayMs);
            EXPECT_EQ(made[0].at(), line.clock.now().addMSecs(-90'000));
        }
}

// The start-up allowance: a feeder reaching its flow after the line starts or its set flow changes
// raises nothing; one that never does is told a delay after the allowance ends.
TEST(AlarmEvaluator, NothingDuringTheRampAndTheDelayCountsAfterIt) {
    const AlarmThresholds t;
    const struct {
        const char* what;
        std::function<void(Line&)> start;
    } starts[] = {
        {"the line started", [](Line& l) { l.in.lineRunning = false, l.run(10'000), l.in.lineRunning = true; }},
        {"the bin started", [](Line& l) { l.in.bins[1].running = false, l.run(10'000), l.in.bins[1].running = true; }},
        {"its set flow raised", [](Line& l) { l.settle(), l.in.bins[1].setFlow = 60; }},
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(s.what);
        Line slow;
        slow.in.bins[1].flow = 0;
        s.start(slow);
        slow.seen.clear();
        slow.run(t.rampAllowanceMs - 10'000);
        slow.in.bins[1].flow = slow.in.bins[1].setFlow;  // reached its flow within the allowance
        slow.run(5 * 60'000);
        EXPECT_TRUE(slow.seen.empty());

        Line stuck;
        stuck.in.bins[1].flow = 0;
        s.start(stuck);
        stuck.seen.clear();
        const qint64 startedAt = stuck.elapsedMs() + kStepMs;
        stuck.run(t.rampAllowanceMs + t.noCoalDelayMs + 10'000);
        ASSERT_EQ(stuck.seen.size(), 1u);
        EXPECT_EQ(stuck.seen[0].id, (AlarmId{AlarmKind::NoCoal, 2}));
        EXPECT_EQ(stuck.seen[0].atMs - stuck.startMs - startedAt, t.rampAllowanceMs + t.noCoalDelayMs);
    }

    // Each change of the set flow starts the allowance again, and only for that bin.
    Line line;
    line.settle();
    for (int i = 0; i < 4; ++i) {
        line.in.bins[2].setFlow += 20;
        line.in.bins[2].flow = 0;
        line.run(t.rampAllowanceMs - 5'000);
    }
    EXPECT_TRUE(line.seen.empty());
    line.in.bins[0].flow = 0;
    line.run(t.noCoalDelayMs + kStepMs);
    ASSERT_EQ(line.seen.size(), 1u);
    EXPECT_EQ(line.seen[0].id, (AlarmId{AlarmKind::NoCoal, 1}));
}

// A flow hovering at a threshold raises one alarm and clears once, past the band.
TEST(AlarmEvaluator, HoveringFlowRaisesOnce) {
    const struct {
        const char* what;
        AlarmKind kind;
        double low, high, back;  // hovers between low and high (high inside the raise line), then back
    } cases[] = {
        {"断煤 around 30 %", AlarmKind::NoCoal, 11.6, 13.6, 14.4},
        {"流量偏差 around +15 %", AlarmKind::FlowDeviation, 45.6, 46.4, 44.6},
        {"流量偏差 around -15 %", AlarmKind::FlowDeviation, 33.6, 34.4, 35.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Line line;
        // Bin 1 alone feeds, so its share of the blend stays whole whatever it delivers.
        for (int b = 1; b < 4; ++b)
            line.in.bins[std::size_t(b)].selected = false;
        line.settle();
        line.in.bins[0].flow = c.low > 40 ? c.high : c.low;
        line.run(AlarmThresholds{}.deviationDelayMs + 1'000);
        // Each spell outlasts every delay, so only the band keeps it from clearing and rising again.
        for (int i = 0; i < 12; ++i) {
            line.in.bins[0].flow = i % 2 ? c.low : c.high;
            line.run(70'000);
        }
        line.in.bins[0].flow = c.back;
        line.run(kStepMs);
        ASSERT_EQ(line.seen.size(), 2u);
        EXPECT_EQ(line.seen[0].id, (AlarmId{c.kind, 1}));
        EXPECT_EQ(line.seen[0].to, AlarmState::ActiveUnacked);
        EXPECT_EQ(line.seen[1].to, AlarmState::ClearedUnacked);
        EXPECT_EQ(line.seen[1].values.flow, c.back);
    }
}

// A bin's flow alarm clears at once when its cause goes, whatever the flow reads then; a bin the
// operator switched off raises nothing of its own.
TEST(AlarmEvaluator, FlowAlarmClearsWhenItsCauseGoes) {
    const struct {
        const char* what;
        std::function<void(AlarmInputs&)> apply;
        std::vector<AlarmId> raisedAfter;
    } causes[] = {
        {"the flow came back", [](AlarmInputs& in) { in.bins[1].flow = 39; }, {}},
        {"the bin was deselected", [](AlarmInputs& in) { in.bins[1].selected = false; }, {}},
        {"its feeder was stopped", [](AlarmInputs& in) { in.bins[1].running = false; }, {}},
        {"the line was stopped", [](AlarmInputs& in) { in.lineRunning = false; }, {}},
        {"its set flow was set to 0", [](AlarmInputs& in) { in.bins[1].setFlow = 0; }, {}},
    };
    for (const auto& c : causes) {
        SCOPED_TRACE(c.what);
        Line line;
        line.settle();
        line.in.bins[1].flow = 2;
        ASSERT_EQ(line.run(AlarmThresholds{}.noCoalDelayMs + kStepMs).size(), 1u);
        c.apply(line.in);
        const auto cleared = line.run(kStepMs);
        ASSERT_EQ(cleared.size(), 1u);
        EXPECT_EQ(cleared[0].id, (AlarmId{AlarmKind::NoCoal, 2}));
        EXPECT_EQ(cleared[0].to, AlarmState::ClearedUnacked);
        std::vector<AlarmId> later;
        for (const auto& t : line.run(15 * 60'000))
            later.push_back(t.id);
        EXPECT_EQ(later, c.raisedAfter);
    }
}

// A silent meter's flow is unknown: its bin's flow alarm keeps its state however long the silence
// lasts, whether the meter or its whole port fell silent, and is judged again on the first fresh
// reading; what ends the judging altogether (the line stopped, the bin deselected, a set flow of 0)
// clears it as ever. The silence itself is told as 无应答 or 通讯中断.
TEST(AlarmEvaluator, SilentMeterNeitherRaisesNorClearsItsFlowAlarms) {
    const AlarmThresholds t;
    const qint64 silence = 3 * t.deviationDelayMs;  // longer than every flow alarm's delay
    const auto meter2 = [](AlarmInputs& in) { in.bins[1].stale = true; };
    const auto port1 = [](AlarmInputs& in) {
        in.ports[0].devicePresent = false;
        for (auto& b : in.bins)
            b.stale = true;
    };
    const auto nothing = [](AlarmInputs&) {};
    const AlarmId meterSilent{AlarmKind::MeterSilent, 2};
    const AlarmId linkDown{AlarmKind::LinkDown, 1};
    const auto AU = AlarmState::ActiveUnacked, AA = AlarmState::ActiveAcked, CU = AlarmState::ClearedUnacked,
               N = AlarmState::Normal;
    const struct {
        const char* what;
        AlarmKind kind;  // bin 2's alarm before the silence
        bool acknowledged;
        std::function<void(AlarmInputs&)> silent;
        AlarmId told;                            // what tells of the silence
        std::function<void(AlarmInputs&)> then;  // after the silence, before the meter answers
        double answer;                           // bin 2's flow once its meter answers again
        std::vector<AlarmState> moves;           // the flow alarm's transitions from the silence on
        AlarmState last;
    } cases[] = {
        {"断煤, flow still low", AlarmKind::NoCoal, false, meter2, meterSilent, nothing, 2, {}, AU},
        {"断煤 acknowledged, flow still low", AlarmKind::NoCoal, true, meter2, meterSilent, nothing, 2, {}, AA},
        {"流量偏差, flow still off", AlarmKind::FlowDeviation, false, meter2, meterSilent, nothing, 30, {}, AU},
        {"流量偏差 acknowledged, flow still off",
         AlarmKind::FlowDeviation,
         true,
         meter2,
         meterSilent,
         nothing,
         30,
         {},
         AA},
        {"断煤 on the meters' port unplugged",
         AlarmKind::NoCoal,
         false,
         port1,
         linkDown,
         [](AlarmInputs& in) { in.ports[0].devicePresent = true; },
         2,
         {},
         AU},
        {"断煤, the coal back", AlarmKind::NoCoal, false, meter2, meterSilent, nothing, 39, {CU}, CU},
        {"断煤 acknowledged, the coal back", AlarmKind::NoCoal, true, meter2, meterSilent, nothing, 39, {N}, N},
        {"流量偏差, the flow back", AlarmKind::FlowDeviation, false, meter2, meterSilent, nothing, 39, {CU}, CU},
        {"断煤, the line stopped",
         AlarmKind::NoCoal,
         false,
         meter2,
         meterSilent,
         [](AlarmInputs& in) { in.lineRunning = false; },
         2,
         {CU},
         CU},
        {"断煤 acknowledged, the bin deselected",
         AlarmKind::NoCoal,
         true,
         meter2,
         meterSilent,
         [](AlarmInputs& in) { in.bins[1].selected = false; },
         2,
         {N},
         N},
        {"流量偏差, its set flow set to 0",
         AlarmKind::FlowDeviation,
         false,
         meter2,
         meterSilent,
         [](AlarmInputs& in) { in.bins[1].setFlow = 0; },
         30,
         {CU},
         CU},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const AlarmId id{c.kind, 2};
        Line line;
        line.settle();
        line.in.bins[1].flow = c.kind == AlarmKind::NoCoal ? 2 : 30;
        line.run(t.deviationDelayMs + kStepMs);
        ASSERT_EQ(line.alarms.state(id), AU);
        if (c.acknowledged) {
            ASSERT_TRUE(line.alarms.acknowledge(id, QStringLiteral("张工"), line.in.nowMs));
        }
        line.seen.clear();

        c.silent(line.in);
        line.run(silence);
        EXPECT_EQ(line.alarms.state(c.told), AU) << "the silence is told";
        c.then(line.in);
        line.run(kStepMs);
        for (auto& b : line.in.bins)
            b.stale = false;
        line.in.bins[1].flow = c.answer;
        line.run(2 * t.deviationDelayMs);
        std::vector<AlarmState> moves;
        for (const auto& tr : line.seen)
            if (tr.id.object == 2 && (tr.id.kind == AlarmKind::NoCoal || tr.id.kind == AlarmKind::FlowDeviation)) {
                EXPECT_EQ(tr.id, id);
                moves.push_back(tr.to);
            }
        EXPECT_EQ(moves, c.moves);
        EXPECT_EQ(line.alarms.state(id), c.last);
    }

    // A delay under way when the meter fell silent does not run on its old figures: the alarm comes
    // a whole delay after the meter answers again, however long the silence.
    const struct {
        AlarmKind kind;
        double flow;
        qint64 delayMs;
    } delays[] = {{AlarmKind::NoCoal, 2, t.noCoalDelayMs}, {AlarmKind::FlowDeviation, 30, t.deviationDelayMs}};
    for (const auto& d : delays) {
        SCOPED_TRACE(int(d.kind));
        Line line;
        line.settle();
        line.in.bins[1].flow = d.flow;
        line.run(d.delayMs - 5 * kStepMs);
        line.in.bins[1].stale = true;
        line.run(silence);
        line.in.bins[1].stale = false;
        line.seen.clear();
        const qint64 answeredAt = line.elapsedMs() + kStepMs;
        line.run(d.delayMs + kStepMs);
        ASSERT_EQ(line.seen.size(), 2u) << "无应答 cleared, then the flow alarm";
        EXPECT_EQ(line.seen[0].id, (AlarmId{AlarmKind::MeterSilent, 2}));
        EXPECT_EQ(line.seen[1].id, (AlarmId{d.kind, 2}));
        EXPECT_EQ(line.seen[1].atMs - line.startMs - answeredAt, d.delayMs);
    }
}

// The meters' line pulled out and put back: a meter that was 无应答 before the loss stays raised
// through it, acknowledged or not (通讯中断 covers the line), and neither clears nor rises again when
// the line comes back with the meter still silent; a meter that answered before the loss is not told
// as 无应答 for the loss itself, and clears as ever once it answers again.
TEST(AlarmEvaluator, MeterSilentBeforeTheLineIsLostStaysRaisedThroughIt) {
    const AlarmThresholds t;
    const AlarmId meter1{AlarmKind::MeterSilent, 1};
    const AlarmId linkDown{AlarmKind::LinkDown, 1};
    const auto AU = AlarmState::ActiveUnacked, N = AlarmState::Normal, CU = AlarmState::ClearedUnacked;
    const struct {
        const char* what;
        bool acknowledged;
        bool deselectedDuringTheLoss;
        std::vector<AlarmState> onAnswer;  // meter 1's 无应答 moves once it answers again
    } cases[] = {
        {"acknowledged before the loss", true, false, {N}},
        {"not acknowledged", false, false, {CU}},
        {"its bin deselected while the line was out", true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Line line;
        line.settle();
        line.in.bins[0].stale = true;
        line.run(t.meterSilentDelayMs + kStepMs);
        ASSERT_EQ(line.alarms.state(meter1), AU);
        if (c.acknowledged) {
            ASSERT_TRUE(line.alarms.acknowledge(meter1, QStringLiteral("一班"), line.in.nowMs));
        }
        const AlarmState before = line.alarms.state(meter1);
        line.seen.clear();

        // Unplugged: every meter silent, for longer than any delay.
        line.in.ports[0].devicePresent = false;
        for (auto& b : line.in.bins)
            b.stale = true;
        if (c.deselectedDuringTheLoss)
            line.in.bins[0].selected = false;
        line.run(3 * t.meterSilentDelayMs);
        EXPECT_EQ(line.alarms.state(linkDown), AU);
        EXPECT_EQ(line.alarms.state(meter1), c.deselectedDuringTheLoss ? N : before);
        for (int bin = 2; bin <= 4; ++bin)
            EXPECT_EQ(line.alarms.state({AlarmKind::MeterSilent, bin}), N) << bin;

        // Plugged in again: the others answer at once, meter 1 stays silent.
        line.in.ports[0].devicePresent = true;
        for (int b = 1; b < 4; ++b)
            line.in.bins[std::size_t(b)].stale = false;
        line.run(3 * t.meterSilentDelayMs);
        EXPECT_EQ(line.alarms.state(meter1), c.deselectedDuringTheLoss ? N : before);
        std::vector<AlarmState> moves;
        for (const auto& tr : line.seen)
            if (tr.id == meter1)
                moves.push_back(tr.to);
        EXPECT_EQ(moves, c.deselectedDuringTheLoss ? std::vector<AlarmState>{N} : std::vector<AlarmState>{})
            << "no clearing for the loss, no second raise after the plug";

        line.seen.clear();
        line.in.bins[0].stale = false;
        line.run(kStepMs);
        moves.clear();
        for (const auto& tr : line.seen)
            if (tr.id == meter1)
                moves.push_back(tr.to);
        EXPECT_EQ(moves, c.onAnswer);
    }
}

// A silent meter of a bin nobody chose to feed raises nothing (its stale mark tells); chosen, it is
// raised after its delay, also before the line starts; chosen no more, it clears.
TEST(AlarmEvaluator, MeterSilentOnlyForABinChosenToFeed) {
    const AlarmThresholds t;
    Line line;
    line.in.lineRunning = false;
    for (auto& b : line.in.bins)
        b.running = false;
    line.in.bins[2].selected = false;
    line.in.bins[2].stale = true;
    EXPECT_TRUE(line.run(10 * t.meterSilentDelayMs).empty());
    line.in.bins[2].selected = true;
    EXPECT_TRUE(line.run(t.meterSilentDelayMs - kStepMs).empty()) << "its delay counts from the choice";
    const auto raised = line.run(2 * kStepMs);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].id, (AlarmId{AlarmKind::MeterSilent, 3}));
    line.in.bins[2].selected = false;
    const auto cleared = line.run(kStepMs);
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0].to, AlarmState::ClearedUnacked);
}

// 配比偏差 judges a full window of delivered tonnes after every feeder has reached its flow; a meter
// reset or re-based, a silent meter or a set-flow change starts the window again, and none of them is
// an alarm by itself.
TEST(AlarmEvaluator, BlendDeviationOverAFullWindowOfDeliveredTonnes) {
    const AlarmThresholds t;
    const qint64 full = kStepMs + t.rampAllowanceMs + t.blendWindowMs;  // from the first reading
    const struct {
        const char* what;
        std::function<void(Line&)> midWindow;  // 5 minutes into the judged window
        qint64 raisedAtMs;                     // since the line started; 0: never
    } cases[] = {
        {"nothing happens", [](Line&) {}, full},
        {"a meter reset to 0", [](Line& l) { l.in.bins[0].total = 0; }, full + 5 * 60'000},
        {"a meter replaced, reading 5 t less", [](Line& l) { l.in.bins[0].total -= 5; }, full + 5 * 60'000},
        {"a meter re-based upward", [](Line& l) { l.in.bins[1].total += 5000; }, full + 5 * 60'000},
        {"a meter silent for 30 s",
         [](Line& l) { l.in.bins[1].stale = true, l.run(30'000), l.in.bins[1].stale = false; },
         full + 5 * 60'000 + 30'000},
        {"the set flows follow what the bins deliver",
         [](Line& l) { l.in.bins[0].setFlow = 57, l.in.bins[1].setFlow = 43; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Line line;
        // Two bins set to half each, each off by 14 % the other way: no flow alarm, but 57 % : 43 %.
        line.in.bins[2].selected = line.in.bins[3].selected = false;
        line.in.bins[0].setFlow = line.in.bins[1].setFlow = 50;
        line.in.bins[0].flow = 57;
        line.in.bins[1].flow = 43;
        line.run(t.rampAllowanceMs + 5 * 60'000);
        c.midWindow(line);
        line.run(30 * 60'000);
        std::vector<AlarmTransition> blend;
        for (const auto& tr : line.seen)
            if (tr.id.kind != AlarmKind::MeterSilent)
                blend.push_back(tr);
        if (c.raisedAtMs == 0) {
            EXPECT_TRUE(blend.empty());
            continue;
        }
        ASSERT_EQ(blend.size(), 2u);
        for (const auto& tr : blend) {
            EXPECT_EQ(tr.id.kind, AlarmKind::BlendDeviation);
            EXPECT_EQ(tr.to, AlarmState::ActiveUnacked);
            EXPECT_EQ(tr.atMs - line.startMs, c.raisedAtMs);
            EXPECT_NEAR(tr.values.sharePercent, tr.id.object == 1 ? 57 : 43, 0.2);
            EXPECT_EQ(tr.values.setSharePercent, 50);
        }
    }
}

// A share hovering between the clearing and the raising band neither clears nor raises again.
TEST(AlarmEvaluator, BlendDeviationClearsPastItsBand) {
    const AlarmThresholds t;
    Line line;
    line.in.bins[2].selected = line.in.bins[3].selected = false;
    line.in.bins[0].flow = 40 * 1.12;  // 56 % : 44 %
    line.in.bins[1].flow = 40 * 0.88;
    line.run(t.rampAllowanceMs + t.blendWindowMs + 60'000);
    ASSERT_EQ(line.seen.size(), 2u);
    line.in.bins[0].flow = 40 * 1.09;  // 54.5 % : 45.5 %, inside 5 points but not 4
    line.in.bins[1].flow = 40 * 0.91;
    EXPECT_TRUE(line.run(2 * t.blendWindowMs).empty());
    line.in.bins[0].flow = 40 * 1.06;  // 53 % : 47 %
    line.in.bins[1].flow = 40 * 0.94;
    const auto cleared = line.run(t.blendWindowMs);
    ASSERT_EQ(cleared.size(), 2u);
    EXPECT_EQ(cleared[0].to, AlarmState::ClearedUnacked);
    EXPECT_EQ(cleared[1].to, AlarmState::ClearedUnacked);
}

// A clock set back while a fault holds restarts its delay rather than stretching it by the hour it
// went back.
TEST(AlarmEvaluator, ClockSetBackRestartsTheDelay) {
    const AlarmThresholds t;
    Line line;
    line.settle();
    line.in.bins[1].flow = 3.2;
    line.run(t.noCoalDelayMs / 2);
    line.clock.set(line.clock.now().addSecs(-3600));
    EXPECT_TRUE(line.run(t.noCoalDelayMs).empty());
    const auto made = line.run(kStepMs);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].id, (AlarmId{AlarmKind::NoCoal, 2}));
}

TEST(AlarmLifecycle, Paths) {
    enum Event { Raise, Clear, Ack };
    const struct {
        const char* what;
        std::vector<Event> events;
        std::vector<AlarmState> states;  // after each event
    } paths[] = {
        {"acknowledged, then cleared",
         {Raise, Ack, Clear},
         {AlarmState::ActiveUnacked, AlarmState::ActiveAcked, AlarmState::Normal}},
        {"cleared before anyone saw it",
         {Raise, Clear, Ack},
         {AlarmState::ActiveUnacked, AlarmState::ClearedUnacked, AlarmState::Normal}},
        {"back before anyone saw it go",
         {Raise, Clear, Raise},
         {AlarmState::ActiveUnacked, AlarmState::ClearedUnacked, AlarmState::ActiveUnacked}},
        {"nothing to acknowledge or clear",
         {Ack, Clear, Raise, Raise, Ack, Ack},
         {AlarmState::Normal, AlarmState::Normal, AlarmState::ActiveUnacked, AlarmState::ActiveUnacked,
          AlarmState::ActiveAcked, AlarmState::ActiveAcked}},
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(p.what);
        AlarmState s = AlarmState::Normal;
        std::vector<AlarmState> states;
        for (Event e : p.events) {
            const auto next = e == Raise ? afterRaise(s) : e == Clear ? afterClear(s) : afterAcknowledge(s);
            s = next.value_or(s);
            states.push_back(s);
        }
        EXPECT_EQ(states, p.states);
    }
}

// Acknowledgements through the evaluator: each is a transition carrying the account (or 未登录) and
// the figures the alarm stood on; an alarm that needs none gives nothing.
TEST(AlarmEvaluator, AcknowledgementsCarryTheAccount) {
    Line line;
    line.settle();
    const AlarmId noCoal{AlarmKind::NoCoal, 2};
    EXPECT_FALSE(line.alarms.acknowledge(noCoal, QStringLiteral("张工"), line.in.nowMs));
    line.in.bins[1].flow = 3.2;
    line.run(AlarmThresholds{}.noCoalDelayMs + kStepMs);
    line.in.bins[1].flow = 40;
    ASSERT_EQ(line.run(kStepMs).size(), 1u);
    EXPECT_EQ(line.alarms.state(noCoal), AlarmState::ClearedUnacked);

    const auto ack = line.alarms.acknowledge(noCoal, QString(), line.in.nowMs + 7);
    ASSERT_TRUE(ack);
    EXPECT_TRUE(ack->isAcknowledgement());
    EXPECT_EQ(ack->from, AlarmState::ClearedUnacked);
    EXPECT_EQ(ack->to, AlarmState::Normal);
    EXPECT_EQ(ack->account, QStringLiteral("未登录"));
    EXPECT_EQ(ack->atMs, line.in.nowMs + 7);
    EXPECT_EQ(ack->values.flow, 40);
    EXPECT_EQ(line.alarms.state(noCoal), AlarmState::Normal);

    line.in.bins[1].flow = 3.2;
    line.run(AlarmThresholds{}.noCoalDelayMs + kStepMs);
    const auto ack2 = line.alarms.acknowledge(noCoal, QStringLiteral("张工"), line.in.nowMs);
    ASSERT_TRUE(ack2);
    EXPECT_EQ(ack2->to, AlarmState::ActiveAcked);
    EXPECT_EQ(ack2->account, QStringLiteral("张工"));
    EXPECT_EQ(ack2->values.flow, 3.2);
    EXPECT_FALSE(line.alarms.acknowledge(noCoal, QStringLiteral("张工"), line.in.nowMs));
    line.in.bins[1].flow = 40;
    const auto cleared = line.run(kStepMs);
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0].to, AlarmState::Normal);
    EXPECT_TRUE(cleared[0].account.isEmpty());
}

TEST(AlarmText, NamesObjectConditionAndValues) {
    const auto make = [](AlarmKind kind, int object, AlarmState from, AlarmState to, AlarmValues v,
                         QString account = {}) {
        AlarmTransition t;
        t.id = {kind, object};
        t.from = from;
        t.to = to;
        t.values = v;
        t.account = account;
        return t;
    };
    const auto N = AlarmState::Normal, AU = AlarmState::ActiveUnacked, AA = AlarmState::ActiveAcked,
               CU = AlarmState::ClearedUnacked;
    const struct {
        AlarmTransition t;
        const char16_t* text;
    } cases[] = {
        {make(AlarmKind::NoCoal, 2, N, AU, {.flow = 3.21, .setFlow = 40}), u"二号仓断煤：流量 3.2 t/h，设定 40 t/h"},
        {make(AlarmKind::NoCoal, 2, AU, CU, {.flow = 38, .setFlow = 40}),
         u"二号仓断煤已消除：流量 38 t/h，设定 40 t/h"},
        {make(AlarmKind::FlowDeviation, 4, N, AU, {.flow = 47.96, .setFlow = 40}),
         u"四号仓流量偏差：流量 48 t/h，设定 40 t/h"},
        {make(AlarmKind::BlendDeviation, 1, N, AU, {.sharePercent = 57.04, .setSharePercent = 50, .windowMs = 600'000}),
         u"一号仓配比偏差：近 10 分钟占 57%，设定 50%"},
        {make(AlarmKind::MeterSilent, 3, N, AU, {.silentMs = 10'400}), u"三号仓流量计无应答：已 10 秒无应答"},
        {make(AlarmKind::MeterSilent, 3, AU, AA, {.silentMs = 12'000}, QStringLiteral("未登录")),
         u"三号仓流量计无应答已确认（未登录）：已 12 秒无应答"},
        {make(AlarmKind::LinkDown, 1, N, AU, {.devicePresent = false}), u"串口1（皮带秤流量计）通讯中断：设备已断开"},
        {make(AlarmKind::LinkDown, 2, CU, N, {.portOpen = false}, QStringLiteral("李班长")),
         u"串口2（配料控制器）通讯中断已确认（李班长）：串口未打开"},
        {make(AlarmKind::LinkDown, 2, AA, N, {}), u"串口2（配料控制器）通讯中断已消除：串口正常"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(alarmText(c.t), QString::fromUtf16(c.text));
}

// Each kind's first checks, named for its bin or port; a port's device is named when known.
TEST(AlarmText, AdviceNamesWhatToCheck) {
    const struct {
        AlarmId id;
        QString device;
        const char16_t* advice;
    } cases[] = {
        {{AlarmKind::NoCoal, 2}, {}, u"检查二号仓料位、下料口是否堵料、给料机是否运转"},
        {{AlarmKind::FlowDeviation, 3}, {}, u"检查三号仓给料机、皮带（跑偏、打滑、积料）和设定流量"},
        {{AlarmKind::BlendDeviation, 4}, {}, u"检查四号仓下料占比、各仓给料机和设定配比"},
        {{AlarmKind::MeterSilent, 1}, {}, u"检查一号仓流量计电源和通讯电缆"},
        {{AlarmKind::LinkDown, 1},
         QStringLiteral("/dev/ttyUSB0"),
         u"检查串口1（皮带秤流量计，/dev/ttyUSB0）的串口适配器和电缆"},
        {{AlarmKind::LinkDown, 2}, {}, u"检查串口2（配料控制器）的串口适配器和电缆"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(alarmAdvice(c.id, c.device), QString::fromUtf16(c.advice));
}
