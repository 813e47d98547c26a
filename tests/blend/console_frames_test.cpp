// What start, write parameters and stop put on the controller line, through the real port.
#include "blend/blend_console.h"
#include "console_fixture.h"
#include "link/port_link.h"
#include "plant_simulator.h"
#include "support/console_access.h"
#include "support/event_log.h"
#include "ui_form_zhu.h"  // named here so that the build generates it for this program

#include <vector>

using namespace blend;

namespace {

using Codes = std::array<std::int16_t, 4>;

TEST(ConsoleFrames, StartWriteParametersStopAndStartAgain) {
    test::Console c;
    // Attached before the first press, because the comparison at the end expects every
    // announcement of the five presses in order.
    test::EventLog announced(c.window->events());
    c.workedExample();

    c.start();
    EXPECT_EQ(c.frame(), test::kWorkedStart);
    // 92 is 5C in hex, the two digits just before the closing G.
    EXPECT_EQ(c.window->blendConsole().frameChecksum(), 92);
    EXPECT_EQ(c.window->state().lineCommand, 1);
    EXPECT_EQ(c.ui().Command1->text(), QStringLiteral("写入参数"));
    // Bin 4 has share 4 of 10 in all, so 0.4 of 100 t/h gives 40, sent as 28.
    EXPECT_EQ(c.ui().Txt4_she->text(), QStringLiteral("40"));

    // Pressed again with nothing changed: the same frame, the same caption.
    c.start();
    EXPECT_EQ(c.frame(), test::kWorkedStart);
    EXPECT_EQ(c.ui().Command1->text(), QStringLiteral("写入参数"));

    c.stop();
    // The stop repeats the set flows, P and I; only the run codes, the command and the check
    // differ. Four equal run codes cancel in the XOR, so the command going from 1 to 2 alone moves
    // the check from 5C to 5F.
    EXPECT_EQ(c.frame(), test::kWorkedStop);
    EXPECT_EQ(c.window->blendConsole().frameChecksum(), 95);
    EXPECT_EQ(c.window->state().lineCommand, 2);
    EXPECT_EQ(c.ui().Command1->text(), QStringLiteral("系统启动"));
    EXPECT_EQ(c.ui().Command3->text(), QStringLiteral("系统停止"));
    // A stop that was sent unticks the bins, which is why the later start carries 2222.
    for (QCheckBox* b : {c.ui().Chk1_xuan, c.ui().Chk2_xuan, c.ui().Chk3_xuan, c.ui().Chk4_xuan})
        EXPECT_FALSE(b->isChecked());

    // Stopping twice sends the stop twice; a start with no bin ticked again sends four 2 codes.
    c.stop();
    EXPECT_EQ(c.frame(), test::kWorkedStop);
    c.start();
    EXPECT_EQ(c.frame(), QByteArray("gW22220A141E280C0C0C0C0A0A0A0A1000000000005CG"));
    EXPECT_EQ(c.ui().Command1->text(), QStringLiteral("写入参数"));
    // Five presses, five frames already read: anything left here would be an extra write.
    EXPECT_EQ(c.rest(), QByteArray());
    EXPECT_TRUE(c.answerer.seen().empty());
    const QString start = QString::fromLatin1(test::kWorkedStart);
    const QString stop = QString::fromLatin1(test::kWorkedStop);
    // The second press put the same bytes on the line as the first, so only the announcement tells
    // a parameter write from a start.
    EXPECT_EQ(announced.lines(),
              (QStringList{"lineStarted " + start, "parametersWritten " + start, "lineStopped " + stop,
                           "lineStopped " + stop, "lineStarted gW22220A141E280C0C0C0C0A0A0A0A1000000000005CG"}));
}

TEST(ConsoleFrames, RunBoxesReachTheControllerWithTheNextPress) {
    test::Console c;
    c.workedExample();
    // tick() sets all four boxes, so naming bin 3 alone also unticks the others that
    // workedExample() ticked.
    c.tick({3});
    EXPECT_EQ(c.window->state().binRunCode, (Codes{2, 2, 1, 2}));
    c.start();
    // Bins with code 2 still carry their set flow, P and I; the run code alone holds them back.
    EXPECT_EQ(c.frame(), QByteArray("gW22120A141E280C0C0C0C0A0A0A0A1000000000005FG"));

    // Changed while running: nothing goes out until "写入参数".
    c.tick({1, 3, 4});
    // The state follows the boxes at once, while the line stays silent until the press.
    EXPECT_EQ(c.window->state().binRunCode, (Codes{1, 2, 1, 1}));
    EXPECT_EQ(c.rest(), QByteArray());
    c.start();
    EXPECT_EQ(c.frame(), QByteArray("gW12110A141E280C0C0C0C0A0A0A0A1000000000005FG"));
}

TEST(ConsoleFrames, EntriesAreRoundedBeforeTheyAreSent) {
    const struct {
        const char* what;
        // Laid over the worked example, so a row names only the boxes that differ from it.
        std::vector<std::pair<const char*, const char*>> entries;
        std::vector<int> bins;
        QByteArray frame;
    } cases[] = {
        {"P 10.96 goes as 6E, I 0.04 as 00",
         {{"Txt1_P", "10.96"}, {"Txt1_I", "0.04"}},
         {1, 2, 3, 4},
         "gW11110A141E286E0C0C0C000A0A0A1000000000002DG"},
        {"12.5 t/h goes to the even 12",
         {{"Txt1_bi", "1"}, {"Txt2_bi", "1"}, {"Txt3_bi", "0"}, {"Txt4_bi", "0"}, {"Txt_zong", "25"}},
         {1, 2},
         "gW11220C0C00000C0C0C0C0A0A0A0A10000000000056G"},
        {"shares 1.5 count as 2, P 1.25 as 13",
         {{"Txt1_bi", "1.5"}, {"Txt2_bi", "2"}, {"Txt3_bi", "3"}, {"Txt4_bi", "3"}, {"Txt2_P", "1.25"}},
         {1, 2, 3, 4},
         "gW111114141E1E0C0D0C0C0A0A0A0A10000000000051G"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // A new console per row keeps boxes, saved parameters and seen messages of one row out of
        // the next.
        test::Console c;
        c.workedExample();
        for (const auto& [name, text] : k.entries)
            c.box(name)->setText(QString::fromUtf8(text));
        // The worked example ticked every bin; clear them so that only the row's own bins run.
        c.tick({});
        for (int bin : k.bins)
            std::array<QCheckBox*, 4>{c.ui().Chk1_xuan, c.ui().Chk2_xuan, c.ui().Chk3_xuan, c.ui().Chk4_xuan}[bin - 1]
                ->setChecked(true);
        c.start();
        EXPECT_EQ(c.frame(), k.frame);
        // Rounding happens without a message to the operator.
        EXPECT_TRUE(c.answerer.seen().empty());
    }
}

TEST(ConsoleFrames, SeparateSettingSendsTheSetFlowsAsTyped) {
    test::Console c;
    auto& ui = c.ui();
    // Typed before the switch to separate setting, so the end of the test can show that the shares
    // and total survive it.
    c.type({{"Txt1_bi", "7"}, {"Txt2_bi", "8"}, {"Txt3_bi", "9"}, {"Txt4_bi", "10"}, {"Txt_zong", "55"}});

    ui.Chk_du->setChecked(true);
    const std::vector<QWidget*> ratioControls = {ui.Txt1_bi,  ui.Txt2_bi, ui.Txt3_bi, ui.Txt4_bi,
                                                 ui.Txt_zong, ui.Label1,  ui.Label5};
    for (QWidget* w : ratioControls)
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(ui.Txt1_she->isEnabled());
    EXPECT_EQ(ui.Label1->text(), QStringLiteral("各仓比例分配"));
    EXPECT_EQ(ui.Label5->text(), QStringLiteral("总流量设定"));

    c.type({{"Txt1_she", "25"},
            {"Txt2_she", "0"},
            {"Txt3_she", "120"},
            {"Txt4_she", "14.5"},
            {"Txt1_P", "1.0"},
            {"Txt2_P", "10.0"},
            {"Txt3_P", "5.5"},
            {"Txt4_P", "2.1"},
            {"Txt1_I", "0.1"},
            {"Txt2_I", "10"},
            {"Txt3_I", "1.8"},
            {"Txt4_I", "0.5"}});
    c.tick({1, 3});
    c.start();
    // The typed flows 25, 0, 120 and 14.5 go as 19, 00, 78 and 0F: here the tie 14.5 goes up to
    // 15. P 5.5 is 55 tenths, or 37, and I 1.8 is 18 tenths, or 12.
    EXPECT_EQ(c.frame(), QByteArray("gW12121900780F0A6437150164120510000000000051G"));
    EXPECT_EQ(c.window->blendConsole().frameChecksum(), 81);
    // Not recomputed from the shares.
    EXPECT_EQ(ui.Txt4_she->text(), QStringLiteral("14.5"));

    ui.Chk_du->setChecked(false);
    for (QWidget* w : ratioControls)
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_EQ(ui.Txt_zong->text(), QStringLiteral("55"));
    EXPECT_EQ(ui.Txt4_bi->text(), QStringLiteral("10"));
}

// The station and the plant simulator's controller on one event loop: what the controller decodes is
// what the station meant to send.
TEST(ConsoleFrames, ThePlantControllerReadsWhatTheStationSent) {
    test::StationFolder folder;
    test::ManualClock clock;
    sim::SimOptions options;
    options.flowNoise = 0;
    sim::PlantSimulator plant(options);
    ASSERT_TRUE(plant.start(folder.path())) << plant.errorString().toStdString();
    std::vector<sim::ControllerFrame> received;
    // The handler runs from the event loop, so received grows only while events are processed.
    QObject::connect(&plant, &sim::PlantSimulator::frameReceived,
                     [&](const sim::ControllerFrame& f) { received.push_back(f); });

    app::Environment env;
    env.programFolder = folder.path();
    env.clock = &clock;
    test::MessageBoxAnswerer answerer;
    app::FormZhu window(env);
    window.load();
    window.start();
    // This window is not built by the Console fixture, so the test has to unlock the controls
    // itself.
    test::consoleUi(window).Frame7->setEnabled(true);
    auto& ui = test::consoleUi(window);
    ui.Txt1_bi->setText(QStringLiteral("1"));
    ui.Txt2_bi->setText(QStringLiteral("1"));
    ui.Txt3_bi->setText(QStringLiteral("3"));
    ui.Txt4_bi->setText(QStringLiteral("3"));
    ui.Txt_zong->setText(QStringLiteral("100"));
    ui.Txt3_P->setText(QStringLiteral("10.96"));
    ui.Txt2_I->setText(QStringLiteral("0.04"));
    ui.Chk1_xuan->setChecked(true);
    ui.Chk3_xuan->setChecked(true);

    // Compares against the window's state at the moment of the call, so it must run after a frame
    // arrives and before the next press changes that state.
    const auto agrees = [&](const sim::ControllerFrame& f) {
        const auto& st = window.state();
        EXPECT_TRUE(f.valid) << f.errors.join(u';').toStdString();
        EXPECT_TRUE(f.checkOk);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(f.run[i], st.binRunCode[i]) << "bin " << i + 1;
            EXPECT_EQ(f.setFlow[i], st.binSetFlow[i]) << "bin " << i + 1;
            EXPECT_EQ(f.gainP[i], st.binGainP[i]) << "bin " << i + 1;
            EXPECT_EQ(f.gainI[i], st.binGainI[i]) << "bin " << i + 1;
        }
        EXPECT_EQ(f.line, st.lineCommand);
        EXPECT_EQ(f.check, window.blendConsole().frameChecksum());
    };

    ui.Command1->click();
    // The simulator shares this thread and reads nothing until events are processed. The assertion
    // also guards the indexing of received below.
    ASSERT_TRUE(test::processEventsUntil([&] { return received.size() == 1; }, 10000));
    agrees(received[0]);
    // The share of the total is rounded to two places first: 1 of 8 is 0.125, taken as 0.13,
    // giving 13, and 3 of 8 is 0.375, taken as 0.38, giving 38.
    EXPECT_EQ(window.state().binSetFlow, (Codes{13, 13, 38, 38}));
    EXPECT_EQ(window.state().binGainP[2], 110);
    EXPECT_EQ(window.state().binGainI[1], 0);
    EXPECT_EQ(plant.targetFlow(1), 13);
    // Bin 2 was sent a set flow of 13 but is not ticked, so its target stays 0.
    EXPECT_EQ(plant.targetFlow(2), 0);
    EXPECT_EQ(plant.targetFlow(3), 38);

    ui.Command3->click();
    ASSERT_TRUE(test::processEventsUntil([&] { return received.size() == 2; }, 10000));
    agrees(received[1]);
    EXPECT_EQ(received[1].line, 2);
    for (int bin = 1; bin <= 4; ++bin)
        EXPECT_EQ(plant.targetFlow(bin), 0) << bin;
    EXPECT_TRUE(answerer.seen().empty());
}

}  // namespace

