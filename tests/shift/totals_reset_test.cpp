// The administrator's totals reset and commissioning, driven through two bindings as the password
// dialog holds them.
#include "shift/totals_reset.h"

#include "db/binding.h"
#include "support/console_access.h"
#include "support/event_log.h"
#include "support/manual_clock.h"
#include "support/message_box_answerer.h"
#include "support/shift_station.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>

using namespace blend;

namespace {

// The tests compare this text character for character, for the No answer and the Yes answer alike,
// so a change to the warning's wording has to be made here too.
const QString kWarning = QStringLiteral("请不要在交班时刻进行数据清零,当数据清零后请务必把仪表累计量也清零");

// The dialog's Data2 and Data3 as it loads them: whole tables, first row current, on their own
// connection to DB1.mdb.
struct DialogBindings {
    // Both bindings work on this one connection, which lets a change to cunchu and cunchu2 be
    // undone together. It is declared ahead of them and so is released after them.
    std::shared_ptr<db::Database> database;
    db::Binding data2{QStringLiteral("Data2")};
    db::Binding data3{QStringLiteral("Data3")};
    events::StationEvents events;
    // Holds on to events from construction, so events has to stay declared above it.
    test::EventLog announced{events};
    test::ManualClock clock;

    explicit DialogBindings(const test::StationFolder& folder) : database(folder.openDatabase()) {
        data2.setDatabase(database);
        data3.setDatabase(database);
        // A bare table name here; after a successful reset or commissioning the tests expect a
        // select statement in its place, which shows that the operation set the source anew.
        data2.setRecordSource(QStringLiteral("cunchu"));
        data3.setRecordSource(QStringLiteral("cunchu2"));
        data2.refresh();
        data3.refresh();
    }
    void reset() { shift::resetStoredTotals(nullptr, data2, data3, events, clock); }
    // The readings are taken from the console at the moment of the call, so whatever setTotals or
    // a meter reply last put there is what gets judged and stored.
    void commission(app::FormZhu& console) {
        shift::storePresentTotals(nullptr, test::consoleMeters(console), data2, data3, events, clock);
    }
};

}  // namespace

TEST(TotalsReset, NoChangesNothingAndYesClearsBothTables) {
    test::ShiftStation s;
    s.sql(QStringLiteral("update cunchu set yihao='5678.9', erhao='20.0', sanhao='0.0', sihao='100.0'"));
    s.sql(QStringLiteral("update cunchu2 set yihaoL='4000.0', erhaoL='10.5', sanhaoL='0.0', sihaoL='50.0'"));
    // Taken before the dialog's bindings are opened, so the comparison after No also covers their
    // loading of the two tables.
    const QStringList before = test::allTables(s.folder.dbPath());
    DialogBindings dialog(s.folder);
    test::MessageBoxAnswerer answerer;

    // The box is shown and answered inside reset(), so the answer has to be queued before the
    // call.
    answerer.queue(QMessageBox::No);
    dialog.reset();
    EXPECT_EQ(test::allTables(s.folder.dbPath()), before);
    // One box means that No ends the matter: no completion message follows the warning.
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("警告"));
    EXPECT_EQ(answerer.seen()[0].text, kWarning);
    EXPECT_FALSE(answerer.seen()[0].hasIcon);
    EXPECT_EQ(answerer.seen()[0].buttons.size(), 2);
    EXPECT_TRUE(answerer.seen()[0].buttons.contains(QMessageBox::Yes));
    EXPECT_TRUE(answerer.seen()[0].buttons.contains(QMessageBox::No));

    // Drops the box of the first pass, so that the indexes and the count of 2 below belong to the
    // Yes pass alone.
    answerer.clear();
    answerer.queue(QMessageBox::Yes);
    // Checked before the second reset, because the log would otherwise no longer show whether No
    // had announced something.
    EXPECT_TRUE(dialog.announced.lines().isEmpty());
    dialog.reset();
    EXPECT_EQ(dialog.announced.lines(), QStringList{"totalsReset"});
    // Each cell is written as storage type and value. The reset leaves the integer 0, not the text
    // '0.0' that the update above put into sanhao.
    EXPECT_EQ(s.rows("cunchu"), QStringList{"int:0|int:0|int:0|int:0"});
    EXPECT_EQ(s.rows("cunchu2"), QStringList{"int:0|int:0|int:0|int:0"});
    ASSERT_EQ(answerer.seen().size(), 2u);
    EXPECT_EQ(answerer.seen()[0].text, kWarning);
    EXPECT_EQ(answerer.seen()[1].title, QStringLiteral("提示"));
    EXPECT_EQ(answerer.seen()[1].text, QStringLiteral("数据清零完毕"));
    EXPECT_EQ(dialog.data2.recordSource(), QStringLiteral("select * from cunchu "));
    EXPECT_EQ(dialog.data3.recordSource(), QStringLiteral("select * from cunchu2 "));
    // The dialog's own binding has to show the zeros as well; without a reload it would still hold
    // 5678.9.
    EXPECT_EQ(dialog.data2.field(QStringLiteral("yihao")).toText(), QStringLiteral("0"));
}

