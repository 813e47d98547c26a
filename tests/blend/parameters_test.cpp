// The parameters a start saves in canshu, and what the next start-up makes of them.
#include "console_fixture.h"
#include "support/console_access.h"
#include "ui_form_zhu.h"  // named here so that the build generates it for this program

using namespace blend;

namespace {

TEST(Parameters, StartSavesTheRoundedEntriesAndTheNextStartUpShowsThem) {
    test::Console c;
    c.type({{"Txt1_bi", "1.5"},
            {"Txt2_bi", "1"},
            {"Txt3_bi", "0"},
            {"Txt4_bi", "0.4"},
            {"Txt_zong", "99.5"},
            {"Txt1_P", "1.25"},
            {"Txt2_P", "10.96"},
            {"Txt3_P", "1"},
            {"Txt4_P", "2.675"},
            {"Txt1_I", "1.05"},
            {"Txt2_I", "0.04"},
            {"Txt3_I", "10"},
            {"Txt4_I", " 3 "}});
    c.tick({1, 2});
    c.start();
    EXPECT_EQ(c.frame().size(), 45);
    ASSERT_TRUE(c.answerer.seen().empty());
    // Shares 2, 1, 0, 0 of 100 t/h: 0.67 and 0.33.
    const QStringList saved = {"67 1.3 1.1 2 100", "33 11.0 0.0 1", "0 1.0 10.0 0", "0 2.7 3.0 0"};
    const QStringList stored = c.canshu();
    EXPECT_EQ(stored[0], saved[0]);
    for (int row = 1; row < 4; ++row)  // zongliang lives on row 1 only; the others keep theirs
        EXPECT_TRUE(stored[row].startsWith(saved[row] + u' ')) << stored[row].toStdString();

    // A stop saves nothing.
    c.type({{"Txt1_P", "5"}});
    c.stop();
    EXPECT_EQ(c.frame().size(), 45);
    EXPECT_EQ(c.canshu(), stored);

    c.open();
    auto& ui = c.ui();
    EXPECT_EQ(ui.Txt_zong->text(), QStringLiteral("100"));
    const std::array<std::array<QLineEdit*, 5>, 4> rows = {{{ui.Txt1_she, ui.Txt1_P, ui.Txt1_I, ui.Txt1_bi},
                                                            {ui.Txt2_she, ui.Txt2_P, ui.Txt2_I, ui.Txt2_bi},
                                                            {ui.Txt3_she, ui.Txt3_P, ui.Txt3_I, ui.Txt3_bi},
                                                            {ui.Txt4_she, ui.Txt4_P, ui.Txt4_I, ui.Txt4_bi}}};
    for (int row = 0; row < 4; ++row) {
        QStringList shown;
        for (int f = 0; f < 4; ++f)
            shown << rows[row][f]->text();
        EXPECT_EQ(shown.join(u' '), saved[row].section(u' ', 0, 3));
    }
}

TEST(Parameters, SeparateSettingSavesTheTypedSetFlowsWithTheShares) {
    test::Console c;
    c.workedExample();
    c.ui().Chk_du->setChecked(true);
    c.type({{"Txt1_she", "99.5"},
            {"Txt2_she", "0"},
            {"Txt3_she", "120"},
            {"Txt4_she", "7.4"},
            {"Txt1_bi", "0.5"},
            {"Txt_zong", "12.5"}});
    c.start();
    EXPECT_EQ(c.frame().size(), 45);
    const QStringList stored = c.canshu();
    EXPECT_EQ(stored[0], QStringLiteral("100 1.2 1.0 1 13"));
    EXPECT_TRUE(stored[2].startsWith(QStringLiteral("120 1.2 1.0 3 "))) << stored[2].toStdString();
    EXPECT_TRUE(stored[3].startsWith(QStringLiteral("7 1.2 1.0 4 "))) << stored[3].toStdString();
}

// A save that fails after the frame went out: the operator learns that the controller has the new
// values and the station does not, and no row is half-saved.
TEST(Parameters, FailedSaveKeepsAllRowsAndSaysWhy) {
    test::Console c;
    c.sql(
        QStringLiteral("CREATE TRIGGER refuse_row3 BEFORE UPDATE ON canshu WHEN OLD.xuhao = 3 "
                       "BEGIN SELECT RAISE(ABORT, 'disk refused the row'); END"));
    const QStringList before = c.canshu();
    c.workedExample();
    c.start();

    EXPECT_EQ(c.frame(), test::kWorkedStart);
    ASSERT_EQ(c.answerer.seen().size(), 1u);
    const auto& seen = c.answerer.seen().front();
    EXPECT_EQ(seen.title, QStringLiteral("错误"));
    EXPECT_TRUE(seen.text.startsWith(QStringLiteral("新参数已写入控制器，控制器按新参数运行；")))
        << seen.text.toStdString();
    EXPECT_TRUE(seen.text.contains(QStringLiteral("未能把参数保存到数据库"))) << seen.text.toStdString();
    EXPECT_TRUE(seen.text.contains(QStringLiteral("disk refused the row"))) << seen.text.toStdString();
    EXPECT_EQ(c.canshu(), before);
    // The controller runs with the new values.
    EXPECT_EQ(c.ui().Command1->text(), QStringLiteral("写入参数"));

    // Once the database takes it again, the next press saves all four rows.
    c.sql(QStringLiteral("DROP TRIGGER refuse_row3"));
    c.start();
    EXPECT_EQ(c.frame(), test::kWorkedStart);
    EXPECT_EQ(c.answerer.seen().size(), 1u);
    EXPECT_EQ(c.canshu()[0], QStringLiteral("10 1.2 1.0 1 100"));
    EXPECT_TRUE(c.canshu()[3].startsWith(QStringLiteral("40 1.2 1.0 4 ")));
}

}  // namespace
