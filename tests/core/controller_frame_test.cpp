#include "core/controller_frame.h"

#include <gtest/gtest.h>

#include <random>

using namespace blend::core;

namespace {

FrameValues allBins(std::int16_t runCode, std::int16_t lineCommand) {
    FrameValues v;
    v.runCode = {runCode, runCode, runCode, runCode};
    v.setFlow = {10, 20, 30, 40};
    v.gainP = {12, 12, 12, 12};
    v.gainI = {10, 10, 10, 10};
    v.lineCommand = lineCommand;
    return v;
}

}  // namespace

TEST(ControllerFrame, BuildsTheFramesOfThePlant) {
    // Set flows and gains differ from bin to bin, so two bins swapped would show in the text.
    FrameValues binsOneAndThree;
    binsOneAndThree.runCode = {1, 2, 1, 2};
    binsOneAndThree.setFlow = {25, 0, 120, 15};
    binsOneAndThree.gainP = {10, 100, 55, 21};
    binsOneAndThree.gainI = {1, 100, 18, 5};
    binsOneAndThree.lineCommand = 1;

    const struct {
        const char* what;
        FrameValues values;
        const char* text;
        int checksum;
    } cases[] = {
        {"start, all bins", allBins(1, 1), "gW11110A141E280C0C0C0C0A0A0A0A1000000000005CG", 92},
        {"stop, all bins", allBins(2, 2), "gW22220A141E280C0C0C0C0A0A0A0A2000000000005FG", 95},
        {"start, bins 1 and 3", binsOneAndThree, "gW12121900780F0A6437150164120510000000000051G", 81},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled beforehand to show that a successful build leaves the caller's text alone.
        QString refusal = QStringLiteral("untouched");
        const auto frame = buildControllerFrame(c.values, &refusal);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->text, QByteArray(c.text));
        EXPECT_EQ(frame->checksum, c.checksum);
        EXPECT_EQ(refusal, QStringLiteral("untouched"));
        // What listeners to the frames sent read back is what was built.
        const auto read = readControllerFrame(frame->text);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->runCode, c.values.runCode);
        EXPECT_EQ(read->setFlow, c.values.setFlow);
        EXPECT_EQ(read->gainP, c.values.gainP);
        EXPECT_EQ(read->gainI, c.values.gainI);
        EXPECT_EQ(read->lineCommand, c.values.lineCommand);
    }
}

TEST(ControllerFrame, TwoDigitFieldsArePaddedUpperCaseHex) {
    FrameValues v = allBins(1, 1);
    v.setFlow = {0, 15, 120, 255};
    v.gainP = {110, 10, 16, 9};
    v.gainI = {0, 1, 100, 171};
    const auto frame = buildControllerFrame(v);
    ASSERT_TRUE(frame.has_value());
    ASSERT_EQ(frame->text.size(), kControllerFrameLength);
    // Skips "gW" and the four run codes, then takes 24 characters: three groups of four bins, two
    // digits each. 15 needs its leading zero, "0F", and 171 is "AB".
    EXPECT_EQ(frame->text.mid(6, 24), QByteArray("000F78FF"
                                                 "6E0A1009"
                                                 "000164AB"));
}

// The check value is the xor of the codes of positions 2 to 42 ("W" included), sent as two digits.
// Its high bits follow from how many of the covered characters are letters, so it always lies in
// 0x20..0x2F or 0x50..0x5F: a check value below 16 cannot occur, and its leading "0" would come from
// the two-digit encoding checked above.
TEST(ControllerFrame, CheckValueCoversTheFrameAsSent) {
    // The fixed seed gives the same 1000 frames on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int n = 0; n < 1000; ++n) {
        FrameValues v;
        for (int i = 0; i < 4; ++i) {
            // The moduli follow the field widths, 16 for one hex digit and 256 for two; a larger
            // value would be refused and end the test.
            v.runCode[i] = std::int16_t(random() % 16);
            v.setFlow[i] = std::int16_t(random() % 256);
            v.gainP[i] = std::int16_t(random() % 256);
            v.gainI[i] = std::int16_t(random() % 256);
        }
        v.lineCommand = std::int16_t(random() % 16);
        const auto frame = buildControllerFrame(v);
        ASSERT_TRUE(frame.has_value());
        int check = 0;
        // Indexes 1 to 41 are positions 2 to 42, which leaves out "g", the check digits themselves
        // and the closing "G".
        for (int i = 1; i < 42; ++i)
            check ^= frame->text[i];
        ASSERT_EQ(frame->checksum, check) << frame->text.constData();
        ASSERT_EQ(frame->text.mid(42, 2).toInt(nullptr, 16), check);
        // Digits have the high half 3, letters 4 and "W" 5. Among the 40 characters after "W" an
        // even number of letters leaves 5, an odd one gives 5 xor 3 xor 4 = 2. The first frame of
        // the plant has ten letters, hence 5C.
        ASSERT_TRUE((check >= 0x20 && check <= 0x2F) || (check >= 0x50 && check <= 0x5F));
    }
}

TEST(ControllerFrame, RefusesValuesItsFieldsCannotCarry) {
    const struct {
        const char* what;
        void (*change)(FrameValues&);
        // The reason shows gains as the operator reads them, so 256 appears as 25.6.
        const char* reason;
    } cases[] = {
        {"negative set flow", [](FrameValues& v) { v.setFlow[0] = -5; },
         "一号仓设定流量 -5 超出控制器可接收的范围 0～255"},
        {"set flow -1", [](FrameValues& v) { v.setFlow[2] = -1; }, "三号仓设定流量 -1 超出控制器可接收的范围 0～255"},
        {"set flow 256", [](FrameValues& v) { v.setFlow[1] = 256; },
         "二号仓设定流量 256 超出控制器可接收的范围 0～255"},
        {"P above 25.5", [](FrameValues& v) { v.gainP[3] = 256; }, "四号仓P值 25.6 超出控制器可接收的范围 0.0～25.5"},
        {"negative I", [](FrameValues& v) { v.gainI[0] = -3; }, "一号仓I值 -0.3 超出控制器可接收的范围 0.0～25.5"},
        {"run code 16", [](FrameValues& v) { v.runCode[2] = 16; }, "三号仓运行代码 16 超出控制器可接收的范围 0～15"},
        {"line command -1", [](FrameValues& v) { v.lineCommand = -1; }, "启停命令 -1 超出控制器可接收的范围 0～15"},
        {"line command 16", [](FrameValues& v) { v.lineCommand = 16; }, "启停命令 16 超出控制器可接收的范围 0～15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FrameValues v = allBins(1, 1);
        c.change(v);
        QString refusal;
        EXPECT_FALSE(buildControllerFrame(v, &refusal).has_value());
        EXPECT_EQ(refusal, QString::fromUtf8(c.reason));
        // The pointer for the reason may be left out; the value is refused all the same.
        EXPECT_FALSE(buildControllerFrame(v).has_value());
    }

    // The edges themselves go out.
    FrameValues edges = allBins(15, 0);
    // With the 15 and 0 from allBins this covers both ends of the run codes and the lower end of
    // the line command.
    edges.runCode[0] = 0;
    edges.setFlow = {0, 255, 0, 255};
    EXPECT_TRUE(buildControllerFrame(edges).has_value());
}