// Both tables or neither: a refused cunchu2 leaves cunchu as it was too.
TEST(TotalsReset, ARefusedResetLeavesBothTables) {
    test::ShiftStation s;
    s.sql(QStringLiteral("update cunchu set yihao='5678.9', erhao='20.0', sanhao='0.0', sihao='100.0'"));
    // The trigger blocks cunchu2 alone, and in SQLite raise(abort) undoes just the failing
    // statement. A write to cunchu made earlier in the same transaction would stay unless the
    // reset rolls it back, which is what the table comparison checks.
    s.sql(QStringLiteral("create trigger refuse before update on cunchu2 begin select raise(abort, '磁盘已满'); end"));
    const QStringList before = test::allTables(s.folder.dbPath());
    DialogBindings dialog(s.folder);
    test::MessageBoxAnswerer answerer;
    answerer.queue(QMessageBox::Yes);
    dialog.reset();
    EXPECT_EQ(test::allTables(s.folder.dbPath()), before);
    // Listeners hear of a reset once it has succeeded, so a refused one must leave the log empty.
    EXPECT_TRUE(dialog.announced.lines().isEmpty());
    ASSERT_EQ(answerer.seen().size(), 2u);
    EXPECT_EQ(answerer.seen()[1].title, QStringLiteral("错误"));
    EXPECT_TRUE(answerer.seen()[1].text.startsWith(QStringLiteral("数据清零没有完成")));
    // The trigger's message has to reach the operator inside the error box, after the fixed
    // opening words.
    EXPECT_TRUE(answerer.seen()[1].text.contains(QStringLiteral("磁盘已满")));
    EXPECT_EQ(dialog.data2.field(QStringLiteral("yihao")).toText(), QStringLiteral("5678.9"));
}

// The running console sees the reset at its next booking: each meter's whole running total is booked.
TEST(TotalsReset, NextBookingBooksTheWholeRunningTotals) {
    test::ShiftStation s;
    s.sql(QStringLiteral("update cunchu set yihao='5000.0', erhao='20.0', sanhao='0.0', sihao='100.0'"));
    s.sql(QStringLiteral("update cunchu2 set yihaoL='4000.0', erhaoL='10.0', sanhaoL='0.0', sihaoL='50.0'"));
    s.clock.set(QDateTime(QDate(2026, 12, 22), QTime(23, 50)));
    // The console starts while the tables still hold the old totals. If it went on using figures
    // from that time, the booking below would subtract 5000.0 from 567.8.
    s.start();
    {
        // The inner scope closes the dialog's connection and removes its answerer before the
        // booking, so the console has to find the zeros in the database itself.
        DialogBindings dialog(s.folder);
        test::MessageBoxAnswerer answerer;
        answerer.queue(QMessageBox::Yes);
        dialog.reset();
    }
    // The instruments were cleared too, and have counted since.
    s.setTotals({"567.8", "20.0", "0.0", "100.0"});
    // 23:56 lies in shift 3's window, so the press writes the shift row to banchan3 and also the
    // day row to yuebao.
    s.tickAt(QDate(2026, 12, 22), QTime(23, 56));
    s.press();
    // Bin 1 books 567.8 - 0 = 567.8. Bins 2 and 4 would come out as 0 if the old 20.0 and 100.0
    // still counted, so they show the reset too.
    EXPECT_EQ(s.rows("banchan3"), QStringList{"text:2026-12-22|real:567.8|real:20|real:0|real:100"});
    EXPECT_EQ(s.rows("yuebao"), QStringList{"text:2026-12-22|real:567.8|real:20|real:0|real:100"});
}

