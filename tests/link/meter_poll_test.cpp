// MeterPoll on a pseudo-terminal: the letter rotation, readings, a meter going stale and fresh, and
// a line that keeps bringing garbage.
#include "link/meter_poll.h"
#include "link/port_link.h"
#include "support/pty_pair.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

namespace blend::link {
namespace {

using test::processEventsUntil;

struct Poll {
    QTemporaryDir folder;
    test::PtyPair line;
    PortLink port{1, folder.path(), QStringLiteral("4800,s,8,1")};
    std::array<QString, 4> letters{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("e"), QStringLiteral("g")};
    std::int16_t index = 0;
    MeterPoll poll{port, letters, index};
    QStringList seen;  // "read 1 123.4 5678.9", "stale 2", "fresh 2", "bad 1000"

    Poll() {
        test::linkComPort(folder.path(), 1, line.slavePath());
        port.open();
        QObject::connect(&poll, &MeterPoll::readingArrived, [this](const core::MeterReading& r) {
            seen << QStringLiteral("read %1 %2 %3").arg(r.bin).arg(r.flowText, r.totalText);
        });
        QObject::connect(&poll, &MeterPoll::staleChanged, [this](int bin, bool stale) {
            seen << QStringLiteral("%1 %2").arg(stale ? "stale" : "fresh").arg(bin);
        });
        QObject::connect(&poll, &MeterPoll::lineTurnedBad, [this](const std::array<bool, 4>& refused) {
            QString bins;
            for (bool r : refused)
                bins += r ? u'1' : u'0';
            seen << QStringLiteral("bad ") + bins;
        });
    }
    void reply(const QByteArray& bytes, const QString& expected) {
        line.writeMaster(bytes);
        ASSERT_TRUE(processEventsUntil([&] { return seen.contains(expected); }, 3000)) << seen.join(u',').toStdString();
    }
};

TEST(MeterPoll, AsksEachMeterInTurnAndAgesTheSilentOnes) {
    Poll p;
    QByteArray asked;
    for (int i = 0; i < 4 * MeterPoll::kStalePolls; ++i) {
        p.poll.poll();
        asked += p.line.readMaster(1000, 1);
    }
    EXPECT_EQ(asked, "acegacegaceg");
    EXPECT_FALSE(p.poll.isStale(1));
    EXPECT_TRUE(p.seen.isEmpty());

    p.reply("c00000022000000000z", QStringLiteral("read 2 0.0 22000.0"));
    // One poll more than a meter may miss: bins 1, 3 and 4 turn stale, bin 2 answered.
    for (int i = 0; i < 4; ++i)
        p.poll.poll();
    EXPECT_TRUE(p.poll.isStale(1));
    EXPECT_FALSE(p.poll.isStale(2));
    EXPECT_EQ(p.seen, (QStringList{"read 2 0.0 22000.0", "stale 1", "stale 3", "stale 4"}));

    p.seen.clear();
    p.reply("a10987650000432100z", QStringLiteral("read 1 123.4 5678.9"));
    EXPECT_EQ(p.seen, (QStringList{"read 1 123.4 5678.9", "fresh 1"}));
    EXPECT_FALSE(p.poll.isStale(1));
}

TEST(MeterPoll, AGarbledLineIsReportedOnceNamingTheRefusedMeters) {
    Poll p;
    // Meter 3 garbles every reply (a parity mark in its total); the line turns bad once.
    for (int i = 0; i < core::LineWatch::kWindowIntervals; ++i) {
        p.line.writeMaster("e000000?0000000000z");
        test::runEventLoopFor(20);
        p.poll.poll();
    }
    EXPECT_EQ(p.seen.filter(QStringLiteral("bad")), QStringList{"bad 0010"});
    EXPECT_TRUE(p.seen.filter(QStringLiteral("read")).isEmpty());
}

// A reply that comes a character at a time, as at 4800 Bd, wakes the poll once, not once per
// character; and stray characters before a reply never leave the reads out of step with the
// replies after it (each of them is still shown).
TEST(MeterPoll, AReplyWakesItOnceAndStrayCharactersLoseNoLaterReply) {
    Poll p;
    int wakes = 0;
    QObject::connect(&p.port, &PortLink::readyRead, [&] { ++wakes; });
    const auto trickle = [&](const QByteArray& bytes) {
        for (char c : bytes) {
            p.line.writeMaster(QByteArray(1, c));
            test::runEventLoopFor(2);
        }
    };
    const auto shown = [&](const QString& expected) {
        return processEventsUntil([&] { return p.seen.contains(expected); }, 3000);
    };
    trickle("a10987650000432100z");
    ASSERT_TRUE(shown(QStringLiteral("read 1 123.4 5678.9")));
    EXPECT_EQ(wakes, 1);

    trickle("#!?");
    trickle("c00000022000000000z");
    EXPECT_TRUE(shown(QStringLiteral("read 2 0.0 22000.0")));
    trickle("e00000033000000000z");
    EXPECT_TRUE(shown(QStringLiteral("read 3 0.0 33000.0")));
    trickle("g00000044000000000z");
    EXPECT_TRUE(shown(QStringLiteral("read 4 0.0 44000.0"))) << p.seen.join(u',').toStdString();
}
}  // namespace
}  // namespace blend::link
