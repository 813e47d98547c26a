// The clock watch against a stand-in timedated on a private system bus, and the status line that
// shows what it finds.
#include "status/clock_watch.h"
#include "events/station_events.h"
#include "status/status_line.h"
#include "support/manual_clock.h"
#include "support/private_bus.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QLabel>
#include <functional>
#include <memory>
#include <vector>

using namespace blend;
using events::ClockSync;

namespace {

const QString kTimedate1 = QStringLiteral("org.freedesktop.timedate1");

// timedated as far as the station asks it: Properties.Get of NTPSynchronized, answered with the
// value set, or with the error set.
class Timedate1StandIn : public QDBusVirtualObject {
public:
    explicit Timedate1StandIn(const QString& busAddress)
        : bus_(QDBusConnection::connectToBus(busAddress, QStringLiteral("timedate1-stand-in"))) {
        // Throwing stops the test here; otherwise a failed setup would look like a timedated that
        // is absent, which is a case the tests expect to see.
        if (!bus_.isConnected())
            throw std::runtime_error("stand-in: " + bus_.lastError().message().toStdString());
        // The object goes up before the name is taken, so whoever finds the name on the bus also
        // finds something there to answer.
        if (!bus_.registerVirtualObject(QStringLiteral("/org/freedesktop/timedate1"), this) ||
            !bus_.registerService(kTimedate1))
            throw std::runtime_error("stand-in: cannot take " + kTimedate1.toStdString());
    }
    ~Timedate1StandIn() override {
        bus_.unregisterService(kTimedate1);
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/timedate1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("timedate1-stand-in"));
    }

    void answer(QVariant value) { value_ = std::move(value); }
    int asked() const { return asked_; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // False tells Qt that the message was not handled here; only Properties.Get is.
        if (message.interface() != QLatin1String("org.freedesktop.DBus.Properties") ||
            message.member() != QLatin1String("Get"))
            return false;
        // Counted before the arguments are looked at and before the reply is sent, so asked() can
        // be ahead of what the watch has received.
        ++asked_;
        const QVariantList args = message.arguments();
        if (args.size() != 2 || args[0] != kTimedate1 || args[1] != QLatin1String("NTPSynchronized")) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                                     QStringLiteral("no such property")));
            return true;
        }
        // Get is declared to return a variant, so the value is wrapped once more; sent bare, the
        // reply would have the value's own type as its signature.
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value_))));
        return true;
    }
    QString introspect(const QString&) const override {
        return QStringLiteral(R"(<interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
</interface>)");
    }

private:
    QDBusConnection bus_;
    QVariant value_ = true;
    int asked_ = 0;
};

// Runs the event loop until done() or a few seconds passed; between turns, between() if given.
bool waitUntil(const std::function<bool()>& done, const std::function<void()>& between = {}) {
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) {
        if (between)
            between();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // Asked once more, so that what arrived in the last turn before the deadline still counts.
    return done();
}

// Members are destroyed from the last to the first, so the watch goes before the line, clock and
// hub it works with. It is held by pointer so that a test can end it while the bus is still up.
struct Watched {
    events::StationEvents hub;
    test::ManualClock clock{QDateTime(QDate(2026, 12, 21), QTime(7, 50))};
    status::StatusLine line{hub};
    std::vector<ClockSync> sync;
    std::vector<std::pair<QDateTime, QDateTime>> jumps;
    QStringList zoneWarnings;
    std::unique_ptr<status::ClockWatch> watch;

    // With the default zone no zone warning comes, which leaves the tooltip free for what the sync
    // state puts there. The recording is connected before any test calls start(), so nothing
    // start() reports is missed.
    explicit Watched(const QByteArray& zone = "Asia/Shanghai")
        : watch(std::make_unique<status::ClockWatch>(hub, clock, nullptr, QTimeZone(zone))) {
        using E = events::StationEvents;
        QObject::connect(&hub, &E::clockSyncChanged, [this](ClockSync s, const QString&) { sync.push_back(s); });
        QObject::connect(&hub, &E::clockJumped,
                         [this](const QDateTime& from, const QDateTime& to) { jumps.emplace_back(from, to); });
        QObject::connect(&hub, &E::clockZoneWarning, [this](const QString& text) { zoneWarnings << text; });
    }
    // count is the total since the start, not the number of new reports: after one report, waiting
    // for a change means waiting for 2. With askAgain the watch is made to read in each turn.
    bool waitForSync(std::size_t count, bool askAgain = false) {
        return waitUntil([&] { return sync.size() >= count; },
                         [&] {
                             if (askAgain)
                                 watch->readSync();
                         });
    }
};

}  // namespace