// Commissioning stores the readings the console shows, after a Yes; No and a meter that cannot be
// read leave both tables as they were.
TEST(Commissioning, StoresThePresentReadingsInBothTables) {
    test::ShiftStation s;
    // All eight starting values differ, so a swapped column or table could not pass unnoticed.
    s.sql(QStringLiteral("update cunchu set yihao='5.0', erhao='6.0', sanhao='7.0', sihao='8.0'"));
    s.sql(QStringLiteral("update cunchu2 set yihaoL='1.0', erhaoL='2.0', sanhaoL='3.0', sihaoL='4.0'"));
    s.start();
    DialogBindings dialog(s.folder);
    const QStringList before = test::allTables(s.folder.dbPath());
    test::MessageBoxAnswerer answerer;

    // A meter not heard from since start-up: refused before anything is asked.
    s.setTotals({"1520.4", "0", "2210.2", "640.9"});
    // No answer is queued, since the refusal comes before the question. The total "0" of bin 2
    // stands for a meter without a reading, and the message names that bin alone.
    dialog.commission(*s.window);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("提示"));
    EXPECT_EQ(answerer.seen()[0].text,
              QStringLiteral("二号秤开机后还没有读数，不能记录各秤当前的累计量，存储的累计量没有改动。\n"
                             "请等各秤都有读数后再按“累计同步”。"));
    EXPECT_EQ(test::allTables(s.folder.dbPath()), before);

    // Bin 2 is the one value that changes, from "0" to "980.7", so its reading is what lifts the
    // refusal.
    s.setTotals({"1520.4", "980.7", "2210.2", "640.9"});
    answerer.clear();
    answerer.queue(QMessageBox::No);
    dialog.commission(*s.window);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("警告"));
    EXPECT_EQ(answerer.seen()[0].buttons.size(), 2);
    EXPECT_TRUE(answerer.seen()[0].buttons.contains(QMessageBox::Yes));
    EXPECT_TRUE(answerer.seen()[0].buttons.contains(QMessageBox::No));
    // The question lists the four readings, so the operator confirms the very figures that a Yes
    // will store.
    EXPECT_TRUE(
        answerer.seen()[0].text.contains(QStringLiteral("一号秤 1520.4\n二号秤 980.7\n三号秤 2210.2\n四号秤 640.9")))
        << answerer.seen()[0].text.toStdString();
    EXPECT_EQ(test::allTables(s.folder.dbPath()), before);

    // Covers both calls so far: neither the refusal nor the No may be announced.
    EXPECT_TRUE(dialog.announced.lines().isEmpty());

    answerer.clear();
    answerer.queue(QMessageBox::Yes);
    dialog.commission(*s.window);
    EXPECT_EQ(dialog.announced.lines(), QStringList{"presentTotalsStored 1520.4 980.7 2210.2 640.9"});
    // The readings are stored as text just as the console shows them, unlike the integer zeros of
    // a reset.
    EXPECT_EQ(s.rows("cunchu"), QStringList{"text:1520.4|text:980.7|text:2210.2|text:640.9"});
    EXPECT_EQ(s.rows("cunchu2"), QStringList{"text:1520.4|text:980.7|text:2210.2|text:640.9"});
    ASSERT_EQ(answerer.seen().size(), 2u);
    EXPECT_EQ(answerer.seen()[1].title, QStringLiteral("提示"));
    EXPECT_EQ(answerer.seen()[1].text, QStringLiteral("累计同步完毕，存储的累计量（cunchu 与 cunchu2）已记为：\n"
                                                      "一号秤 1520.4\n二号秤 980.7\n三号秤 2210.2\n四号秤 640.9\n"
                                                      "下次交班从这些读数起算。"));
    EXPECT_EQ(dialog.data2.recordSource(), QStringLiteral("select * from cunchu "));
    EXPECT_EQ(dialog.data3.field(QStringLiteral("sanhaoL")).toText(), QStringLiteral("2210.2"));

    // The next booking counts from the stored readings.
    answerer.clear();
    // Each total is 10.0 above the stored one, for example 1530.4 - 1520.4 = 10. Counted from the
    // old 5.0, bin 1 would book 1525.4.
    s.setTotals({"1530.4", "990.7", "2220.2", "650.9"});
    s.tickAt(QDate(2026, 12, 22), QTime(15, 56));
    s.press();
    EXPECT_EQ(s.rows("banchan2"), QStringList{"text:2026-12-22|real:10|real:10|real:10|real:10"});
    EXPECT_TRUE(answerer.seen().empty());
}

