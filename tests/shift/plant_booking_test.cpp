// The station against the plant simulator, on one event loop: the stored totals are commissioned from
// the meters, the line runs through a shift change on the settable clock, and the booked production
// is what the simulated meters counted.
#include "plant_simulator.h"
#include "support/console_access.h"
#include "support/message_box_answerer.h"
#include "support/shift_station.h"
#include "ui_form_zhu.h"

#include "core/controller_frame.h"
#include "db/binding.h"
#include "events/station_events.h"
#include "link/port_link.h"
#include "shift/totals_reset.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace blend;

namespace {

// The meter's "#0.0" of a total in thousandths, in tenths (halves up).
long long shownTenths(double tonnes) {
    return (std::llround(tonnes * 1000) + 50) / 100;
}

QString tenthsText(long long tenths) {
    return QStringLiteral("%1.%2").arg(tenths / 10).arg(tenths % 10);
}

}  // namespace

TEST(ShiftBookingWithPlant, BookedProductionIsWhatTheMetersCounted) {
    const std::array<double, 4> start = {1234.56, 20.0, 0.049, 500.04};
    sim::SimOptions options;
    options.startTotals = start;
    options.timeConstant = 0.2;  // the belts start and stop within a second
    options.flowNoise = 0;
    test::StationFolder folder;
    sim::PlantSimulator plant(options);
    ASSERT_TRUE(plant.start(folder.path())) << plant.errorString().toStdString();
    test::ManualClock clock(QDateTime(QDate(2026, 12, 22), QTime(7, 56)));
    app::Environment env;
    env.programFolder = folder.path();
    env.clock = &clock;
    app::FormZhu window(env);
    window.load();
    window.start();
    auto& ui = test::consoleUi(window);
    const std::array<QLabel*, 4> labels = {ui.Lab1_lei, ui.Lab2_lei, ui.Lab3_lei, ui.Lab4_lei};
    auto showing = [&](const std::array<long long, 4>& tenths) {
        for (int b = 0; b < 4; ++b)
            if (labels[b]->text() != tenthsText(tenths[b]))
                return false;
        return true;
    };
    auto shown = [&] {
        QStringList texts;
        for (QLabel* l : labels)
            texts << l->text();
        return texts.join(u' ').toStdString();
    };
    std::array<long long, 4> before{};
    for (int b = 0; b < 4; ++b)
        before[b] = shownTenths(start[b]);
    ASSERT_TRUE(test::processEventsUntil([&] { return showing(before); }, 20000)) << shown();

    // The station is put on meters that carry totals: commissioning stores what they show, both
    // sets of stored totals at once.
    {
        db::Binding data2(QStringLiteral("Data2")), data3(QStringLiteral("Data3"));
        for (auto [binding, table] : {std::pair{&data2, "cunchu"}, std::pair{&data3, "cunchu2"}}) {
            binding->setDatabase(window.canshu().database());
            binding->setRecordSource(QString::fromLatin1(table));
            binding->refresh();
        }
        test::MessageBoxAnswerer answerer;
        answerer.queue(QMessageBox::Yes);
        shift::storePresentTotals(nullptr, test::consoleMeters(window), data2, data3, window.events(), clock);
        ASSERT_EQ(answerer.seen().size(), 2u);
        EXPECT_TRUE(answerer.seen()[1].text.startsWith(QStringLiteral("累计同步完毕")))
            << answerer.seen()[1].text.toStdString();
    }
    ASSERT_EQ(test::tableRows(folder.dbPath(), QStringLiteral("cunchu")),
              QStringList{"text:1234.6|text:20.0|text:0.0|text:500.0"});
    ASSERT_EQ(test::tableRows(folder.dbPath(), QStringLiteral("cunchu2")),
              QStringList{"text:1234.6|text:20.0|text:0.0|text:500.0"});

    // Shift 1 is booked with the line standing: nothing was produced since.
    clock.set(QDateTime(QDate(2026, 12, 22), QTime(7, 56)));
    window.shiftAccounting().onWindowTick();
    ui.Command4->click();
    ASSERT_EQ(test::tableRows(folder.dbPath(), QStringLiteral("banchan1")),
              QStringList{"text:2026-12-22|real:0|real:0|real:0|real:0"});

    // The day's run: bins 1 to 3 feed, bin 4 stays off, then the line stops.
    core::FrameValues run;
    run.runCode = {1, 1, 1, 2};
    run.setFlow = {255, 120, 36, 200};
    run.gainP = {10, 10, 10, 10};
    run.gainI = {5, 5, 5, 5};
    run.lineCommand = 1;
    window.controllerPort().write(core::buildControllerFrame(run)->text);
    ASSERT_TRUE(test::processEventsUntil([&] { return plant.currentTotal(1) - start[0] > 0.6; }, 60000));
    core::FrameValues stop = run;
    stop.runCode = {2, 2, 2, 2};
    stop.lineCommand = 2;
    window.controllerPort().write(core::buildControllerFrame(stop)->text);
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            for (int b = 1; b <= 4; ++b)
                if (plant.currentFlow(b) != 0)
                    return false;
            return true;
        },
        20000));
    std::array<double, 4> counted{};
    std::array<long long, 4> after{};
    for (int b = 0; b < 4; ++b) {
        counted[b] = plant.currentTotal(b + 1);
        after[b] = shownTenths(counted[b]);
    }
    ASSERT_GT(counted[2] - start[2], 0.05) << "bin 3 fed";
    ASSERT_EQ(counted[3], start[3]) << "bin 4 stood";
    ASSERT_TRUE(test::processEventsUntil([&] { return showing(after); }, 20000)) << shown();

    // The handover at the end of shift 2, on the clock.
    clock.set(QDateTime(QDate(2026, 12, 22), QTime(15, 55, 20)));
    window.shiftAccounting().onWindowTick();
    ASSERT_TRUE(ui.Command4->isEnabled());
    ui.Command4->click();

    const QStringList rows = test::tableRows(folder.dbPath(), QStringLiteral("banchan2"));
    ASSERT_EQ(rows.size(), 1);
    for (int b = 0; b < 4; ++b) {
        const double booked = rows[0].section(u'|', b + 1, b + 1).section(u':', 1).toDouble();
        // Within the labels' rounding of the two totals, and exactly their difference in tenths.
        EXPECT_NEAR(booked, counted[b] - start[b], 0.1 + 1e-9) << "bin " << b + 1;
        EXPECT_EQ(booked, (after[b] - before[b]) / 10.0) << "bin " << b + 1;
    }
    EXPECT_EQ(ui.Lab_ban->text(), QStringLiteral("三班"));
}
