// The simulator's own codecs against the documented reply and frames, so that it can check the
// station rather than echo it.
#include "controller_frame.h"
#include "meter_reply.h"

#include <gtest/gtest.h>
#include <QJsonArray>

using namespace blend::sim;

namespace {

const QByteArray kStart = "gW11110A141E280C0C0C0C0A0A0A0A1000000000005CG";
const QByteArray kStop = "gW22220A141E280C0C0C0C0A0A0A0A2000000000005FG";
const QByteArray kBins13 = "gW12121900780F0A6437150164120510000000000051G";

std::array<std::optional<int>, 4> four(int a, int b, int c, int d) {
    return {a, b, c, d};
}

// The position counts from 1, as in the decoder's error texts. The frame is passed by value, so
// the shared constants stay intact.
QByteArray replaced(QByteArray frame, int pos, char c) {
    frame[pos - 1] = c;
    return frame;
}

// A damaged frame with a correct check value, so that only the damage itself is at fault.
QByteArray resealed(QByteArray frame) {
    // Index 42 is position 43. The value goes in as two upper-case hex digits, so 92 becomes "5C".
    // It comes from the codec itself, so these frames test the other rules; the documented frames
    // test the computation.
    frame.replace(42, 2, QByteArray::number(frameCheckValue(frame), 16).toUpper().rightJustified(2, '0'));
    return frame;
}

}  // namespace

