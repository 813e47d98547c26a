// Start-up of the console over a database holding years of bookings (BLEND_BENCH_YEARS): construction, the load
// step (with the file's checks: quick_check, every table and field), the bindings' first refresh (the
// three grids count their whole tables) and the first paint (which reads the rows in view).
// Reports the resident memory afterwards as the counter rss_mb.
#include "app/form_zhu.h"
#include "bench_plant.h"

#include <QApplication>
#include <QFile>
#include <benchmark/benchmark.h>

namespace {

double residentMegabytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

void BM_StartupToShownConsole(benchmark::State& state) {
    static const blend::core::SystemClock clock;
    static blend::bench::HistoryPlant plant(clock);
    for (auto _ : state) {
        blend::app::FormZhu window(plant.env);
        window.load();
        window.start();
        window.resize(1024, 768);
        window.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(window.isVisible());
    }
    state.counters["rss_mb"] = residentMegabytes();
}
BENCHMARK(BM_StartupToShownConsole)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) { return blend::bench::runBenchmarks(argc, argv); }
