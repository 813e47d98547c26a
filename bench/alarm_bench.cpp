// Cost of judging the alarms at one reading, which runs on the poll path after each meter reply.
//   AlarmEvaluationPerReading: one evaluation of a four-bin line that has run past its start-up
//     allowance and filled its blend window, one bin's meter moving per reading as the poll delivers
//     them; ns per reading, and the counter allocs_per_reading (heap allocations per evaluation,
//     counted at malloc, so Qt's containers count too), which should read 0.
//   AlarmEvaluationWithHeldAlarm: the same with one alarm active and held, which takes the same path.

#include "core/alarm_rules.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<long> allocations{0};

}  // namespace

// Every heap allocation of the program, Qt's containers included (they call malloc, not operator new),
// is counted on its way to glibc. Under AddressSanitizer, which owns malloc, nothing is counted.
#ifndef __SANITIZE_ADDRESS__
#define BLEND_COUNTS_ALLOCATIONS 1
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

void* malloc(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}
#endif

namespace {

using blend::core::AlarmEvaluator;
using blend::core::AlarmInputs;

constexpr qint64 kStepMs = 500;

AlarmInputs steadyLine() {
    AlarmInputs in;
    in.nowMs = 1'100'000'000'000;
    in.lineRunning = true;
    for (auto& b : in.bins) {
        b.selected = b.running = true;
        b.setFlow = b.flow = 40;
        b.total = 5000;
    }
    return in;
}

// One reading: the next meter in turn brings its flow and total, as MeterPoll does.
void advance(AlarmInputs& in, int& meter) {
    in.nowMs += kStepMs;
    meter = (meter + 1) % 4;
    auto& b = in.bins[std::size_t(meter)];
    b.total += b.flow * 4 * double(kStepMs) / 3'600'000.0;
}

void run(benchmark::State& state, bool heldAlarm) {
    AlarmInputs in = steadyLine();
    if (heldAlarm)
        in.bins[2].flow = 2;
    AlarmEvaluator alarms;
    int meter = 0;
    // Past the allowance and a full blend window, so every rule judges.
    const qint64 warmUp = alarms.thresholds().rampAllowanceMs + alarms.thresholds().blendWindowMs + 60'000;
    for (qint64 t = 0; t < warmUp; t += kStepMs) {
        advance(in, meter);
        alarms.evaluate(in);
    }
    long changes = 0;
    const long before = allocations.load();
    for (auto _ : state) {
        advance(in, meter);
        const auto made = alarms.evaluate(in);
        changes += long(made.size());
        benchmark::DoNotOptimize(made.data());
    }
    [[maybe_unused]] const long allocated = allocations.load() - before;
#ifdef BLEND_COUNTS_ALLOCATIONS
    if (state.iterations() > 0)
        state.counters["allocs_per_reading"] = double(allocated) / double(state.iterations());
#endif
    if (state.iterations() > 0) {
        state.counters["changes"] = double(changes);
    }
}

void AlarmEvaluationPerReading(benchmark::State& state) {
    run(state, false);
}
BENCHMARK(AlarmEvaluationPerReading)->Unit(benchmark::kNanosecond);

void AlarmEvaluationWithHeldAlarm(benchmark::State& state) {
    run(state, true);
}
BENCHMARK(AlarmEvaluationWithHeldAlarm)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
