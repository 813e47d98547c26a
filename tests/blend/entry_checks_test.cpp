// Refused entries: the operator's message, the boxes to type again, nothing sent or saved, and the
// set-flow, P and I boxes showing what the controller runs rather than what it refused.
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
    bool afterStart;                                           // a start with the worked example went first
    std::vector<std::pair<const char*, const char*>> entries;  // over the worked example
    const char* title;
    const char* message;               // the whole text shown
    std::vector<const char*> cleared;  // emptied for the operator to type again
    const char* focus;                 // where the cursor is put
};

const char* const kNotNumber = "设定值请添入0～9的数字，请重新输入";

const std::vector<const char*> kShareAndTotal = {"Txt1_bi", "Txt2_bi", "Txt3_bi", "Txt4_bi", "Txt_zong"};
const std::vector<const char*> kRunning = {"Txt1_she", "Txt2_she", "Txt3_she", "Txt4_she", "Txt1_P", "Txt2_P",
                                           "Txt3_P",   "Txt4_P",   "Txt1_I",   "Txt2_I",   "Txt3_I", "Txt4_I"};

// The checks themselves are tabled in tests/core/blend_entry_test.cpp; these rows take the verdict
// through the console: the share boxes as typed but the one at fault, and the boxes of what runs put
// back, before any start (what canshu held) and after one (what the controller received).
const std::vector<Refused> kRefused = {
    {"one share a letter",
     Press::Start,
     false,
     {{"Txt2_bi", "2x"}, {"Txt1_P", "11"}},
     "错误输入",
     "设定值请添入0～9的数字，请重新输入\n各仓比例 2号：“2x”不是数字",
     {"Txt2_bi"},
     "Txt2_bi"},
    {"a total of 500 while the line runs",
     Press::Start,
     true,
     {{"Txt_zong", "500"}, {"Txt1_P", "3.5"}},
     "提示错误",
     "分配超过最大流量，请重新设定\n"
     "三号仓：设定 150 吨/小时，最大 120 吨/小时\n"
     "四号仓：设定 200 吨/小时，最大 100 吨/小时",
     {},
     "Txt3_she"},
    {"P empty, I empty",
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
     "设定值请添入0～9的数字，请重新输入\n一号仓 P值：未填写",
     {},
     "Txt1_P"},
    {"I a letter while the line runs",
     Press::Start,
     true,
     {{"Txt2_I", "abc"}, {"Txt2_she", "5"}},
     "提示",
     "设定值请添入0～9的数字，请重新输入\n二号仓 I值：“abc”不是数字",
     {},
     "Txt2_I"},
    {"stop with P empty",
     Press::Stop,
     true,
     {{"Txt3_P", ""}},
     "错误输入",
     "设定值请添入0～9的数字，请重新输入\n三号仓 P值：未填写",
     {},
     "Txt3_P"},
    {"stop with shares adding up to 0",
     Press::Stop,
     false,
     {{"Txt1_bi", "0"}, {"Txt2_bi", "0"}, {"Txt3_bi", "0"}, {"Txt4_bi", "0"}},
     "错误输入",
     "各仓比例之和不能为0，请至少给一个仓设定比例",
     {},
     nullptr},
};

TEST(EntryChecks, RefusedPressShowsWhatRunsAndKeepsTheSharesAsTyped) {
    for (const auto& row : kRefused) {
        SCOPED_TRACE(row.what);
        test::Console c;
        c.window->show();
        std::map<std::string, QString> running;
        for (const char* name : kRunning)
            running[name] = c.box(name)->text();
        c.workedExample();
        if (row.afterStart) {
            c.start();
            ASSERT_EQ(c.frame(), test::kWorkedStart);
            running = {{"Txt1_she", "10"}, {"Txt2_she", "20"}, {"Txt3_she", "30"}, {"Txt4_she", "40"}};
            for (const char* name : {"Txt1_P", "Txt2_P", "Txt3_P", "Txt4_P"})
                running[name] = QStringLiteral("1.2");
            for (const char* name : {"Txt1_I", "Txt2_I", "Txt3_I", "Txt4_I"})
                running[name] = QStringLiteral("1.0");
        }
        for (const auto& [name, text] : row.entries)
            c.box(name)->setText(QString::fromUtf8(text));
        std::map<std::string, QString> typed;
        for (const char* name : kShareAndTotal)
            typed[name] = c.box(name)->text();
        const QStringList canshu = c.canshu();
        const QString caption = c.ui().Command1->text();
        const auto codes = c.window->state().binRunCode;

        row.press == Press::Start ? c.start() : c.stop();

        ASSERT_EQ(c.answerer.seen().size(), 1u);
        const auto& seen = c.answerer.seen().front();
        EXPECT_EQ(seen.title, QString::fromUtf8(row.title));
        EXPECT_EQ(seen.text, QString::fromUtf8(row.message));
        EXPECT_FALSE(seen.hasIcon);
        EXPECT_EQ(seen.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
        for (const char* name : kShareAndTotal) {
            const bool cleared = std::find_if(row.cleared.begin(), row.cleared.end(), [&](const char* n) {
                                     return std::string(n) == name;
                                 }) != row.cleared.end();
            EXPECT_EQ(c.box(name)->text(), cleared ? QString() : typed[name]) << name;
        }
        for (const char* name : kRunning)
            EXPECT_EQ(c.box(name)->text(), running[name]) << name;
        if (row.focus) {
            EXPECT_EQ(c.window->focusWidget(), c.box(row.focus));
        }
        EXPECT_EQ(c.rest(), QByteArray());
        EXPECT_EQ(c.canshu(), canshu);
        EXPECT_EQ(c.ui().Command1->text(), caption);
        // A refused stop reached nobody: the bins still run and still show ticked.
        for (QCheckBox* b : {c.ui().Chk1_xuan, c.ui().Chk2_xuan, c.ui().Chk3_xuan, c.ui().Chk4_xuan})
            EXPECT_TRUE(b->isChecked()) << b->objectName().toStdString();
        EXPECT_EQ(c.window->state().binRunCode, codes);

        // Corrected, the next press goes through: the refusal left nothing behind on the line.
        c.workedExample();
        c.start();
        EXPECT_EQ(c.answerer.seen().size(), 1u);
        EXPECT_EQ(c.frame(), test::kWorkedStart);
    }
}

}  // namespace
