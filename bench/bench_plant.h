#pragma once

// What the station benchmarks share: a program folder holding a database with 30 years of bookings
// and the plant simulator's port links, and a main() on the offscreen platform.
#include "app/environment.h"
#include "plant_simulator.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace blend::bench {

struct HistoryPlant {
    QTemporaryDir dir;
    sim::PlantSimulator simulator;
    app::Environment env;

    explicit HistoryPlant(const core::Clock& clock, int years = 30) {
        const QString db = dir.filePath(QStringLiteral("DB1.mdb"));
        QProcess builder;
        builder.start(QStringLiteral(BLEND_NEWDB), {db});
        builder.write("b1\nb2\nb3\nb4\n");
        builder.closeWriteChannel();
        builder.waitForFinished(60000);
        QProcess fill;
        fill.start(QStringLiteral("python3"),
                   {QStringLiteral(BLEND_FILL_HISTORY), db, QStringLiteral("--years"), QString::number(years)});
        fill.waitForFinished(120000);
        if (builder.exitCode() != 0 || fill.exitCode() != 0 || !simulator.start(dir.path()))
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