// Traced for the first case: 5678901 padded to 11 digits is 00005678901, reversed 10987650000;
// flow 1234 is 001234, reversed 432100. A total too large wraps round, while a flow out of range
// is held at 0 or 999999.
TEST(MeterReply, EncodesDigitsLeastSignificantFirst) {
    struct Case {
        int bin;
        qint64 total;
        qint64 flow;
        const char* reply;
    } cases[] = {
        {1, 5678901, 1234, "a10987650000432100z"},  // the documented example
        {2, 0, 0, "c00000000000000000z"},
        {3, 99999999999, 999999, "e99999999999999999z"},  // largest values the digits hold
        {4, 100000000000 + 7, 1, "g70000000000100000z"},  // the counter rolls over at 11 digits
        {1, 42, 5000000, "a24000000000999999z"},          // flow clamped to 6 digits
        {1, 42, -5, "a24000000000000000z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodeMeterReply(c.bin, c.total, c.flow), QByteArray(c.reply)) << c.reply;
    }
    EXPECT_EQ(binForLetter('g'), 4);
    // The bins use every other letter (a, c, e, g), so b belongs to none and gives 0, which is no
    // bin number.
    EXPECT_EQ(binForLetter('b'), 0);
}

TEST(ControllerFrameDecoder, ReadsTheDocumentedFrames) {
    struct Case {
        QByteArray raw;
        std::array<std::optional<int>, 4> run, setFlow, p, i;
        int line;
        int check;
    } cases[] = {
        {kStart, four(1, 1, 1, 1), four(10, 20, 30, 40), four(12, 12, 12, 12), four(10, 10, 10, 10), 1, 92},
        {kStop, four(2, 2, 2, 2), four(10, 20, 30, 40), four(12, 12, 12, 12), four(10, 10, 10, 10), 2, 95},
        {kBins13, four(1, 2, 1, 2), four(25, 0, 120, 15), four(10, 100, 55, 21), four(1, 100, 18, 5), 1, 81},
    };
    for (const Case& c : cases) {
        const ControllerFrame f = decodeControllerFrame(c.raw);
        SCOPED_TRACE(c.raw.constData());
        EXPECT_TRUE(f.valid) << f.errors.join("; ").toStdString();
        EXPECT_TRUE(f.checkOk);
        EXPECT_EQ(f.check, c.check);
        // One value is read from the frame and the other computed from it. They are separate
        // fields so that a damaged frame can report both.
        EXPECT_EQ(f.expectedCheck, c.check);
        EXPECT_EQ(f.run, c.run);
        EXPECT_EQ(f.setFlow, c.setFlow);
        EXPECT_EQ(f.gainP, c.p);
        EXPECT_EQ(f.gainI, c.i);
        EXPECT_EQ(f.line, c.line);
    }
    const ControllerFrame bins13 = decodeControllerFrame(kBins13);
    EXPECT_TRUE(bins13.binRuns(1));
    EXPECT_FALSE(bins13.binRuns(2));
    EXPECT_FALSE(decodeControllerFrame(kStop).binRuns(1));  // run code 1 counts only in a start frame
}

TEST(ControllerFrameDecoder, RefusesDamagedFrames) {
    struct Case {
        const char* what;
        QByteArray raw;
        const char* error;
        // Tells a wrong check value from other damage. The "bad end" frame is not resealed and
        // still expects true, so the check value does not cover the end character.
        bool checkOk;
    } cases[] = {
        {"bad check", replaced(kStart, 44, 'D'), "check value 93, computed 92", false},
        {"short", kStart.left(20) + kStart.mid(21), "length 44", false},
        {"long", kStart.left(44) + "0G", "length 46", false},
        {"bad end", replaced(kStart, 45, 'X'), "end character \"X\"", true},
        {"lower-case hex", resealed(replaced(kStart, 8, 'a')), "set flow of bin 1 at position 7", true},
        {"filler", resealed(replaced(kStart, 35, '1')), "filler at position 35", true},
        {"run code 3", resealed(replaced(kStart, 4, '3')), "run code of bin 2 is 3", true},
        {"line command 0", resealed(replaced(kStart, 31, '0')), "line command is 0", true},
    };
    for (const Case& c : cases) {
        const ControllerFrame f = decodeControllerFrame(c.raw);
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(f.valid);
        EXPECT_EQ(f.checkOk, c.checkOk) << f.errors.join("; ").toStdString();
        // Compares a part of the joined errors, so further errors may stand beside the expected
        // one. For the lower-case digit at position 8 the text names position 7, where its
        // two-digit field begins.
        EXPECT_TRUE(f.errors.join("; ").contains(QLatin1String(c.error))) << f.errors.join("; ").toStdString();
    }
}

TEST(ControllerFrameDecoder, LogRecordCarriesDecimalsAndNullsForUnreadableFields) {
    const QJsonObject ok = decodeControllerFrame(kBins13).toJson();
    EXPECT_EQ(ok["raw"].toString(), QString::fromLatin1(kBins13));
    EXPECT_EQ(ok["P"].toArray(), (QJsonArray{1.0, 10.0, 5.5, 2.1}));
    EXPECT_EQ(ok["I"].toArray(), (QJsonArray{0.1, 10.0, 1.8, 0.5}));
    EXPECT_EQ(ok["setFlow"].toArray(), (QJsonArray{25, 0, 120, 15}));
    EXPECT_EQ(ok["line"].toInt(), 1);
    EXPECT_TRUE(ok["valid"].toBool());
    EXPECT_EQ(ok["error"].toString(), QString());

    // Position 16 is the second digit of bin 1's P. That field alone becomes null, and bin 2's P
    // is still read as 1.2.
    const QJsonObject bad = decodeControllerFrame(replaced(kStart, 16, '?')).toJson();
    EXPECT_FALSE(bad["valid"].toBool());
    EXPECT_TRUE(bad["P"].toArray()[0].isNull());
    EXPECT_EQ(bad["P"].toArray()[1].toDouble(), 1.2);
}

TEST(FrameAssembler, FramesAndResynchronisesTheStream) {
    struct Case {
        const char* what;
        std::vector<QByteArray> chunks;
        std::vector<QByteArray> frames;
        // Bytes that belong to no frame. With a lost G the frame is cut at 45 bytes, so the first
        // added 0 ends up in it and the second lands here.
        QByteArray noise;
    } cases[] = {
        {"split over reads", {kStart.left(10), kStart.mid(10, 30), kStart.mid(40)}, {kStart}, ""},
        {"noise before, two in one read", {"x9G" + kStart + kStop}, {kStart, kStop}, "x9G"},
        {"lost end: new start cuts it", {kStart.left(30) + kStop}, {kStart.left(30), kStop}, ""},
        {"lost G: cut at 45", {kStart.left(44) + "00" + kStop}, {kStart.left(44) + "0", kStop}, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One assembler serves all chunks of a case, because a frame split over reads has to
        // survive from one feed() to the next.
        FrameAssembler a;
        std::vector<QByteArray> frames;
        for (const QByteArray& chunk : c.chunks) {
            for (QByteArray& f : a.feed(chunk))
                frames.push_back(f);
        }
        // A frame cut short by a new start is still handed out, here with 30 bytes, so the decoder
        // can report it by its length.
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(a.takeNoise(), c.noise);
        EXPECT_FALSE(a.hasPartial());
    }
    FrameAssembler a;
    EXPECT_TRUE(a.feed("gW1111").empty());
    // An unfinished frame is held back by feed() and can be fetched here, so its bytes are not
    // lost when the stream stops.
    EXPECT_EQ(a.takePartial(), QByteArray("gW1111"));
}
