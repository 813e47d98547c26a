// The administrator's totals reset, driven through two bindings as the password dialog holds them.
#include "shift/totals_reset.h"

#include "db/binding.h"
#include "support/message_box_answerer.h"
#include "support/shift_station.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>

using namespace blend;

namespace {

const QString kWarning = QStringLiteral("请不要在交班时刻进行数据清零,当数据清零后请务必把仪表累计量也清零");

// The dialog's Data2 and Data3 as it loads them: whole tables, first row current, on their own
// connection to DB1.mdb.
struct DialogBindings {
    std::shared_ptr<db::Database> database;
    db::Binding data2{QStringLiteral("Data2")};
    db::Binding data3{QStringLiteral("Data3")};

    explicit DialogBindings(const test::StationFolder& folder) : database(folder.openDatabase()) {
        data2.setDatabase(database);
        data3.setDatabase(database);
        data2.setRecordSource(QStringLiteral("cunchu"));
        data3.setRecordSource(QStringLiteral("cunchu2"));
        data2.refresh();
        data3.refresh();
    }
    void reset() { shift::resetStoredTotals(nullptr, data2, data3); }
};

}  // namespace

TEST(TotalsReset, NoChangesNothingAndYesClearsBothTables) {
    test::ShiftStation s;
    s.sql(QStringLiteral("update cunchu set yihao='5678.9', erhao='20.0', sanhao='0.0', sihao='100.0'"));
    s.sql(QStringLiteral("update cunchu2 set yihaoL='4000.0', erhaoL='10.5', sanhaoL='0.0', sihaoL='50.0'"));
    const QStringList before = test::allTables(s.folder.dbPath());
    DialogBindings dialog(s.folder);
    test::MessageBoxAnswerer answerer;

    answerer.queue(QMessageBox::No);
    dialog.reset();
    EXPECT_EQ(test::allTables(s.folder.dbPath()), before);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("警告"));
    EXPECT_EQ(answerer.seen()[0].text, kWarning);
    EXPECT_FALSE(answerer.seen()[0].hasIcon);
    EXPECT_EQ(answerer.seen()[0].buttons.size(), 2);
    EXPECT_TRUE(answerer.seen()[0].buttons.contains(QMessageBox::Yes));
    EXPECT_TRUE(answerer.seen()[0].buttons.contains(QMessageBox::No));

    answerer.clear();
    answerer.queue(QMessageBox::Yes);
    dialog.reset();
    EXPECT_EQ(s.rows("cunchu"), QStringList{"int:0|int:0|int:0|int:0"});
    EXPECT_EQ(s.rows("cunchu2"), QStringList{"int:0|int:0|int:0|int:0"});
    ASSERT_EQ(answerer.seen().size(), 2u);
    EXPECT_EQ(answerer.seen()[0].text, kWarning);
    EXPECT_EQ(answerer.seen()[1].title, QStringLiteral("提示"));
    EXPECT_EQ(answerer.seen()[1].text, QStringLiteral("数据清零完毕"));
    EXPECT_EQ(dialog.data2.recordSource(), QStringLiteral("select * from cunchu "));
    EXPECT_EQ(dialog.data3.recordSource(), QStringLiteral("select * from cunchu2 "));
    EXPECT_EQ(dialog.data2.field(QStringLiteral("yihao")).toText(), QStringLiteral("0"));
}

// Both tables or neither: a refused cunchu2 leaves cunchu as it was too.
TEST(TotalsReset, ARefusedResetLeavesBothTables) {
    test::ShiftStation s;
    s.sql(QStringLiteral("update cunchu set yihao='5678.9', erhao='20.0', sanhao='0.0', sihao='100.0'"));
    s.sql(QStringLiteral("create trigger refuse before update on cunchu2 begin select raise(abort, '磁盘已满'); end"));
    const QStringList before = test::allTables(s.folder.dbPath());
    DialogBindings dialog(s.folder);
    test::MessageBoxAnswerer answerer;
    answerer.queue(QMessageBox::Yes);
    dialog.reset();
    EXPECT_EQ(test::allTables(s.folder.dbPath()), before);
    ASSERT_EQ(answerer.seen().size(), 2u);
    EXPECT_EQ(answerer.seen()[1].title, QStringLiteral("错误"));
    EXPECT_TRUE(answerer.seen()[1].text.startsWith(QStringLiteral("数据清零没有完成")));
    EXPECT_TRUE(answerer.seen()[1].text.contains(QStringLiteral("磁盘已满")));
    EXPECT_EQ(dialog.data2.field(QStringLiteral("yihao")).toText(), QStringLiteral("5678.9"));
}

// The running console sees the reset at its next booking: each meter's whole running total is booked.
TEST(TotalsReset, NextBookingBooksTheWholeRunningTotals) {
    test::ShiftStation s;
    s.sql(QStringLiteral("update cunchu set yihao='5000.0', erhao='20.0', sanhao='0.0', sihao='100.0'"));
    s.sql(QStringLiteral("update cunchu2 set yihaoL='4000.0', erhaoL='10.0', sanhaoL='0.0', sihaoL='50.0'"));
    s.clock.set(QDateTime(QDate(2026, 12, 22), QTime(23, 50)));
    s.start();
    {
        DialogBindings dialog(s.folder);
        test::MessageBoxAnswerer answerer;
        answerer.queue(QMessageBox::Yes);
        dialog.reset();
    }
    s.setTotals({"5678.9", "20.0", "0.0", "100.0"});
    s.tickAt(QDate(2026, 12, 22), QTime(23, 56));
    s.press();
    EXPECT_EQ(s.rows("banchan3"), QStringList{"text:2026-12-22|real:5678.9|real:20|real:0|real:100"});
    EXPECT_EQ(s.rows("yuebao"), QStringList{"text:2026-12-22|real:5678.9|real:20|real:0|real:100"});
}