// With the controller's adapter pulled, a press is refused instead of looking like a start: when
// the station knew before the press, and when the press's own write is what finds the line gone.
TEST(ConsoleFrames, ALostControllerLineRefusesThePress) {
    for (const bool noticed : {true, false}) {
        SCOPED_TRACE(noticed ? "noticed before the press" : "found by the write");
        test::Console c;
        c.workedExample();
        // Taken before the line is lost, to prove that a refused press neither saves parameters
        // nor changes the command.
        const QStringList before = c.canshu();
        const auto commandBefore = c.window->state().lineCommand;
        c.com2.closeMaster();
        if (noticed) {
            // Points com2 at a path with nothing behind it, then waits until the station has seen
            // the loss.
            test::linkComPort(c.folder.path(), 2, c.folder.path() + QStringLiteral("/gone"));
            ASSERT_TRUE(test::processEventsUntil([&] { return !c.window->controllerPort().isConnected(); }, 5000));
        } else {
            // No events have been processed since the far end closed, so the port still counts as
            // connected and the failure surfaces in the press's own write.
            ASSERT_TRUE(c.window->controllerPort().isConnected()) << "no event has told the station yet";
        }

        // Created after the loss, so that only what the presses announce is counted.
        test::EventLog announced(c.window->events());
        c.start();
        EXPECT_EQ(announced.lines(), QStringList{});
        ASSERT_EQ(c.answerer.seen().size(), 1u);
        EXPECT_EQ(c.answerer.seen()[0].title, QStringLiteral("错误"));
        EXPECT_TRUE(c.answerer.seen()[0].text.contains(QStringLiteral("参数没有发送")));
        EXPECT_EQ(c.ui().Command1->text(), QStringLiteral("系统启动"));
        EXPECT_EQ(c.canshu(), before);
        EXPECT_EQ(c.window->state().lineCommand, commandBefore);

        // A stop that reaches nobody leaves the bins ticked: nothing told their feeders to stop.
        c.stop();
        // seen() accumulates, so the refused stop is the second message.
        ASSERT_EQ(c.answerer.seen().size(), 2u);
        EXPECT_TRUE(c.answerer.seen()[1].text.contains(QStringLiteral("参数没有发送")));
        for (QCheckBox* b : {c.ui().Chk1_xuan, c.ui().Chk2_xuan, c.ui().Chk3_xuan, c.ui().Chk4_xuan})
            EXPECT_TRUE(b->isChecked()) << b->objectName().toStdString();
        EXPECT_EQ(c.window->state().binRunCode, (Codes{1, 1, 1, 1}));
        EXPECT_EQ(announced.lines(), QStringList{});
    }
}
