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
    bool separate;                                             // Chk_du ticked: the set flows as typed
    std::vector<std::pair<const char*, const char*>> entries;  // over the worked example
    const char* title;
    const char* message;
    std::vector<const char*> cleared;
    std::vector<const char*> setFlowsAfter;  // the set-flow boxes after the refusal, when it matters
};

const char* const kNotNumber = "设定值请添入0～9的数字，请重新输入";
const char* const kSumZero = "各仓比例之和不能为0，请至少给一个仓设定比例";

const std::vector<const char*> kShares = {"Txt1_bi", "Txt2_bi", "Txt3_bi", "Txt4_bi"};
const std::vector<const char*> kPs = {"Txt1_P", "Txt2_P", "Txt3_P", "Txt4_P"};
const std::vector<const char*> kIs = {"Txt1_I", "Txt2_I", "Txt3_I", "Txt4_I"};
const std::vector<const char*> kAllBoxes = {"Txt1_bi",  "Txt2_bi",  "Txt3_bi",  "Txt4_bi", "Txt_zong", "Txt1_she",
                                            "Txt2_she", "Txt3_she", "Txt4_she", "Txt1_P",  "Txt2_P",   "Txt3_P",
                                            "Txt4_P",   "Txt1_I",   "Txt2_I",   "Txt3_I",  "Txt4_I"};

// The checks themselves are tabled in tests/core/blend_entry_test.cpp; these rows take the verdict
// through the console: each group of boxes a refusal empties, the set flows written before a later
// refusal, and the stop, which unticks the bins before it checks.
const std::vector<Refused> kRefused = {
    {"share before P", Press::Start, false, {{"Txt1_bi", ""}, {"Txt1_P", "11"}}, "错误输入", kNotNumber, kShares, {}},
    {"set flow before P, P before I",
     Press::Start,
     false,
     {{"Txt1_bi", "1"},
      {"Txt2_bi", "1"},
      {"Txt3_bi", "0"},
      {"Txt4_bi", "0"},
      {"Txt_zong", "25"},
      {"Txt1_P", ""},
      {"Txt1_I", ""}},
     "错误输入",
     kNotNumber,
     kPs,
     {"12", "12", "0", "0"}},
    {"I a letter", Press::Start, false, {{"Txt2_I", "abc"}}, "提示", kNotNumber, kIs, {}},
    {"stop with P empty", Press::Stop, false, {{"Txt3_P", ""}}, "错误输入", kNotNumber, kPs, {}},
    {"stop with shares adding up to 0",
     Press::Stop,
     false,
     {{"Txt1_bi", "0"}, {"Txt2_bi", "0"}, {"Txt3_bi", "0"}, {"Txt4_bi", "0"}},
     "错误输入",
     kSumZero,
     {},
     {}},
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
            const bool cleared = std::find_if(row.cleared.begin(), row.cleared.end(), [&](const char* n) {
                                     return std::string(n) == name;
                                 }) != row.cleared.end();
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
