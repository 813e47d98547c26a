// Cost of the two field-link hot paths against the time their text takes on the wire.
// The counter "wire_ppm" is the cost of one operation in millionths of that wire time.
//   meter reply: 19 characters x 11 bits (start, 8 data, space parity, stop) at 4800 Bd = 43.5 ms
//   controller frame: 45 characters x 10 bits at 9600 Bd = 46.9 ms

#include "core/controller_frame.h"
#include "core/meter_reply.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include <chrono>

namespace {

constexpr double kReplyWireSeconds = 19 * 11 / 4800.0;
constexpr double kFrameWireSeconds = 45 * 10 / 9600.0;

// Times the loop itself: the library reports times, not ratios of them.
class WireRatio {
public:
    WireRatio(benchmark::State& state, double wireSeconds)
        : state_(state), wireSeconds_(wireSeconds), start_(std::chrono::steady_clock::now()) {}
    ~WireRatio() {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        if (state_.iterations() > 0)
            state_.counters["wire_ppm"] = 1e6 * elapsed.count() / double(state_.iterations()) / wireSeconds_;
    }

private:
    benchmark::State& state_;
    double wireSeconds_;
    std::chrono::steady_clock::time_point start_;
};

// One reply as the port hands it over (bytes of one read) to the two label texts.
void MeterReplyOneRead(benchmark::State& state) {
    const QByteArray bytes("a10987650000432100z");
    blend::core::MeterReceiver receiver;
    const WireRatio ratio(state, kReplyWireSeconds);
    for (auto _ : state) {
        auto reading = receiver.feed(QString::fromLatin1(bytes));
        benchmark::DoNotOptimize(reading);
    }
}
BENCHMARK(MeterReplyOneRead);

// The same reply when the port raises one receive event per character.
void MeterReplyCharByChar(benchmark::State& state) {
    const QByteArray bytes("a10987650000432100z");
    blend::core::MeterReceiver receiver;
    const WireRatio ratio(state, kReplyWireSeconds);
    for (auto _ : state) {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            auto reading = receiver.feed(QString::fromLatin1(bytes.constData() + i, 1));
            benchmark::DoNotOptimize(reading);
        }
    }
}
BENCHMARK(MeterReplyCharByChar);

void ControllerFrameBuild(benchmark::State& state) {
    blend::core::FrameValues values;
    values.runCode = {1, 2, 1, 2};
    values.setFlow = {25, 0, 120, 15};
    values.gainP = {10, 100, 55, 21};
    values.gainI = {1, 100, 18, 5};
    values.lineCommand = 1;
    const WireRatio ratio(state, kFrameWireSeconds);
    for (auto _ : state) {
        auto frame = blend::core::buildControllerFrame(values);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(ControllerFrameBuild);

}  // namespace

BENCHMARK_MAIN();
