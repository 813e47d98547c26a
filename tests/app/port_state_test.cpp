// Each port's state on the hub: announced at start-up and then once per change, by the window that
// owns both ports and the meter poll.
#include "events/station_events.h"
#include "link/meter_poll.h"
#include "link/port_link.h"
#include "support/station_fixture.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QStringList>
#include <QTimer>

using namespace blend;

namespace {

QString stateName(events::PortState state) {
    switch (state) {
        case events::PortState::Answering:
            return QStringLiteral("answering");
        case events::PortState::Silent:
            return QStringLiteral("silent");
        case events::PortState::Disconnected:
            return QStringLiteral("disconnected");
    }
    return {};
}

}  // namespace

TEST(PortState, AnnouncedOncePerChangeOfEitherPort) {
    test::StationFixture s;
    app::FormZhu window(s.env);
    QStringList seen;
    QObject::connect(&window.events(), &events::StationEvents::portStateChanged,
                     [&](int port, events::PortState state, const QString& device) {
                         seen << QStringLiteral("%1 %2 %3").arg(port).arg(stateName(state), device);
                     });
    const QString com1 = QDir(s.folder.path()).filePath(QStringLiteral("COM1"));
    const QString com2 = QDir(s.folder.path()).filePath(QStringLiteral("COM2"));
    ASSERT_EQ(test::startupFailure(window), QString());
    window.findChild<QTimer*>(QStringLiteral("Timer2"))->stop();
    // Open, but no meter has answered yet.
    EXPECT_EQ(seen, (QStringList{"1 silent " + com1, "2 answering " + com2}));
    seen.clear();

    // Two meters answer: one change.
    s.com1.writeMaster("a10987650000432100z");
    s.com1.writeMaster("c10987650000432100z");
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return window.meterPoll().receiveBuffer().isEmpty() && !seen.isEmpty(); }, 3000));
    test::runEventLoopFor(100);
    EXPECT_EQ(seen, QStringList{"1 answering " + com1});
    seen.clear();

    // Every meter stops answering: one change, when the last one that answered turns stale.
    for (int poll = 0; poll < 4 * (link::MeterPoll::kStalePolls + 1); ++poll)
        test::fireTimer(window, "Timer2");
    EXPECT_EQ(seen, QStringList{"1 silent " + com1});
    seen.clear();

    // The controller's adapter is pulled, then comes back on another device.
    window.controllerPort().setRetryInterval(40);
    s.com2.closeMaster();
    test::linkComPort(s.folder.path(), 2, QDir(s.folder.path()).filePath(QStringLiteral("gone")));
    ASSERT_TRUE(test::processEventsUntil([&] { return !seen.isEmpty(); }, 2000));
    test::runEventLoopFor(200);
    EXPECT_EQ(seen, QStringList{"2 disconnected " + com2});
    seen.clear();
    test::PtyPair replacement;
    test::linkComPort(s.folder.path(), 2, replacement.slavePath());
    ASSERT_TRUE(test::processEventsUntil([&] { return !seen.isEmpty(); }, 2000));
    test::runEventLoopFor(100);
    EXPECT_EQ(seen, QStringList{"2 answering " + com2});
}