TEST(ClockWatch, StatusLineSaysNotSynchronisedOnlyWhenTimedatedSaysSo) {
    enum Service { Answers, Missing, NoBus };
    const struct {
        const char* what;
        Service service;
        QVariant value;
        ClockSync sync;
        // An empty remark also demands something: the tooltip must then be empty.
        const char* remark;  // in the line's own tooltip
    } cases[] = {
        {"synchronised", Answers, true, ClockSync::Synchronised, ""},
        {"not synchronised", Answers, false, ClockSync::NotSynchronised, ""},
        {"an answer that is no bool", Answers, QStringLiteral("yes"), ClockSync::Unknown, "不是真假值"},
        {"no timedated on the bus", Missing, {}, ClockSync::Unknown, "systemd-timedated 没有应答"},
        {"no system bus", NoBus, {}, ClockSync::Unknown, "无法连接系统消息总线"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a bus of its own, so no service name or answer is left over from the case
        // before.
        test::PrivateBus bus;
        std::unique_ptr<Timedate1StandIn> timedated;
        if (c.service == Answers) {
            timedated = std::make_unique<Timedate1StandIn>(bus.address());
            // The text "yes" would convert to true in a QVariant, so this case fails if the watch
            // merely converts the answer without checking its type.
            timedated->answer(c.value);
        }
        // Set before the watch is made, so that it cannot have picked up the live address. In the
        // Missing case the bus stays reachable and only the service name is absent.
        if (c.service == NoBus)
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.deadAddress().toUtf8());  // PrivateBus restores it
        Watched w;
        w.watch->start();
        // If this leaves the test early, w still goes before timedated and bus, as it was declared
        // after them.
        ASSERT_TRUE(w.waitForSync(1));
        EXPECT_EQ(w.sync.front(), c.sync);
        const bool notSynchronised = c.sync == ClockSync::NotSynchronised;
        // The line is never shown in this test, so isVisible() would be false whatever was found;
        // isHidden() tells the label's own state.
        EXPECT_EQ(w.line.clockSync()->isHidden(), !notSynchronised);
        if (notSynchronised) {
            EXPECT_EQ(w.line.clockSync()->text(), QStringLiteral("时钟未同步"));
            EXPECT_EQ(w.line.clockSync()->toolTip(), status::notSynchronisedText());
        }
        if (*c.remark) {
            EXPECT_TRUE(w.line.toolTip().contains(QString::fromUtf8(c.remark))) << w.line.toolTip().toStdString();
            EXPECT_TRUE(w.line.toolTip().contains(QStringLiteral("时钟是否准确未经确认")));
        } else {
            EXPECT_TRUE(w.line.toolTip().isEmpty()) << w.line.toolTip().toStdString();
        }
        w.watch.reset();  // its connection goes before the bus does
    }
}

TEST(ClockWatch, ReadsAgainAndFollowsAChangeBothWays) {
    test::PrivateBus bus;
    Timedate1StandIn timedated(bus.address());
    timedated.answer(false);
    Watched w;
    w.watch->start();
    ASSERT_TRUE(w.waitForSync(1));
    EXPECT_FALSE(w.line.clockSync()->isHidden());

    // The same answer again is no change.
    const int asked = timedated.asked();
    // Three more requests are awaited, not one: a request is counted before its reply reaches the
    // watch, and the extra turns give the earlier replies time to arrive.
    ASSERT_TRUE(waitUntil([&] { return timedated.asked() > asked + 2; }, [&] { w.watch->readSync(); }));
    EXPECT_EQ(w.sync.size(), 1u);
    // The time service catching up is, and so is its losing the server again.
    timedated.answer(true);
    // Two reports in all: the first from the start and the one for this change.
    ASSERT_TRUE(w.waitForSync(2, true));
    EXPECT_EQ(w.sync[1], ClockSync::Synchronised);
    EXPECT_TRUE(w.line.clockSync()->isHidden());
    timedated.answer(false);
    ASSERT_TRUE(w.waitForSync(3, true));
    EXPECT_FALSE(w.line.clockSync()->isHidden());
    w.watch.reset();
}

