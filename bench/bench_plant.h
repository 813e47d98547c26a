#pragma once

// What the station benchmarks share: a program folder holding a database with years of bookings
// (BLEND_BENCH_YEARS, default 30; 0 for a new database) and the plant simulator's port links, and a
// main() on the offscreen platform.
#include "app/environment.h"
#include "plant_simulator.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace blend::bench {

inline int yearsOfHistory() {
    bool ok = false;
    const int years = qEnvironmentVariableIntValue("BLEND_BENCH_YEARS", &ok);
    return ok && years >= 0 ? years : 30;
}

struct HistoryPlant {
    QTemporaryDir dir;
    sim::PlantSimulator simulator;
    app::Environment env;

    explicit HistoryPlant(const core::Clock& clock, int years = yearsOfHistory()) {
        const QString db = dir.filePath(QStringLiteral("DB1.mdb"));
        QProcess builder;
        builder.start(QStringLiteral(BLEND_NEWDB), {db});
        builder.write("b1\nb2\nb3\nb4\n");
        builder.closeWriteChannel();
        builder.waitForFinished(60000);
        int filled = 0;
        if (years > 0) {
            QProcess fill;
            fill.start(QStringLiteral("python3"),
                       {QStringLiteral(BLEND_FILL_HISTORY), db, QStringLiteral("--years"), QString::number(years)});
            fill.waitForFinished(300000);
            filled = fill.exitStatus() == QProcess::NormalExit ? fill.exitCode() : 1;
        }
        if (builder.exitCode() != 0 || filled != 0 || !simulator.start(dir.path()))
            qFatal("cannot prepare the benchmark's program folder");
        env.programFolder = dir.path();
        env.clock = &clock;
    }
};

inline int runBenchmarks(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace blend::bench
