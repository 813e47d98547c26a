#include "core/meter_reply.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

using namespace blend::core;

namespace {

// The example reply of bin 1: flow 123.4, total 5678.901.
const QString kReply1 = QStringLiteral("a10987650000432100z");

// A reply as the meter writes it: the letter, the 17 field characters least significant first, "z".
// Fields are given most significant first, as they read.
QString reply(char letter, const char* flow6, const char* total11) {
    return QChar(letter) + zh(QString::fromLatin1(flow6) + QString::fromLatin1(total11)) + u'z';
}

void expectReading(const MeterFeed& fed, int bin, const char* flow, const char* total) {
    const auto& r = fed.reading;
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->bin, bin);
    EXPECT_EQ(r->flowText.toStdString(), flow);
    EXPECT_EQ(r->totalText.toStdString(), total);
}

}  // namespace

TEST(MeterReply, ZhReverses) {
    EXPECT_EQ(zh(QString()), QString());
    EXPECT_EQ(zh(QStringLiteral("z")), QStringLiteral("z"));
    EXPECT_EQ(zh(QStringLiteral("10987650000432100")), QStringLiteral("00123400005678901"));
}

TEST(MeterReply, FieldsReadAsShown) {
    const struct {
        QString reply;
        int bin;
        const char* flow;
        const char* total;
    } cases[] = {
        {kReply1, 1, "123.4", "5678.9"},
        {reply('c', "000005", "00000000001"), 2, "0.5", "0.0"},
        {reply('e', "001234", "00005678901"), 3, "123.4", "5678.9"},
        {reply('g', "001234", "00005678901"), 4, "123.4", "5678.9"},
        {QStringLiteral("a00000000000000000z"), 1, "0.0", "0.0"},
        {QStringLiteral("a99999999999999999z"), 1, "99999.9", "100000000.0"},
        // Halves of the total round up, in decimal: 0.150 is not 0.1499...
        {reply('a', "000000", "00000000150"), 1, "0.0", "0.2"},
        {reply('a', "000000", "00000000149"), 1, "0.0", "0.1"},
        {reply('a', "000000", "00005678950"), 1, "0.0", "5679.0"},
        {reply('a', "000000", "00000000050"), 1, "0.0", "0.1"},
        // Blanks are skipped; a field of blanks reads 0.
        {reply('a', " 1 234", "0 005678901"), 1, "123.4", "5678.9"},
        {reply('c', "\t12 34", "0000567890\n"), 2, "123.4", "567.9"},
        {reply('e', "      ", "           "), 3, "0.0", "0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        ASSERT_EQ(c.reply.size(), kMeterReplyLength);
        MeterReceiver receiver;
        const MeterFeed fed = receiver.feed(c.reply);
        expectReading(fed, c.bin, c.flow, c.total);
        EXPECT_FALSE(fed.garbage());
        EXPECT_TRUE(receiver.buffer().isEmpty());
    }
}

// Any character in a field other than a digit or a blank: nothing of the reply is shown, not even the
// digits above it (a total read down to a "?" in its top digit would show 0.0 and book the meter's
// whole count off). The reply is dropped through its "z" and counted as refused for its bin.
TEST(MeterReply, AnyOtherCharacterInAFieldRefusesTheReply) {
    const struct {
        const char* what;
        QString reply;
    } cases[] = {
        {"parity error in the top digit of the total", reply('a', "001234", "?0005678901")},
        {"parity error in the low digit of the total", reply('c', "001234", "0000567890?")},
        {"parity error in the top digit of the flow", reply('e', "?01234", "00005678901")},
        {"parity error in the low digit of the flow", reply('g', "00123?", "00005678901")},
        {"a letter", reply('a', "001234", "000056x8901")},
        {"a point", reply('a', "012.34", "00005678901")},
        {"a sign", reply('a', "-01234", "+0005678901")},
        {"a control character", reply('a', "001234", "0000567\r901")},
        {"a byte above 127", reply('a', "001234", "00005678\37701")},
        {"a NUL", QStringLiteral("a1098765") + QChar(0) + QStringLiteral("000432100z")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.reply.size(), kMeterReplyLength);
        const CheckedReply checked = parseMeterReply(c.reply);
        EXPECT_TRUE(checked.rejected());
        EXPECT_FALSE(checked.reading.has_value());

        MeterReceiver receiver;
        const MeterFeed fed = receiver.feed(c.reply);
        EXPECT_FALSE(fed.reading.has_value());
        EXPECT_EQ(fed.rejectedReplies(), 1);
        EXPECT_EQ(fed.rejected[checked.bin - 1], 1);
        EXPECT_EQ(fed.droppedCharacters, 0);
        EXPECT_TRUE(receiver.buffer().isEmpty());
        // The next good reply is shown, in a read of its own or right behind the refused one.
        expectReading(receiver.feed(kReply1), 1, "123.4", "5678.9");
        const MeterFeed both = receiver.feed(c.reply + kReply1);
        expectReading(both, 1, "123.4", "5678.9");
        EXPECT_EQ(both.rejectedReplies(), 1);
    }
    EXPECT_FALSE(parseMeterReply(u"b10987650000432100z").rejected());  // no meter's reply at all
}

// The bound comes from the reply itself: the largest 11-digit total in thousandths, as shown. A
// stored total is good from 0 up to it and nowhere else.
TEST(MeterReply, StoredTotalsRangeUpToTheLargestReplyTotal) {
    const QString largest = parseMeterReply(QStringLiteral("a99999999999000000z")).reading->totalText;
    EXPECT_EQ(largest, QStringLiteral("100000000.0"));
    EXPECT_EQ(largestMeterTotal(), largest.toDouble());
    const struct {
        std::optional<double> value;
        bool good;
    } cases[] = {{0.0, true},
                 {largest.toDouble(), true},
                 {100000000.05, false},
                 {1e308, false},
                 {-0.1, false},
                 {std::nullopt, false},
                 {std::numeric_limits<double>::infinity(), false},
                 {std::nan(""), false}};
    for (const auto& c : cases)
        EXPECT_EQ(storedTotalFault(c.value, QStringLiteral("x")).isEmpty(), c.good) << c.value.value_or(-1);
}

TEST(MeterReceiver, WaitsForTheWholeReply) {
    MeterReceiver receiver;
    EXPECT_FALSE(receiver.feed(QStringView(kReply1).left(10)).garbage());
    EXPECT_EQ(receiver.buffer(), kReply1.left(10));
    expectReading(receiver.feed(QStringView(kReply1).mid(10)), 1, "123.4", "5678.9");
    EXPECT_TRUE(receiver.buffer().isEmpty());
}

TEST(MeterReceiver, OnlyTheFirstReplyOfAReadIsShown) {
    MeterReceiver receiver;
    expectReading(receiver.feed(kReply1 + reply('c', "000777", "00000000000")), 1, "123.4", "5678.9");
    EXPECT_TRUE(receiver.buffer().isEmpty());
    EXPECT_FALSE(receiver.feed(u"").reading);
}

// Each sequence of reads must end with the reply of bin 1 shown by its last read.
TEST(MeterReceiver, ResynchronisesAfterNoise) {
    const QString start = kReply1.left(10), rest = kReply1.mid(10);
    const struct {
        const char* what;
        QStringList reads;
    } cases[] = {
        {"stray characters before the reply", {QStringLiteral("x?q") + kReply1}},
        {"a z before position 19", {QStringLiteral("12z") + kReply1}},
        {"a z before position 19, over reads", {QStringLiteral("a1098z"), kReply1}},
        {"several early z", {QStringLiteral("zz1z?z"), QStringLiteral("zzz") + kReply1}},
        {"a group with a wrong letter", {QStringLiteral("b10987650000432100z") + kReply1}},
        {"a wrong letter group, then the reply split", {QStringLiteral("x10987650000432100z") + start, rest}},
        {"noise held over, reply in the next read", {QStringLiteral("qqqq"), kReply1}},
        {"long noise without z, reply starting in the same read", {QString(200, u'x') + start, rest}},
        {"a reply cut short, then a whole one", {kReply1.left(12) + u'z', kReply1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MeterReceiver receiver;
        MeterFeed last;
        for (qsizetype i = 0; i < c.reads.size(); ++i) {
            last = receiver.feed(c.reads[i]);
            if (i + 1 < c.reads.size()) {
                EXPECT_FALSE(last.reading.has_value()) << "read " << i;
            }
            EXPECT_LE(receiver.buffer().size(), kMeterReplyLength - 1);
        }
        expectReading(last, 1, "123.4", "5678.9");
        EXPECT_TRUE(receiver.buffer().isEmpty());
    }
}

// Every character given up is counted, so the console can tell a line that brings garbage.
TEST(MeterReceiver, UnusableCharactersAreDroppedAndCounted) {
    MeterReceiver receiver;
    MeterFeed fed = receiver.feed(u"b10987650000432100z");
    EXPECT_EQ(fed.droppedCharacters, 19);
    EXPECT_EQ(fed.rejectedReplies(), 0);
    EXPECT_TRUE(receiver.buffer().isEmpty());
    EXPECT_EQ(receiver.feed(u"0123456789z01234567").droppedCharacters, 11);
    EXPECT_EQ(receiver.buffer(), QStringLiteral("01234567"));
    EXPECT_EQ(receiver.feed(QString(40, u'q') + QLatin1String("abc")).droppedCharacters, 8 + 43 - 18);
    EXPECT_EQ(receiver.buffer(), QString(15, u'q') + QLatin1String("abc"));
    // Stray characters in front of a good reply are garbage; a second reply behind it is not.
    fed = receiver.feed(QStringLiteral("x?") + kReply1 + kReply1);
    expectReading(fed, 1, "123.4", "5678.9");
    EXPECT_EQ(fed.droppedCharacters, 18 + 2);
    EXPECT_TRUE(receiver.buffer().isEmpty());
}

// A megabyte of line noise, in reads of random size and in one read, with and without "z": the
// buffer stays bounded, anything shown is well formed, and the next good reply is shown.
TEST(MeterReceiver, LongNoiseKeepsTheBufferBounded) {
    const QRegularExpression shownForm(QStringLiteral("^[0-9]+\\.[0-9]$"));
    for (const bool withZ : {false, true}) {
        for (const bool oneRead : {false, true}) {
            SCOPED_TRACE(testing::Message() << "withZ " << withZ << " oneRead " << oneRead);
            std::mt19937 random(withZ * 2 + oneRead);
            QByteArray noise(1 << 20, Qt::Uninitialized);
            for (auto& byte : noise) {
                byte = char(random());
                if (!withZ && byte == 'z')
                    byte = 'y';
            }
            MeterReceiver receiver;
            qsizetype maxBuffer = 0;
            for (qsizetype at = 0; at < noise.size();) {
                const qsizetype n = oneRead ? noise.size() : 1 + random() % 4096;
                const auto r = receiver.feed(QString::fromLatin1(noise.mid(at, n))).reading;
                at += n;
                maxBuffer = std::max(maxBuffer, receiver.buffer().size());
                if (r) {
                    EXPECT_TRUE(r->bin >= 1 && r->bin <= 4);
                    EXPECT_TRUE(shownForm.match(r->flowText).hasMatch()) << r->flowText.toStdString();
                    EXPECT_TRUE(shownForm.match(r->totalText).hasMatch()) << r->totalText.toStdString();
                }
            }
            EXPECT_LE(maxBuffer, kMeterReplyLength - 1);
            expectReading(receiver.feed(kReply1), 1, "123.4", "5678.9");
        }
    }
}