TEST(ClockWatch, TimedatedGoneLaterTakesTheNoticeAwayAndSaysItCannotTell) {
    test::PrivateBus bus;
    auto timedated = std::make_unique<Timedate1StandIn>(bus.address());
    timedated->answer(false);
    Watched w;
    w.watch->start();
    ASSERT_TRUE(w.waitForSync(1));
    EXPECT_FALSE(w.line.clockSync()->isHidden());
    // Its destructor gives up the service name while the bus itself stays up, so the watch meets a
    // missing service and not a lost bus.
    timedated.reset();
    ASSERT_TRUE(w.waitForSync(2, true));
    EXPECT_EQ(w.sync[1], ClockSync::Unknown);
    EXPECT_TRUE(w.line.clockSync()->isHidden()) << "not known to be off: no 未同步";
    EXPECT_TRUE(w.line.toolTip().contains(QStringLiteral("时钟是否准确未经确认")));
    w.watch.reset();
}

TEST(ClockWatch, AnnouncesAJumpEitherWayAndNotTimePassing) {
    test::PrivateBus bus;
    Watched w;
    auto& jumps = w.jumps;
    w.watch->start();

    const QDateTime start = w.clock.now();
    // set() moves the wall clock and the steady clock together, so however long the gap between
    // two looks, the two agree and there is no jump.
    w.clock.set(start.addSecs(3600));  // an hour passes, as between two looks of a stalled loop
    w.watch->checkJump();
    EXPECT_EQ(jumps.size(), 0u);
    w.clock.set(w.clock.now().addSecs(2));
    // The wall clock is now 50 s ahead of the steady one, which must stay unannounced.
    w.clock.jumpTo(w.clock.now().addSecs(50));  // within the slew a time service may make
    w.watch->checkJump();
    EXPECT_EQ(jumps.size(), 0u);

    // Both steps are larger than the tolerated 50 s, one forwards and one backwards. From 08:50:52
    // the clock goes to 09:10:52 and then back to 09:09:22.
    const struct { int seconds; } steps[] = {{20 * 60}, {-90}};
    for (const auto& s : steps) {
        const QDateTime before = w.clock.now();
        w.clock.jumpTo(before.addSecs(s.seconds));
        w.watch->checkJump();
        ASSERT_EQ(jumps.size(), 1u) << s.seconds;
        // The jump is told from the time just before it. The 50 s passed over above must not turn
        // up here, or the start would be off by that much.
        EXPECT_EQ(jumps.front().first, before);
        EXPECT_EQ(jumps.front().second, before.addSecs(s.seconds));
        jumps.clear();
        // Neither clock moved since the last look, so a second report would mean that the watch
        // had not taken the new time as its base.
        w.watch->checkJump();
        EXPECT_EQ(jumps.size(), 0u) << "told once";
    }
    w.watch.reset();
}

TEST(ClockWatch, UtcZoneIsToldOnceAtStart) {
    for (const char* zone : {"Etc/UTC", "Asia/Shanghai"}) {
        SCOPED_TRACE(zone);
        test::PrivateBus bus;
        Timedate1StandIn timedated(bus.address());
        Watched w(zone);
        w.watch->start();
        // The zone warning is looked at only after the first sync report, when the start has run
        // its course.
        ASSERT_TRUE(w.waitForSync(1));
        const bool utc = QByteArray(zone) == "Etc/UTC";
        ASSERT_EQ(w.zoneWarnings.size(), utc ? 1 : 0);
        if (utc) {
            EXPECT_TRUE(w.zoneWarnings.front().contains(QStringLiteral("timedatectl set-timezone Asia/Shanghai")));
            EXPECT_EQ(w.line.toolTip(), w.zoneWarnings.front());
            EXPECT_TRUE(w.line.clockSync()->isHidden());
        } else {
            EXPECT_TRUE(w.line.toolTip().isEmpty());
        }
        w.watch.reset();
    }
}
