#include "link/port_link.h"
#include "support/station_fixture.h"
#include "ui_form_zhu.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace blend;
using test::fireTimer;

namespace {

bool dimmed(QLabel* label) { return label->property("stale").toBool(); }

}  // namespace

TEST(MeterDisplay, RepliesReachTheirLabelsAcrossReads) {
    test::StationFixture s;
    auto window = s.startedConsole();
    auto& ui = window->ui();

    // Split over two reads, with stray characters in front: shown once the "z" arrives.
    s.com1.writeMaster("x!qa1098765000");
    ASSERT_TRUE(test::processEventsUntil([&] { return window->receiveBuffer().size() >= 11; }, 3000));
    EXPECT_EQ(ui.Lab1_lei->text(), QStringLiteral("0"));
    s.com1.writeMaster("0432100z");
    ASSERT_TRUE(test::processEventsUntil([&] { return ui.Lab1_lei->text() != QStringLiteral("0"); }, 3000));
    EXPECT_EQ(ui.Lab1_shun->text(), QStringLiteral("123.4"));
    EXPECT_EQ(ui.Lab1_lei->text(), QStringLiteral("5678.9"));
    EXPECT_TRUE(window->receiveBuffer().isEmpty());

    // Bin 4, and a "?" from a parity error ending the flow field.
    s.com1.writeMaster("g00000000001?21000z");
    ASSERT_TRUE(test::processEventsUntil([&] { return ui.Lab4_lei->text() != QStringLiteral("0"); }, 3000));
    EXPECT_EQ(ui.Lab4_lei->text(), QStringLiteral("10000000.0"));
    EXPECT_EQ(ui.Lab4_shun->text(), QStringLiteral("1.2"));
    EXPECT_EQ(ui.Lab2_lei->text(), QStringLiteral("0"));
}

TEST(MeterDisplay, AMeterThatStopsAnsweringIsShownDimmedUntilItAnswers) {
    test::StationFixture s;
    auto window = s.startedConsole();
    auto& ui = window->ui();

    // Three full poll cycles unanswered: every meter's values are old.
    for (int i = 0; i < 4 * app::FormZhu::kStalePolls; ++i)
        fireTimer(*window, "Timer2");
    EXPECT_FALSE(dimmed(ui.Lab1_lei));
    fireTimer(*window, "Timer2");  // the fourth "a" without an answer
    EXPECT_TRUE(window->meterIsStale(1));
    EXPECT_TRUE(dimmed(ui.Lab1_lei));
    EXPECT_TRUE(dimmed(ui.Lab1_shun));
    EXPECT_FALSE(dimmed(ui.Lab2_lei));

    s.com1.writeMaster("a10987650000432100z");
    ASSERT_TRUE(test::processEventsUntil([&] { return !window->meterIsStale(1); }, 3000));
    EXPECT_FALSE(dimmed(ui.Lab1_lei));
    EXPECT_EQ(ui.Lab1_lei->text(), QStringLiteral("5678.9"));
}

TEST(MeterDisplay, PollingResumesOnAReconnectedAdapter) {
    test::StationFixture s;
    auto window = s.startedConsole();
    window->meterPort().setRetryInterval(50);

    // The adapter is pulled: its device node goes away.
    s.com1.closeMaster();
    test::linkComPort(s.folder.path(), 1, s.folder.path() + QStringLiteral("/gone"));
    ASSERT_TRUE(test::processEventsUntil([&] { return !window->meterPort().isConnected(); }, 3000));
    fireTimer(*window, "Timer2");  // polls into the void do no harm

    // Plugged in again under another device name.
    test::PtyPair replacement;
    test::linkComPort(s.folder.path(), 1, replacement.slavePath());
    ASSERT_TRUE(test::processEventsUntil([&] { return window->meterPort().isConnected(); }, 3000));
    fireTimer(*window, "Timer2");
    EXPECT_EQ(replacement.readMaster(2000, 1), QByteArray("c"));
    replacement.writeMaster("c10987650000432100z");
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return window->ui().Lab2_lei->text() == QStringLiteral("5678.9"); }, 3000));
}
