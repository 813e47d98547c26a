// The console's entry checks: which entry is refused with which message, the boxes emptied for the
// operator to type again, and what an accepted entry sends and keeps.
#include "core/blend_entry.h"

#include <gtest/gtest.h>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace blend::core {
namespace {

// The worked example: shares 1, 2, 3, 4 of 100 t/h, P 1.2 and I 1.0 on every bin.
BlendEntries workedExample() {
    // `separate` is left as BlendEntries sets it, and the accepted test below relies on that
    // meaning the ratio path. The texts agree with each other: the shares add up to 10, so bin 1
    // gets 1/10 of 100, which is the "10" in its set-flow box.
    BlendEntries e;
    e.share = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")};
    e.total = QStringLiteral("100");
    e.setFlow = {QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("30"), QStringLiteral("40")};
    e.gainP.fill(QStringLiteral("1.2"));
    e.gainI.fill(QStringLiteral("1.0"));
    return e;
}

// A box by the console's name for it: Txt1_bi .. Txt4_bi, Txt_zong, Txt1_she .., Txt1_P .., Txt1_I ..
QString& box(BlendEntries& e, const std::string& name) {
    // The total has no bin digit, so it has to be matched first: at position 3 its name holds "_",
    // and without this line it would run on to the throw at the end.
    if (name == "Txt_zong")
        return e.total;
    // "Txt3_bi" has "3" at position 3, which gives index 2, and "bi" from position 5 on. A digit
    // outside 1 to 4 gives an index at which at() throws, so a mistyped row stops the test instead
    // of changing another box.
    const auto bin = static_cast<std::size_t>(name.at(3) - '1');
    const std::string kind = name.substr(5);
    if (kind == "bi")
        return e.share.at(bin);
    if (kind == "she")
        return e.setFlow.at(bin);
    if (kind == "P")
        return e.gainP.at(bin);
    if (kind == "I")
        return e.gainI.at(bin);
    throw std::invalid_argument(name);
}

const char* const kNotNumber = "设定值请添入0～9的数字，请重新输入";
// Expected when a set flow is above its bin's limit, whether typed or worked out from the shares:
// the rows show 100 for bin 1 and 120 for bin 3.
const char* const kMaxFlow = "分配超过最大流量，请重新设定";
// Which bound is crossed picks the message: P 11 expects this one, while 0.9 and -1 expect
// kPRange.
const char* const kPWhole = "P值请输入0——10之间的整数";
const char* const kPRange = "P值请输入0——10之间的数";
const char* const kIRange = "请输入0——10之间的数";
const char* const kTotalRange = "总流量设定请输入0——32767之间的数，请重新输入";
const char* const kShareRange = "各仓比例请输入0——32767之间的数，请重新输入";
// Shares are rounded before they are added: in the row for this message 0.4 becomes 0, so the sum
// is 0 although one box holds more.
const char* const kSumZero = "各仓比例之和不能为0，请至少给一个仓设定比例";
const char* const kSumLarge = "各仓比例之和不能超过32767，请重新设定";
const char* const kNegativeSetFlow = "设定流量值不能为负数，请重新设定";
// With separate setting the shares and the total do not decide the set flows but are still stored,
// so a text there that is no number is refused with a message of its own.
const char* const kSeparateNotNumber = "各仓比例和总流量设定也要保存，须为数字；请取消“单独设定”后重新输入";

// A box by the console's name for it, as a refusal names it.
EntryBox entryBox(const std::string& name) {
    if (name == "Txt_zong")
        return {EntryGroup::Total, 0};
    const int bin = name.at(3) - '0';
    const std::string kind = name.substr(5);
    if (kind == "bi")
        return {EntryGroup::Share, bin};
    if (kind == "she")
        return {EntryGroup::SetFlow, bin};
    if (kind == "P")
        return {EntryGroup::GainP, bin};
    if (kind == "I")
        return {EntryGroup::GainI, bin};
    throw std::invalid_argument(name);
}

struct Refused {
    const char* what;
    bool separate;                                             // Chk_du ticked: the set flows as typed
    std::vector<std::pair<const char*, const char*>> entries;  // over the worked example
    const char* title;
    const char* message;                  // the check's first line
    std::vector<const char*> faults;      // the lines after it, one a box or bin at fault
    std::vector<const char*> cleared;     // emptied: only a share that is no number
    const char* focus;                    // the first box at fault; nullptr: none
    std::vector<int> setFlowsAfter = {};  // the ratio path's set flows the refusal judged
};

// Must stay above kRefused: the table keeps the pointer from c_str(), and these objects are
// initialised in the order of their definitions. 400 digits overflow a double to infinity, so the
// text still counts as a number and the range check is what refuses it.
const std::string kManyNines(400, '9');

// One row a line or two: the table reads as a list of cases.
// clang-format off
const std::vector<Refused> kRefused = {
    // Ratio path: shares and total. A share that is no number is emptied on its own; the other three
    // stay as typed.
    {"total empty", false, {{"Txt_zong", ""}}, "错误输入", kNotNumber, {"总流量设定：未填写"}, {}, "Txt_zong"},
    {"share a letter", false, {{"Txt3_bi", "a"}}, "错误输入", kNotNumber, {"各仓比例 3号：“a”不是数字"}, {"Txt3_bi"},
     "Txt3_bi"},
    {"share 1e3 and total a letter", false, {{"Txt1_bi", "1e3"}, {"Txt_zong", "x"}}, "错误输入", kNotNumber,
     {"各仓比例 1号：“1e3”不是数字", "总流量设定：“x”不是数字"}, {"Txt1_bi"}, "Txt1_bi"},
    {"two shares empty", false, {{"Txt2_bi", ""}, {"Txt4_bi", " "}}, "错误输入", kNotNumber,
     {"各仓比例 2号：未填写", "各仓比例 4号：未填写"}, {"Txt2_bi", "Txt4_bi"}, "Txt2_bi"},
    {"shares add up to 0", false, {{"Txt1_bi", "0"}, {"Txt2_bi", "0"}, {"Txt3_bi", "0.4"}, {"Txt4_bi", "0"}},
     "错误输入", kSumZero, {}, {}, nullptr},
    {"negative share", false, {{"Txt2_bi", "-1"}}, "错误输入", kShareRange, {"各仓比例 2号：-1"}, {}, "Txt2_bi"},
    {"share beyond 16 bits", false, {{"Txt4_bi", "32767.5"}}, "错误输入", kShareRange, {"各仓比例 4号：32767.5"}, {},
     "Txt4_bi"},
    {"share sum beyond 16 bits", false, {{"Txt1_bi", "20000"}, {"Txt2_bi", "20000"}}, "错误输入", kSumLarge, {}, {},
     nullptr},
    {"negative total", false, {{"Txt_zong", "-5"}}, "错误输入", kTotalRange, {"总流量设定：-5"}, {}, "Txt_zong"},
    {"total 40000", false, {{"Txt_zong", "40000"}}, "错误输入", kTotalRange, {"总流量设定：40000"}, {}, "Txt_zong"},
    {"total of 400 digits", false, {{"Txt_zong", kManyNines.c_str()}}, "错误输入", kTotalRange,
     {"总流量设定：99999999999999999999…"}, {}, "Txt_zong"},
    // Set flows: each bin over its limit is named with the set flow it would have had.
    {"ratio gives bin 1 more than 100", false,
     {{"Txt1_bi", "1"}, {"Txt2_bi", "0"}, {"Txt3_bi", "0"}, {"Txt4_bi", "0"}, {"Txt_zong", "101"}}, "提示错误",
     kMaxFlow, {"一号仓：设定 101 吨/小时，最大 100 吨/小时"}, {}, "Txt1_she", {101, 0, 0, 0}},
    {"ratio gives bin 3 more than 120", false,
     {{"Txt1_bi", "0"}, {"Txt2_bi", "0"}, {"Txt3_bi", "1"}, {"Txt4_bi", "0"}, {"Txt_zong", "121"}}, "提示错误",
     kMaxFlow, {"三号仓：设定 121 吨/小时，最大 120 吨/小时"}, {}, "Txt3_she", {0, 0, 121, 0}},
    {"a total of 500 puts bins 1 and 2 over", false,
     {{"Txt1_bi", "3"}, {"Txt2_bi", "3"}, {"Txt3_bi", "2"}, {"Txt4_bi", "2"}, {"Txt_zong", "500"}}, "提示错误",
     kMaxFlow, {"一号仓：设定 150 吨/小时，最大 100 吨/小时", "二号仓：设定 150 吨/小时，最大 100 吨/小时"}, {},
     "Txt1_she", {150, 150, 100, 100}},
    {"set flow a letter", true, {{"Txt1_she", "10"}, {"Txt2_she", "x"}, {"Txt3_she", "30"}, {"Txt4_she", "40"}},
     "错误输入", kNotNumber, {"二号仓 设定流量值：“x”不是数字"}, {}, "Txt2_she"},
    {"set flow 100.5 on bin 1", true,
     {{"Txt1_she", "100.5"}, {"Txt2_she", "0"}, {"Txt3_she", "0"}, {"Txt4_she", "0"}}, "提示错误", kMaxFlow,
     {"一号仓：设定 100.5 吨/小时，最大 100 吨/小时"}, {}, "Txt1_she"},
    {"set flow 120.5 on bin 3", true,
     {{"Txt1_she", "0"}, {"Txt2_she", "0"}, {"Txt3_she", "120.5"}, {"Txt4_she", "0"}}, "提示错误", kMaxFlow,
     {"三号仓：设定 120.5 吨/小时，最大 120 吨/小时"}, {}, "Txt3_she"},
    {"negative set flow", true, {{"Txt1_she", "10"}, {"Txt2_she", "-3"}, {"Txt3_she", "30"}, {"Txt4_she", "40"}},
     "错误输入", kNegativeSetFlow, {"二号仓 设定流量值：-3"}, {}, "Txt2_she"},
    {"separate setting, share not a number", true,
     {{"Txt1_she", "10"}, {"Txt2_she", "20"}, {"Txt3_she", "30"}, {"Txt4_she", "40"}, {"Txt1_bi", "abc"}}, "错误输入",
     kSeparateNotNumber, {"各仓比例 1号：“abc”不是数字"}, {}, "Txt1_bi"},
    {"separate setting, total empty", true,
     {{"Txt1_she", "10"}, {"Txt2_she", "20"}, {"Txt3_she", "30"}, {"Txt4_she", "40"}, {"Txt_zong", ""}}, "错误输入",
     kSeparateNotNumber, {"总流量设定：未填写"}, {}, "Txt_zong"},
    {"separate setting, negative total", true,
     {{"Txt1_she", "10"}, {"Txt2_she", "20"}, {"Txt3_she", "30"}, {"Txt4_she", "40"}, {"Txt_zong", "-1"}}, "错误输入",
     kTotalRange, {"总流量设定：-1"}, {}, "Txt_zong"},
    // P.
    {"P empty", false, {{"Txt2_P", ""}}, "错误输入", kNotNumber, {"二号仓 P值：未填写"}, {}, "Txt2_P"},
    {"P 11", false, {{"Txt1_P", "11"}}, "错误输入", kPWhole, {"一号仓 P值：11"}, {}, "Txt1_P"},
    {"P 0.9", false, {{"Txt4_P", "0.9"}}, "错误输入", kPRange, {"四号仓 P值：0.9"}, {}, "Txt4_P"},
    {"P -1", false, {{"Txt3_P", "-1"}}, "错误输入", kPRange, {"三号仓 P值：-1"}, {}, "Txt3_P"},
    // I: "提示" for the number check, as the station always had it.
    {"I a letter", false, {{"Txt2_I", "abc"}}, "提示", kNotNumber, {"二号仓 I值：“abc”不是数字"}, {}, "Txt2_I"},
    {"I 10.01 and I 0", false, {{"Txt1_I", "10.01"}, {"Txt3_I", "0"}}, "错误输入", kIRange,
     {"一号仓 I值：10.01", "三号仓 I值：0"}, {}, "Txt1_I"},
    // The first failed check in the order decides.
    {"P 11 on bin 1 is reported before P 0.9 on bin 2", false, {{"Txt1_P", "11"}, {"Txt2_P", "0.9"}}, "错误输入",
     kPWhole, {"一号仓 P值：11"}, {}, "Txt1_P"},
    {"set flow before P, P before I", false,
     {{"Txt1_bi", "1"}, {"Txt2_bi", "1"}, {"Txt3_bi", "0"}, {"Txt4_bi", "0"}, {"Txt_zong", "25"}, {"Txt1_P", ""},
      {"Txt1_I", ""}},
     "错误输入", kNotNumber, {"一号仓 P值：未填写"}, {}, "Txt1_P", {12, 12, 0, 0}},
    {"share before P", false, {{"Txt1_bi", ""}, {"Txt1_P", "11"}}, "错误输入", kNotNumber, {"各仓比例 1号：未填写"},
     {"Txt1_bi"}, "Txt1_bi"},
};
// clang-format on

TEST(BlendEntry, RefusedEntries) {
    for (const auto& row : kRefused) {
        SCOPED_TRACE(row.what);
        BlendEntries entries = workedExample();
        entries.separate = row.separate;
        for (const auto& [name, text] : row.entries)
            box(entries, name) = QString::fromUtf8(text);

        const BlendVerdict verdict = checkBlendEntries(entries);

        ASSERT_FALSE(verdict.accepted());
        EXPECT_EQ(verdict.refusal->title, QString::fromUtf8(row.title));
        QStringList lines = {QString::fromUtf8(row.message)};
        for (const char* line : row.faults)
            lines << QString::fromUtf8(line);
        EXPECT_EQ(verdict.refusal->text, lines.join(u'\n'));
        std::vector<EntryBox> cleared;
        for (const char* name : row.cleared)
            cleared.push_back(entryBox(name));
        EXPECT_EQ(verdict.refusal->cleared, cleared);
        EXPECT_EQ(verdict.refusal->focus, row.focus ? std::optional(entryBox(row.focus)) : std::nullopt);
        if (row.separate) {
            EXPECT_FALSE(verdict.ratioSetFlows) << "separately typed set flows are not rewritten";
        }
        if (!row.setFlowsAfter.empty()) {
            ASSERT_TRUE(verdict.ratioSetFlows);
            EXPECT_EQ(std::vector<int>(verdict.ratioSetFlows->begin(), verdict.ratioSetFlows->end()),
                      row.setFlowsAfter);
        }
    }
}

TEST(BlendEntry, AcceptedEntriesGiveTheFrameValuesAndTheStoredTexts) {
    using Codes = std::array<std::int16_t, 4>;
    using Texts = std::array<QString, 4>;

    BlendVerdict v = checkBlendEntries(workedExample());
    ASSERT_TRUE(v.accepted());
    EXPECT_EQ(v.ratioSetFlows, (std::array<int, 4>{10, 20, 30, 40}));
    EXPECT_EQ(v.setFlow, (Codes{10, 20, 30, 40}));
    EXPECT_EQ(v.gainP, (Codes{12, 12, 12, 12}));
    EXPECT_EQ(v.gainI, (Codes{10, 10, 10, 10}));

    // Each value rounded as its field keeps it; the set flows as the ratio path worked them out.
    BlendEntries e;
    // The shares round to 2, 1, 0, 0 with the sum 3, and the total to 100. 2/3 and 1/3 become 0.67
    // and 0.33, hence 67 and 33. Nothing is put into the set-flow boxes, which shows that this
    // path does not need them.
    e.share = {QStringLiteral("1.5"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0.4")};
    e.total = QStringLiteral("99.5");
    // The upper limit applies to the value as typed: 10.96 passes although it rounds to 11.0, code
    // 110, while a typed 11 is refused.
    e.gainP = {QStringLiteral("1.25"), QStringLiteral("10.96"), QStringLiteral("1"), QStringLiteral("2.675")};
    // The lower limit also comes before the rounding: 0.04 passes and then becomes code 0, while a
    // typed 0 is refused. Blanks around the 3 do no harm.
    e.gainI = {QStringLiteral("1.05"), QStringLiteral("0.04"), QStringLiteral("10"), QStringLiteral(" 3 ")};
    v = checkBlendEntries(e);
    ASSERT_TRUE(v.accepted());
    EXPECT_EQ(v.setFlow, (Codes{67, 33, 0, 0}));
    EXPECT_EQ(v.gainP, (Codes{13, 110, 10, 27}));
    EXPECT_EQ(v.gainI, (Codes{11, 0, 100, 30}));
    EXPECT_EQ(v.stored.setFlow, (Texts{"67", "33", "0", "0"}));
    EXPECT_EQ(v.stored.gainP, (Texts{"1.3", "11.0", "1.0", "2.7"}));
    EXPECT_EQ(v.stored.gainI, (Texts{"1.1", "0.0", "10.0", "3.0"}));
    EXPECT_EQ(v.stored.share, (Texts{"2", "1", "0", "0"}));
    EXPECT_EQ(v.stored.total, QStringLiteral("100"));

    // Separate setting: the set flows as typed, rounded for the frame and for canshu alike.
    e = workedExample();
    e.separate = true;
    // 120 stands exactly on the limit of bin 3 and passes; kRefused has 120.5 turned down.
    e.setFlow = {QStringLiteral("99.5"), QStringLiteral("0"), QStringLiteral("120"), QStringLiteral("7.4")};
    // Share and total are rounded with halves upwards, 12.5 to 13, unlike a set flow from the
    // ratio path, where 12.5 becomes 12.
    e.share[0] = QStringLiteral("0.5");
    e.total = QStringLiteral("12.5");
    v = checkBlendEntries(e);
    ASSERT_TRUE(v.accepted());
    EXPECT_FALSE(v.ratioSetFlows);
    EXPECT_EQ(v.setFlow, (Codes{100, 0, 120, 7}));
    EXPECT_EQ(v.stored.setFlow, (Texts{"100", "0", "120", "7"}));
    EXPECT_EQ(v.stored.share[0], QStringLiteral("1"));
    EXPECT_EQ(v.stored.total, QStringLiteral("13"));
}

// A refusal in a later step keeps what the earlier steps gave in the verdict (the console takes none
// of it: a refused press changes nothing that runs).
TEST(BlendEntry, ARefusalKeepsTheValuesOfTheStepsBeforeIt) {
    BlendEntries e = workedExample();
    e.gainI[3] = QStringLiteral("0");
    const BlendVerdict v = checkBlendEntries(e);
    ASSERT_FALSE(v.accepted());
    EXPECT_TRUE(v.ratioSetFlows);
    EXPECT_EQ(v.setFlow, (std::array<std::int16_t, 4>{10, 20, 30, 40}));
    EXPECT_EQ(v.gainP, (std::array<std::int16_t, 4>{12, 12, 12, 12}));
    EXPECT_FALSE(v.gainI);

    e = workedExample();
    // P is the middle step: the set flows stay, and gainP is empty although bins 2 to 4 hold a
    // valid 1.2.
    e.gainP[0] = QStringLiteral("11");
    const BlendVerdict p = checkBlendEntries(e);
    EXPECT_TRUE(p.setFlow);
    EXPECT_FALSE(p.gainP);
}

}  // namespace
}  // namespace blend::core
