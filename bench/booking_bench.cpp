// One shift booking (the press of "交  班", its action log entry in the same transaction) on the shown console, with
// the meters answering on the line, synchronous=EXTRA and the rollback journal on the file system of the temporary
// folder (TMPDIR: a disk for the durable figure, a tmpfs for the booking's own work). Shift 2 writes a shift row and
// cunchu; shift 3 also the day row and cunchu2. A press is timed until its repaint is done. Counters (ms): first (the
// first booking after the console's start), p50, p99, max over all presses; tick_share is the mean booking as a share
// of the 10 s window tick (Timer4).
#include "app/form_zhu.h"
#include "app/station.h"
#include "bench_plant.h"
#include "events/station_events.h"

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

namespace {

void bookShift(benchmark::State& state, int shift, bool logEntry = true) {
    static const blend::bench::HandoverClock clock;
    // Each shift on a station of its own, so that each has a first booking after a start.
    blend::bench::HistoryPlant plant(clock, blend::bench::historyYears(), true);
    plant.commissionAtLineTotals();
    blend::app::FormZhu window(plant.env);
    // Without its log entry the booking commits DB1.mdb alone: the entry's share, measured beside it.
    if (!logEntry)
        window.events().setRecorder(nullptr);
    blend::bench::showConsole(window);
    blend::bench::BoxAnswerer boxes;
    // Every meter has answered once: a booking then needs no note about meters without a reading.
    blend::bench::runLoopFor(2500);
    auto* handover = window.findChild<QPushButton*>(QStringLiteral("Command4"));
    std::vector<double> samples;
    for (auto _ : state) {
        window.state().handoverDue = {0, 0, 0};
        window.state().handoverDue[shift - 1] = blend::core::kTrue;
        handover->setEnabled(true);
        QElapsedTimer timer;
        timer.start();
        handover->click();
        blend::bench::settle();
        const double elapsed = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(elapsed);
        samples.push_back(elapsed * 1e3);
        blend::bench::runLoopFor(20);
    }
    if (boxes.answered > 0)
        state.SkipWithError(qPrintable(QStringLiteral("a booking showed a message: ") + boxes.lastText));
    state.counters["first"] = samples.empty() ? 0 : samples.front();
    blend::bench::reportPercentiles(state, "ms", samples);
    double sum = 0;
    for (double s : samples)
        sum += s;
    state.counters["tick_share"] = samples.empty() ? 0 : sum / double(samples.size()) / 1e3 / 10.0;
}

void BM_BookShift2(benchmark::State& state) {
    bookShift(state, 2);
}
void BM_BookShift3WithDayRow(benchmark::State& state) {
    bookShift(state, 3);
}
void BM_BookShift2WithoutLogEntry(benchmark::State& state) {
    bookShift(state, 2, false);
}
BENCHMARK(BM_BookShift2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_BookShift3WithDayRow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_BookShift2WithoutLogEntry)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
    return blend::bench::runBenchmarks(argc, argv);
}
