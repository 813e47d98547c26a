// One shift booking (the press of "交  班") on a database holding years of bookings (BLEND_BENCH_YEARS), with
// synchronous=EXTRA and the rollback journal on the real file system. Shift 2 writes a shift row and
// cunchu; shift 3 also the day row and cunchu2. The counter tick_share is the booking's time as a
// share of the 10 s window tick (Timer4), the longest the operator could notice the console to be busy.
#include "app/form_zhu.h"
#include "bench_plant.h"
#include "db/binding.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

namespace {

class BenchClock final : public blend::core::Clock {
public:
    QDateTime now() const override { return QDateTime(QDate(2026, 12, 22), QTime(15, 56)); }
};

void bookShift(benchmark::State& state, int shift) {
    static const BenchClock clock;
    static blend::bench::HistoryPlant plant(clock);
    blend::app::FormZhu window(plant.env);
    window.load();
    window.start();
    // By name: the benchmarks are built without the windows' generated code.
    std::array<QLabel*, 4> labels{};
    for (int b = 0; b < 4; ++b)
        labels[b] = window.findChild<QLabel*>(QStringLiteral("Lab%1_lei").arg(b + 1));
    auto* handover = window.findChild<QPushButton*>(QStringLiteral("Command4"));
    // Commissioned at the start totals, and every booking 1.2 t on: within what a feeder delivers in
    // a repeated booking of one window, so no booking is set aside with a message.
    long long tenths = 100000;
    const QString start = QStringLiteral("%1.%2").arg(tenths / 10).arg(tenths % 10);
    window.canshu().database()->exec(
        QStringLiteral("UPDATE cunchu SET yihao='%1', erhao='%1', sanhao='%1', sihao='%1'").arg(start));
    window.canshu().database()->exec(
        QStringLiteral("UPDATE cunchu2 SET yihaoL='%1', erhaoL='%1', sanhaoL='%1', sihaoL='%1'").arg(start));
    double seconds = 0;
    for (auto _ : state) {
        tenths += 12;
        for (QLabel* l : labels)
            l->setText(QStringLiteral("%1.%2").arg(tenths / 10).arg(tenths % 10));
        window.state().handoverDue = {0, 0, 0};
        window.state().handoverDue[shift - 1] = blend::core::kTrue;
        handover->setEnabled(true);
        QElapsedTimer timer;
        timer.start();
        handover->click();
        const double elapsed = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    state.counters["tick_share"] = benchmark::Counter(seconds / 10.0, benchmark::Counter::kAvgIterations);
}

void BM_BookShift2(benchmark::State& state) { bookShift(state, 2); }
void BM_BookShift3WithDayRow(benchmark::State& state) { bookShift(state, 3); }
BENCHMARK(BM_BookShift2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_BookShift3WithDayRow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) { return blend::bench::runBenchmarks(argc, argv); }