TEST(Commissioning, RefusedWhileAMeterIsStaleAndWhenTheDatabaseRefuses) {
    test::ShiftStation s;
    s.start();
    DialogBindings dialog(s.folder);
    test::MessageBoxAnswerer answerer;
    s.setTotals({"1520.4", "980.7", "2210.2", "640.9"});
    // Nothing answers the polls: every meter's last reading grows old.
    for (int i = 0; i < 200 && !s.window->meterIsStale(4); ++i) {
        // The clock moves on one second per poll. The loop ends as soon as meter 4 is stale, and
        // its bound of 200 keeps the test from running on for ever.
        s.clock.set(s.clock.now().addSecs(1));
        test::fireTimer(*s.window, "Timer2");
    }
    // The loop may also have ended at its bound. It watches meter 4 alone; that the other three
    // are stale as well is shown by the message below, which names all four.
    ASSERT_TRUE(s.window->meterIsStale(4));
    const QStringList before = test::allTables(s.folder.dbPath());
    dialog.commission(*s.window);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].text,
              QStringLiteral("一号秤、二号秤、三号秤、四号秤多次未应答，显示的读数已过时，不能记录各秤当前的累计量，"
                             "存储的累计量没有改动。\n请等各秤都有读数后再按“累计同步”。"));
    EXPECT_EQ(test::allTables(s.folder.dbPath()), before);

    // Fresh again, but cunchu2 refuses: neither table changes.
    for (auto [bin, reply] : {std::pair{1, "a00000011000000000z"}, std::pair{2, "c00000022000000000z"},
                              std::pair{3, "e00000033000000000z"}, std::pair{4, "g00000044000000000z"}}) {
        // A reply is the bin's letter, 11 digits of total and 6 of flow, least significant digit
        // first, so bin 1 sends a total of 11000000 and no flow.
        s.com1.writeMaster(reply);
        // The event loop has to run for the reply to be read. The copy bin = bin is needed because
        // C++17 does not let a lambda capture a structured binding by reference.
        ASSERT_TRUE(test::processEventsUntil([&, bin = bin] { return !s.window->meterIsStale(bin); }, 5000)) << bin;
    }
    s.sql(QStringLiteral("create trigger refuse before update on cunchu2 begin select raise(abort, '磁盘已满'); end"));
    answerer.clear();
    answerer.queue(QMessageBox::Yes);
    dialog.commission(*s.window);
    // The snapshot from before the replies still serves, as fresh readings alone write nothing to
    // the tables.
    EXPECT_EQ(test::allTables(s.folder.dbPath()), before);
    EXPECT_TRUE(dialog.announced.lines().isEmpty());
    ASSERT_EQ(answerer.seen().size(), 2u);
    EXPECT_EQ(answerer.seen()[1].title, QStringLiteral("错误"));
    EXPECT_TRUE(answerer.seen()[1].text.startsWith(
        QStringLiteral("累计同步没有完成，存储的累计量（cunchu 与 cunchu2）都保持原样")));
    EXPECT_TRUE(answerer.seen()[1].text.contains(QStringLiteral("磁盘已满")));
    EXPECT_EQ(dialog.data2.field(QStringLiteral("yihao")).toText(), QStringLiteral("0"));
}
