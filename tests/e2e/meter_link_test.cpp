// The station against the plant simulator: in-process on one event loop, and the built executables
// as separate processes.
#include "plant_simulator.h"
#include "support/console_access.h"
#include "support/station_fixture.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>

using namespace blend;

namespace {

// A program folder whose COM links are the simulator's.
struct SimulatedPlant {
    // The folder is declared first so that it is destroyed last: members go in reverse order, and
    // the simulator must be gone before the directory holding its links is.
    test::StationFolder folder;
    test::ManualClock clock;
    // Holds the address of the clock member, so any window built from this environment has to be
    // destroyed before the plant. Both in-process tests get this by declaring the window after it.
    app::Environment env;
    sim::PlantSimulator simulator;

    explicit SimulatedPlant(sim::SimOptions options) : simulator(options) {
        EXPECT_TRUE(simulator.start(folder.path())) << simulator.errorString().toStdString();
        env.programFolder = folder.path();
        env.clock = &clock;
    }
};

std::vector<QLabel*> meterLabels(Ui::form_zhu& ui) {
    return {ui.Lab1_lei, ui.Lab2_lei, ui.Lab3_lei, ui.Lab4_lei, ui.Lab1_shun, ui.Lab2_shun, ui.Lab3_shun, ui.Lab4_shun};
}

}  // namespace

TEST(StationAndSimulator, ShowsEachMetersTotal) {
    sim::SimOptions options;
    // Each value tests the rounding to one decimal. 12.345 drops to 12.3, and 99999999.999 carries
    // through every digit to 100000000.0. 0.150 must give 0.2, although the double nearest to 0.15
    // lies just below it and plain formatting would print 0.1.
    options.startTotals = {5678.901, 12.345, 0.150, 99999999.999};
    SimulatedPlant plant(options);
    app::FormZhu window(plant.env);
    window.load();
    window.start();
    auto& ui = test::consoleUi(window);
    const QStringList expected = {"5678.9", "12.3", "0.2", "100000000.0", "0.0", "0.0", "0.0", "0.0"};
    const auto labels = meterLabels(ui);
    // Reads the labels afresh on each call and in the order of meterLabels(), so all eight texts
    // must match in the same pass.
    auto shown = [&] {
        QStringList texts;
        for (QLabel* l : labels)
            texts << l->text();
        return texts;
    };
    // One poll cycle is 2 s; allow a loaded machine several.
    EXPECT_TRUE(test::processEventsUntil([&] { return shown() == expected; }, 15000))
        << shown().join(' ').toStdString();
}

TEST(StationAndSimulator, KeepsShowingGoodRepliesOnANoisyLine) {
    sim::SimOptions options;
    options.startTotals = {100, 200, 300, 400};
    options.faults.parityErrorRate = 0.2;
    options.faults.dropCharRate = 0.2;
    options.faults.extraCharRate = 0.2;
    options.faults.garbageZRate = 0.3;
    options.seed = 7;
    SimulatedPlant plant(options);
    app::FormZhu window(plant.env);
    window.load();
    window.start();
    const auto labels = meterLabels(test::consoleUi(window));
    // Admits a bare 0 or digits with exactly one decimal. An empty label, "12.34" or "-1.0" would
    // fail.
    const QRegularExpression format(QStringLiteral("^(0|[0-9]+\\.[0-9])$"));
    int maxBuffer = 0;
    // The condition also does the checking: each pass tests every label, so a garbled text fails
    // the test even if a good reply replaces it later.
    const bool allShown = test::processEventsUntil(
        [&] {
            maxBuffer = std::max(maxBuffer, int(window.receiveBuffer().size()));
            for (QLabel* l : labels)
                EXPECT_TRUE(format.match(l->text()).hasMatch()) << l->text().toStdString();
            return test::consoleUi(window).Lab1_lei->text() == "100.0" &&
                   test::consoleUi(window).Lab2_lei->text() == "200.0" &&
                   test::consoleUi(window).Lab3_lei->text() == "300.0" &&
                   test::consoleUi(window).Lab4_lei->text() == "400.0";
        },
        30000);
    EXPECT_TRUE(allShown);
    // The largest size seen in any pass, not the last one, so noise that made the buffer pile up
    // for a while would show here.
    EXPECT_LE(maxBuffer, 18);
}

// The built station and simulator as the demo runs them: the station polls "a", "c", "e", "g" in turn.
TEST(StationAndSimulator, BuiltProgramsTalkOverTheLinks) {
    test::StationFolder folder;
    // The station gets no folder argument, unlike the simulator, so it is copied to run from the
    // folder where the links appear.
    const QString station = folder.path() + QStringLiteral("/blendstation");
    ASSERT_TRUE(QFile::copy(QStringLiteral(BLEND_PROGRAM_DIR "/blendstation"), station));

    QProcess simulator;
    simulator.setProgram(QStringLiteral(BLEND_PROGRAM_DIR "/plant-simulator"));
    simulator.setArguments({QStringLiteral("--program-folder"), folder.path(), QStringLiteral("--verbose"),
                            QStringLiteral("--frame-log"), folder.path() + QStringLiteral("/frames.jsonl")});
    simulator.setStandardOutputFile(folder.path() + QStringLiteral("/simulator.out"));
    simulator.start();
    ASSERT_TRUE(simulator.waitForStarted());
    // The links must exist before the station is started.
    ASSERT_TRUE(test::processEventsUntil([&] { return QFileInfo::exists(folder.path() + "/COM2"); }, 10000));

    QProcess console;
    console.setProgram(station);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    console.setProcessEnvironment(env);
    console.setProcessChannelMode(QProcess::MergedChannels);
    console.start();
    ASSERT_TRUE(console.waitForStarted());

    QByteArray log;
    // A dot does not match a newline here, so the four polls must stand on four consecutive lines.
    const QRegularExpression polls(QStringLiteral("poll a.*\\n.*poll c.*\\n.*poll e.*\\n.*poll g"));
    const bool polled = test::processEventsUntil(
        [&] {
            // Reading drains the pipe, so the pieces are collected and the pattern can span
            // several reads.
            log += simulator.readAllStandardError();
            return polls.match(QString::fromUtf8(log)).hasMatch();
        },
        20000);
    // Taken before terminate(), after which the state would say nothing about a crash.
    const bool stillRunning = console.state() == QProcess::Running;
    console.terminate();
    console.waitForFinished(5000);
    simulator.terminate();
    simulator.waitForFinished(5000);
    EXPECT_TRUE(polled) << log.toStdString() << console.readAll().toStdString();
    EXPECT_TRUE(stillRunning) << console.readAll().toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder.path() + "/COM1")) << "the simulator removes its links";
}
