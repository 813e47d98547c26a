// Start-up of the console over a database holding 30 years of bookings: construction, the load
// step, the bindings' first refresh (the three grids list their whole tables) and the first paint.
// Reports the resident memory afterwards as the counter rss_mb.
#include "app/form_zhu.h"
#include "plant_simulator.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

struct Plant {
    QTemporaryDir dir;
    blend::sim::PlantSimulator simulator;
    blend::app::SystemClock clock;
    blend::app::Environment env;

    Plant() {
        QProcess builder;
        builder.start(QStringLiteral(BLEND_NEWDB), {dir.filePath(QStringLiteral("DB1.mdb"))});
        builder.write("b1\nb2\nb3\nb4\n");
        builder.closeWriteChannel();
        builder.waitForFinished(60000);
        QProcess fill;
        fill.start(QStringLiteral("python3"), {QStringLiteral(BLEND_FILL_HISTORY), dir.filePath(QStringLiteral("DB1.mdb")),
                                               QStringLiteral("--years"), QStringLiteral("30")});
        fill.waitForFinished(120000);
        if (builder.exitCode() != 0 || fill.exitCode() != 0 || !simulator.start(dir.path()))
            qFatal("cannot prepare the benchmark's program folder");
        env.programFolder = dir.path();
        env.clock = &clock;
    }
};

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
    static Plant plant;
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

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
