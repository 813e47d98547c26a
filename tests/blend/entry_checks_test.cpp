// Refused entries: the operator's message, the boxes to type again, and nothing sent or saved.
#include "console_fixture.h"
#include "support/console_access.h"
#include "ui_form_zhu.h"  // named here so that the build generates it for this program

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace blend;

namespace {

enum class Press { Start, Stop };

struct Refused {
    const char* what;
    Press press;
    bool separate;  // Chk_du ticked: the set flows as typed
    std::vector<std::pair<const char*, const char*>> entries;  // over the worked example
    const char* title;
    const char* message;
    std::vector<const char*> cleared;
    std::vector<const char*> setFlowsAfter;  // the set-flow boxes after the refusal, when it matters
};

const char* const kNotNumber = "设定值请添入0～9的数字，请重新输入";
const char* const kMaxFlow = "分配超过最大流量，请重新设定";
const char* const kPWhole = "P值请输入0——10之间的整数";
const char* const kPRange = "P值请输入0——10之间的数";
const char* const kIRange = "请输入0——10之间的数";
const char* const kTotalRange = "总流量设定请输入0——32767之间的数，请重新输入";
const char* const kShareRange = "各仓比例请输入0——32767之间的数，请重新输入";
const char* const kSumZero = "各仓比例之和不能为0，请至少给一个仓设定比例";
const char* const kSumLarge = "各仓比例之和不能超过32767，请重新设定";
const char* const kNegativeSetFlow = "设定流量值不能为负数，请重新设定";
const char* const kSeparateNotNumber = "各仓比例和总流量设定也要保存，须为数字；请取消“单独设定”后重新输入";

const std::vector<const char*> kShares = {"Txt1_bi", "Txt2_bi", "Txt3_bi", "Txt4_bi"};
const std::vector<const char*> kPs = {"Txt1_P", "Txt2_P", "Txt3_P", "Txt4_P"};
const std::vector<const char*> kIs = {"Txt1_I", "Txt2_I", "Txt3_I", "Txt4_I"};
const std::vector<const char*> kAllBoxes = {"Txt1_bi", "Txt2_bi", "Txt3_bi", "Txt4_bi", "Txt_zong",
                                            "Txt1_she", "Txt2_she", "Txt3_she", "Txt4_she",
                                            "Txt1_P", "Txt2_P", "Txt3_P", "Txt4_P",
                                            "Txt1_I", "Txt2_I", "Txt3_I", "Txt4_I"};

const std::string kManyNines(400, '9');

const std::vector<Refused> kRefused = {
    // Ratio path: shares and total.
    {"total empty", Press::Start, false, {{"Txt_zong", ""}}, "错误输入", kNotNumber, kShares, {}},
    {"share a letter", Press::Start, false, {{"Txt3_bi", "a"}}, "错误输入", kNotNumber, kShares, {}},
    {"share 1e3", Press::Start, false, {{"Txt1_bi", "1e3"}}, "错误输入", kNotNumber, kShares, {}},
    {"shares add up to 0", Press::Start, false,
     {{"Txt1_bi", "0"}, {"Txt2_bi", "0"}, {"Txt3_bi", "0.4"}, {"Txt4_bi", "0"}}, "错误输入", kSumZero, {}, {}},
    {"negative share", Press::Start, false, {{"Txt2_bi", "-1"}}, "错误输入", kShareRange, {}, {}},
    {"share beyond 16 bits", Press::Start, false, {{"Txt4_bi", "32767.5"}}, "错误输入", kShareRange, {}, {}},
    {"share sum beyond 16 bits", Press::Start, false,
     {{"Txt1_bi", "20000"}, {"Txt2_bi", "20000"}}, "错误输入", kSumLarge, {}, {}},
    {"negative total", Press::Start, false, {{"Txt_zong", "-5"}}, "错误输入", kTotalRange, {}, {}},
    {"total 40000", Press::Start, false, {{"Txt_zong", "40000"}}, "错误输入", kTotalRange, {}, {}},
    {"total of 400 digits", Press::Start, false, {{"Txt_zong", kManyNines.c_str()}}, "错误输入",
     kTotalRange, {}, {}},
    // Set flows.
    {"ratio gives bin 1 more than 100", Press::Start, false,
     {{"Txt1_bi", "1"}, {"Txt2_bi", "0"}, {"Txt3_bi", "0"}, {"Txt4_bi", "0"}, {"Txt_zong", "101"}}, "提示错误",
     kMaxFlow, {}, {"101", "0", "0", "0"}},
    {"ratio gives bin 3 more than 120", Press::Start, false,
     {{"Txt1_bi", "0"}, {"Txt2_bi", "0"}, {"Txt3_bi", "1"}, {"Txt4_bi", "0"}, {"Txt_zong", "121"}}, "提示错误",
     kMaxFlow, {}, {"0", "0", "121", "0"}},
    {"set flow a letter", Press::Start, true,
     {{"Txt1_she", "10"}, {"Txt2_she", "x"}, {"Txt3_she", "30"}, {"Txt4_she", "40"}}, "错误输入", kNotNumber, {}, {}},
    {"set flow 100.5 on bin 1", Press::Start, true,
     {{"Txt1_she", "100.5"}, {"Txt2_she", "0"}, {"Txt3_she", "0"}, {"Txt4_she", "0"}}, "提示错误", kMaxFlow, {}, {}},
    {"set flow 120.5 on bin 3", Press::Start, true,
     {{"Txt1_she", "0"}, {"Txt2_she", "0"}, {"Txt3_she", "120.5"}, {"Txt4_she", "0"}}, "提示错误", kMaxFlow, {}, {}},
    {"negative set flow", Press::Start, true,
     {{"Txt1_she", "10"}, {"Txt2_she", "-3"}, {"Txt3_she", "30"}, {"Txt4_she", "40"}}, "错误输入", kNegativeSetFlow,
     {}, {}},
    {"separate setting, share not a number", Press::Start, true,
     {{"Txt1_she", "10"}, {"Txt2_she", "20"}, {"Txt3_she", "30"}, {"Txt4_she", "40"}, {"Txt1_bi", "abc"}}, "错误输入",
     kSeparateNotNumber, {}, {}},
    {"separate setting, total empty", Press::Start, true,
     {{"Txt1_she", "10"}, {"Txt2_she", "20"}, {"Txt3_she", "30"}, {"Txt4_she", "40"}, {"Txt_zong", ""}}, "错误输入",
     kSeparateNotNumber, {}, {}},
    {"separate setting, negative total", Press::Start, true,
     {{"Txt1_she", "10"}, {"Txt2_she", "20"}, {"Txt3_she", "30"}, {"Txt4_she", "40"}, {"Txt_zong", "-1"}}, "错误输入",
     kTotalRange, {}, {}},
    // P.
    {"P empty", Press::Start, false, {{"Txt2_P", ""}}, "错误输入", kNotNumber, kPs, {}},
    {"P 11", Press::Start, false, {{"Txt1_P", "11"}}, "错误输入", kPWhole, {}, {}},
    {"P 0.9", Press::Start, false, {{"Txt4_P", "0.9"}}, "错误输入", kPRange, {}, {}},
    {"P -1", Press::Start, false, {{"Txt3_P", "-1"}}, "错误输入", kPRange, {}, {}},
    // I: "提示" for the number check, as the station always had it.
    {"I a letter", Press::Start, false, {{"Txt2_I", "abc"}}, "提示", kNotNumber, kIs, {}},
    {"I 10.01", Press::Start, false, {{"Txt1_I", "10.01"}}, "错误输入", kIRange, {}, {}},
    {"I 0", Press::Start, false, {{"Txt3_I", "0"}}, "错误输入", kIRange, {}, {}},
    // The first failed check in the order decides; the set flows step 1 wrote stay.
    {"P 11 on bin 1 is reported before P 0.9 on bin 2", Press::Start, false,
     {{"Txt1_P", "11"}, {"Txt2_P", "0.9"}}, "错误输入", kPWhole, {}, {}},
    {"set flow before P, P before I", Press::Start, false,
     {{"Txt1_bi", "1"}, {"Txt2_bi", "1"}, {"Txt3_bi", "0"}, {"Txt4_bi", "0"}, {"Txt_zong", "25"}, {"Txt1_P", ""},
      {"Txt1_I", ""}},
     "错误输入", kNotNumber, kPs, {"12", "12", "0", "0"}},
    {"share before P", Press::Start, false, {{"Txt1_bi", ""}, {"Txt1_P", "11"}}, "错误输入", kNotNumber, kShares, {}},
    // The stop runs the same checks.
    {"stop with P empty", Press::Stop, false, {{"Txt3_P", ""}}, "错误输入", kNotNumber, kPs, {}},
    {"stop with shares adding up to 0", Press::Stop, false,
     {{"Txt1_bi", "0"}, {"Txt2_bi", "0"}, {"Txt3_bi", "0"}, {"Txt4_bi", "0"}}, "错误输入", kSumZero, {}, {}},
};

TEST(EntryChecks, RefusedEntriesSendAndSaveNothing) {
    for (const auto& row : kRefused) {
        SCOPED_TRACE(row.what);
        test::Console c;
        c.workedExample();
        c.ui().Chk_du->setChecked(row.separate);
        for (const auto& [name, text] : row.entries)
            c.box(name)->setText(QString::fromUtf8(text));
        std::map<std::string, QString> before;
        for (const char* name : kAllBoxes)
            before[name] = c.box(name)->text();
        const QStringList canshu = c.canshu();

        row.press == Press::Start ? c.start() : c.stop();

        ASSERT_EQ(c.answerer.seen().size(), 1u);
        const auto& seen = c.answerer.seen().front();
        EXPECT_EQ(seen.title, QString::fromUtf8(row.title));
        EXPECT_EQ(seen.text, QString::fromUtf8(row.message));
        EXPECT_FALSE(seen.hasIcon);
        EXPECT_EQ(seen.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
        const std::vector<const char*> setFlowBoxes = {"Txt1_she", "Txt2_she", "Txt3_she", "Txt4_she"};
        for (const char* name : kAllBoxes) {
            const bool cleared = std::find_if(row.cleared.begin(), row.cleared.end(),
                                              [&](const char* n) { return std::string(n) == name; }) != row.cleared.end();
            const auto flow = std::find_if(setFlowBoxes.begin(), setFlowBoxes.end(),
                                           [&](const char* n) { return std::string(n) == name; });
            QString expected = before[name];
            if (cleared) {
                expected.clear();
            } else if (flow != setFlowBoxes.end()) {
                if (row.setFlowsAfter.empty())
                    continue;  // the ratio path rewrote them; only some rows care
                expected = QString::fromUtf8(row.setFlowsAfter[flow - setFlowBoxes.begin()]);
            }
            EXPECT_EQ(c.box(name)->text(), expected) << name;
        }
        EXPECT_EQ(c.rest(), QByteArray());
        EXPECT_EQ(c.canshu(), canshu);
        EXPECT_EQ(c.ui().Command1->text(), QStringLiteral("系统启动"));
        if (row.press == Press::Stop) {
            for (QCheckBox* b : {c.ui().Chk1_xuan, c.ui().Chk2_xuan, c.ui().Chk3_xuan, c.ui().Chk4_xuan})
                EXPECT_FALSE(b->isChecked());
            EXPECT_EQ(c.window->state().binRunCode, (std::array<std::int16_t, 4>{2, 2, 2, 2}));
        }

        // Corrected, the next press goes through: the refusal left nothing behind on the line.
        c.ui().Chk_du->setChecked(false);
        c.workedExample();
        c.start();
        EXPECT_EQ(c.answerer.seen().size(), 1u);
        EXPECT_EQ(c.frame(), test::kWorkedStart);
    }
}

}  // namespace
