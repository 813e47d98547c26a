// The shift booking (Command4) against a real DB1.mdb, with the meter labels set as the meter link
// would set them.
#include "support/console_access.h"
#include "support/event_log.h"
#include "support/message_box_answerer.h"
#include "support/read_counter.h"
#include "support/shift_station.h"
#include "ui_form_zhu.h"

#include "db/binding.h"
#include "db/zero_bookings.h"

#include <gtest/gtest.h>
#include <QMessageBox>
#include <QTableView>
#include <cmath>

using namespace blend;

namespace {

const QDate kDay(2026, 12, 22);

struct ShiftCase {
    int shift;
    QTime inWindow;
    const char* table;
    const char* nextName;
};

const ShiftCase kShifts[] = {
    {1, QTime(7, 57, 10), "banchan1", "二班"},
    {2, QTime(15, 55, 0), "banchan2", "三班"},
    {3, QTime(23, 58, 50), "banchan3", "一班"},
};

QTableView* gridOf(Ui::form_zhu& ui, int shift) {
    return shift == 1 ? ui.DBGrid5 : shift == 2 ? ui.DBGrid4 : ui.DBGrid1;
}

std::array<core::Flag, 3> noFlags() {
    return {core::kFalse, core::kFalse, core::kFalse};
}

// What the booking's one message says of the meters, after its confirmation lines.
QString meterNotes(const test::MessageBoxAnswerer::Seen& seen) {
    EXPECT_TRUE(seen.text.startsWith(QStringLiteral("交班成功："))) << seen.text.toStdString();
    return seen.text.section(QStringLiteral("\n\n"), 1);
}

long long tenths(const QString& field) {
    return std::llround(field.section(u':', 1).toDouble() * 10);
}

}  // namespace

TEST(ShiftBooking, BooksEachShiftFromTheLabelsAndTheStoredTotals) {
    for (const auto& c : kShifts) {
        SCOPED_TRACE(c.table);
        test::ShiftStation s;
        s.sql(QStringLiteral("update cunchu set yihao='5000.1', erhao='12', sanhao=0, sihao='50.5'"));
        s.sql(QStringLiteral("update cunchu2 set yihaoL='4000.0', erhaoL='10.5', sanhaoL=0, sihaoL=0"));
        s.sql(QStringLiteral("insert into %1 values ('2026-12-21', 1, 2, 3, 4)").arg(QLatin1String(c.table)));
        s.clock.set(QDateTime(kDay, c.inWindow));
        s.start();
        // A day query has narrowed the grid; the booking shows the whole table again.
        db::Binding& grid = s.window->shiftRows(core::ShiftCode(c.shift));
        grid.setRecordSource(QStringLiteral("select * from %1 where riqi='1999-01-01'").arg(QLatin1String(c.table)));
        grid.refresh();
        ASSERT_EQ(gridOf(test::consoleUi(*s.window), c.shift)->model()->rowCount(), 0);

        test::MessageBoxAnswerer answerer;
        test::EventLog announced(s.window->events());
        s.setTotals({"5678.9", "20.0", "0.0", "100.0"});
        s.tickAt(kDay, c.inWindow);
        s.press();
        EXPECT_EQ(announced.of("shiftBooked"),
                  QStringList{QStringLiteral("shiftBooked 2026-12-22 %1:678.8 8 0 49.5").arg(c.shift) +
                              (c.shift == 3 ? QStringLiteral(" day:1678.9 9.5 0 100") : QString())});

        EXPECT_EQ(s.rows(c.table), (QStringList{"text:2026-12-21|real:1|real:2|real:3|real:4",
                                                // 5678.9 - 5000.1 in binary would be 678.7999999999993
                                                "text:2026-12-22|real:678.8|real:8|real:0|real:49.5"}));
        EXPECT_EQ(s.rows("cunchu"), QStringList{"text:5678.9|text:20.0|text:0.0|text:100.0"});
        if (c.shift == 3) {
            EXPECT_EQ(s.rows("yuebao"), QStringList{"text:2026-12-22|real:1678.9|real:9.5|real:0|real:100"});
            EXPECT_EQ(s.rows("cunchu2"), QStringList{"text:5678.9|text:20.0|text:0.0|text:100.0"});
        } else {
            EXPECT_EQ(s.rows("yuebao"), QStringList{});
            EXPECT_EQ(s.rows("cunchu2"), QStringList{"text:4000.0|text:10.5|int:0|int:0"});
        }
        for (const char* other : {"banchan1", "banchan2", "banchan3"}) {
            if (QLatin1String(other) != QLatin1String(c.table)) {
                EXPECT_EQ(s.rows(other), QStringList{}) << other;
            }
        }

        EXPECT_EQ(test::consoleUi(*s.window).Lab_ban->text(), QString::fromUtf8(c.nextName));
        EXPECT_EQ(s.window->state().handoverDue, noFlags());
        EXPECT_TRUE(test::consoleUi(*s.window).Command4->isHidden());
        EXPECT_FALSE(test::consoleUi(*s.window).Lab_cheng->isHidden());
        EXPECT_EQ(grid.recordSource(), QStringLiteral("select * from %1").arg(QLatin1String(c.table)));
        EXPECT_EQ(gridOf(test::consoleUi(*s.window), c.shift)->model()->rowCount(), 2);
        EXPECT_TRUE(answerer.seen().empty()) << answerer.seen().front().text.toStdString();
    }
}

TEST(ShiftBooking, DayRowIsExactlyTheSumOfItsThreeShiftRows) {
    test::ShiftStation s;
    // The totals at the previous day's shift-3 booking.
    s.sql(QStringLiteral("update cunchu set yihao='1000.3', erhao='2000.7', sanhao='0.1', sihao='99999999.9'"));
    s.sql(QStringLiteral("update cunchu2 set yihaoL='1000.3', erhaoL='2000.7', sanhaoL='0.1', sihaoL='99999999.9'"));
    s.clock.set(QDateTime(kDay, QTime(7, 56)));
    s.start();
    const struct {
        QTime at;
        QStringList totals;
    } bookings[] = {
        {QTime(7, 56), {"1221.9", "2000.7", "0.4", "99999999.9"}},
        {QTime(15, 56), {"1900.7", "2123.4", "0.7", "100000000.0"}},
        {QTime(23, 56), {"2678.9", "2500.0", "1.0", "100000000.0"}},
    };
    for (const auto& b : bookings) {
        s.setTotals(b.totals);
        s.tickAt(kDay, b.at);
        s.press();
    }
    const QStringList shifts = {s.rows("banchan1").value(0), s.rows("banchan2").value(0), s.rows("banchan3").value(0)};
    EXPECT_EQ(shifts, (QStringList{"text:2026-12-22|real:221.6|real:0|real:0.3|real:0",
                                   "text:2026-12-22|real:678.8|real:122.7|real:0.3|real:0.1",
                                   "text:2026-12-22|real:778.2|real:376.6|real:0.3|real:0"}));
    const QStringList day = s.rows("yuebao");
    ASSERT_EQ(day.size(), 1);
    EXPECT_EQ(day.front(), "text:2026-12-22|real:1678.6|real:499.3|real:0.9|real:0.1");
    for (int bin = 1; bin <= 4; ++bin) {
        long long sum = 0;
        for (const QString& row : shifts)
            sum += tenths(row.section(u'|', bin, bin));
        EXPECT_EQ(sum, tenths(day.front().section(u'|', bin, bin))) << "bin " << bin;
    }
    EXPECT_EQ(test::consoleUi(*s.window).Lab_ban->text(), QStringLiteral("一班"));
}

// A shift-3 booking reads the stored totals and writes its rows; the grids' tables are counted, not
// read, so years of history cost it nothing.
TEST(ShiftBooking, ReadsAsMuchAfterYearsOfHistoryAsOnTheFirstDay) {
    const auto booking = [](int days) {
        test::ShiftStation s;
        for (const char* table : {"banchan1", "banchan2", "banchan3", "yuebao"})
            s.sql(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                 "INSERT INTO %2 SELECT date('2026-12-22', '-' || i || ' days'), 1, 2, 3, 4 FROM n")
                      .arg(days)
                      .arg(QLatin1String(table)));
        s.clock.set(QDateTime(kDay, QTime(23, 56)));
        s.start();
        test::MessageBoxAnswerer answerer;
        s.setTotals({"1.0", "2.0", "3.0", "4.0"});
        s.tickAt(kDay, QTime(23, 56));
        test::ReadCounter counter(s.window->cunchu().database()->handle());
        s.press();
        EXPECT_EQ(s.rows("banchan3").size(), days + 1);
        return std::pair{counter.rows, counter.steps};
    };
    const auto [firstDayRows, firstDaySteps] = booking(1);
    const auto [yearsRows, yearsSteps] = booking(36500);
    EXPECT_EQ(yearsRows, firstDayRows);
    EXPECT_LE(yearsSteps, firstDaySteps + firstDaySteps / 10);
}

// A station restarted inside a window after its booking books again: a second row of the same date
// holding the production since the first booking.
TEST(ShiftBooking, ARepeatedBookingInOneWindowAddsASecondRow) {
    test::ShiftStation s;
    s.clock.set(QDateTime(kDay, QTime(15, 56)));
    s.start();
    s.setTotals({"100.0", "200.0", "300.0", "400.0"});
    s.tickAt(kDay, QTime(15, 56));
    s.press();

    s.window.reset();
    s.start();
    s.setTotals({"100.5", "200.0", "301.2", "400.1"});
    s.tickAt(kDay, QTime(15, 58, 30));
    EXPECT_FALSE(test::consoleUi(*s.window).Command4->isHidden());
    s.press();

    EXPECT_EQ(s.rows("banchan2"), (QStringList{"text:2026-12-22|real:100|real:200|real:300|real:400",
                                               "text:2026-12-22|real:0.5|real:0|real:1.2|real:0.1"}));
    EXPECT_EQ(s.rows("cunchu"), QStringList{"text:100.5|text:200.0|text:301.2|text:400.1"});
    EXPECT_EQ(test::consoleUi(*s.window).Lab_ban->text(), QStringLiteral("三班"));
}

// A label still showing the start-up "0" would book minus the stored total and then store 0.
TEST(ShiftBooking, AMeterNotYetHeardFromBooksZeroAndKeepsItsStoredTotals) {
    test::ShiftStation s;
    s.sql(QStringLiteral("update cunchu set yihao='100.0', erhao='200.0', sanhao='300.0', sihao=0"));
    s.sql(QStringLiteral("update cunchu2 set yihaoL='50.0', erhaoL='150.0', sanhaoL='250.0', sihaoL=0"));
    s.clock.set(QDateTime(kDay, QTime(23, 57)));
    s.start();
    test::MessageBoxAnswerer answerer;
    // Bin 2 has not answered since start-up; bin 4 answered and holds 0.0 (a meter that never fed).
    s.setTotals({"110.0", "0", "330.5", "0.0"});
    s.tickAt(kDay, QTime(23, 57));
    s.press();

    EXPECT_EQ(s.rows("banchan3"), QStringList{"text:2026-12-22|real:10|real:0|real:30.5|real:0"});
    EXPECT_EQ(s.rows("cunchu"), QStringList{"text:110.0|text:200.0|text:330.5|text:0.0"});
    EXPECT_EQ(s.rows("yuebao"), QStringList{"text:2026-12-22|real:60|real:0|real:80.5|real:0"});
    EXPECT_EQ(s.rows("cunchu2"), QStringList{"text:110.0|text:150.0|text:330.5|text:0.0"});
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("提示"));
    EXPECT_TRUE(meterNotes(answerer.seen()[0]).startsWith(QStringLiteral("二号秤开机后还没有读数")))
        << meterNotes(answerer.seen()[0]).toStdString();
    EXPECT_FALSE(meterNotes(answerer.seen()[0]).contains(QStringLiteral("四号秤")));
    EXPECT_EQ(test::consoleUi(*s.window).Lab_ban->text(), QStringLiteral("一班"));

    // Once it reports, its tonnes since the kept total are booked.
    s.setTotals({"120.0", "260.0", "330.5", "1.0"});
    s.tickAt(kDay.addDays(1), QTime(7, 55));
    s.press();
    EXPECT_EQ(s.rows("banchan1"), QStringList{"text:2026-12-23|real:10|real:60|real:0|real:1"});
    EXPECT_EQ(answerer.seen().size(), 1u);

    // Kept for the printed reports: bin 2 of the shift-3 row and of the day row went in as 0, unread
    // (its tonnes came with the next booking); the next morning's row, fully read, has no mark.
    const auto marks =
        db::zeroBookings(*s.window->shiftRows(core::ShiftCode::Third).database(), "2026-12-01", "2026-12-31");
    db::ZeroMarks expected{};
    expected[int(db::BookedRow::Third)][1] = db::ZeroKind::NotRead;
    expected[int(db::BookedRow::Day)][1] = db::ZeroKind::NotRead;
    EXPECT_EQ(marks.keys(), QList<QString>{"2026-12-22"});
    EXPECT_EQ(marks.value("2026-12-22"), expected);
}

// A meter not read at one booking keeps its stored totals; what it counted meanwhile comes at the
// next booking after it reports, judged against the feeder's limit over the whole span since its
// totals were last booked, not over one shift (nor one day for the day row).
TEST(ShiftBooking, TonnesKeptAtABookingAreJudgedOverTheirWholeSpan) {
    test::ShiftStation s;
    s.sql(QStringLiteral("update cunchu set yihao='5000.0', erhao='200.0', sanhao='300.0', sihao='400.0'"));
    s.sql(QStringLiteral("update cunchu2 set yihaoL='4000.0', erhaoL='100.0', sanhaoL='200.0', sihaoL='300.0'"));
    s.sql(QStringLiteral("insert into banchan2 values ('2026-12-21', 1, 2, 3, 4)"));
    s.clock.set(QDateTime(kDay.addDays(-1), QTime(23, 57)));
    s.start();
    test::MessageBoxAnswerer answerer;
    // Shift 3 of the 21st: bin 1 has not reported since start-up.
    s.setTotals({"0", "210.0", "310.0", "410.0"});
    s.tickAt(kDay.addDays(-1), QTime(23, 57));
    s.press();
    EXPECT_EQ(s.rows("banchan3"), QStringList{"text:2026-12-21|real:0|real:10|real:10|real:10"});
    ASSERT_EQ(answerer.seen().size(), 1u);
    answerer.clear();

    // 1500 t in the two shifts since: more than one shift's 1031.3 t at 100 t/h, within two's.
    s.setTotals({"6500.0", "220.0", "320.0", "420.0"});
    s.tickAt(kDay, QTime(7, 57));
    s.press();
    EXPECT_EQ(s.rows("banchan1"), QStringList{"text:2026-12-22|real:1500|real:10|real:10|real:10"});
    EXPECT_TRUE(answerer.seen().empty()) << answerer.seen().front().text.toStdString();

    s.setTotals({"7000.0", "230.0", "330.0", "430.0"});
    s.tickAt(kDay, QTime(15, 57));
    s.press();
    // The day row: 3500 t since the 21st's day row was last booked for bin 1, two days ago, more than
    // one day's 3031.3 t.
    s.setTotals({"7500.0", "240.0", "340.0", "440.0"});
    s.tickAt(kDay, QTime(23, 57));
    s.press();
    EXPECT_EQ(s.rows("yuebao").value(1), "text:2026-12-22|real:3500|real:30|real:30|real:30");
    EXPECT_TRUE(answerer.seen().empty()) << answerer.seen().front().text.toStdString();

    // Booked again, bin 1 is judged over one shift like the others.
    s.setTotals({"8700.0", "250.0", "350.0", "450.0"});
    s.tickAt(kDay.addDays(1), QTime(7, 57));
    s.press();
    EXPECT_EQ(s.rows("banchan1").value(1), "text:2026-12-23|real:0|real:10|real:10|real:10");
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_TRUE(meterNotes(answerer.seen()[0]).contains(QStringLiteral("多 1200.0 吨")))
        << meterNotes(answerer.seen()[0]).toStdString();
}

// A meter cleared in the day's first shift: that shift is set aside, and so, at shift 3, is the day,
// whose stored day total still counts from before the clearing: the day row would otherwise get a
// figure that is neither the day's nor its shifts' sum, without a word.
TEST(ShiftBooking, AShiftSetAsideEarlyInTheDaySetsTheDayAsideToo) {
    test::ShiftStation s;
    s.sql(QStringLiteral("update cunchu set yihao='1000.0', erhao='100.0', sanhao='100.0', sihao='100.0'"));
    s.sql(QStringLiteral("update cunchu2 set yihaoL='1000.0', erhaoL='100.0', sanhaoL='100.0', sihaoL='100.0'"));
    s.sql(QStringLiteral("insert into banchan3 values ('2026-12-21', 1, 2, 3, 4)"));
    s.clock.set(QDateTime(kDay, QTime(7, 57)));
    s.start();
    test::MessageBoxAnswerer answerer;
    s.setTotals({"300.0", "110.0", "110.0", "110.0"});
    s.tickAt(kDay, QTime(7, 57));
    s.press();
    EXPECT_EQ(s.rows("banchan1"), QStringList{"text:2026-12-22|real:0|real:10|real:10|real:10"});
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_TRUE(meterNotes(answerer.seen()[0]).contains(QStringLiteral("当日的数字到三班交班时也按0记入")))
        << meterNotes(answerer.seen()[0]).toStdString();
    EXPECT_TRUE(
        meterNotes(answerer.seen()[0]).endsWith(QStringLiteral("请把以上各秤本班和当日的产量手工填写在报表上。")))
        << meterNotes(answerer.seen()[0]).toStdString();
    answerer.clear();

    s.setTotals({"700.0", "120.0", "120.0", "120.0"});
    s.tickAt(kDay, QTime(15, 57));
    s.press();
    s.setTotals({"1200.0", "130.0", "130.0", "130.0"});
    s.tickAt(kDay, QTime(23, 57));
    s.press();
    EXPECT_EQ(s.rows("banchan3").value(1), "text:2026-12-22|real:500|real:10|real:10|real:10");
    EXPECT_EQ(s.rows("yuebao"), QStringList{"text:2026-12-22|real:0|real:30|real:30|real:30"});
    EXPECT_EQ(s.rows("cunchu2"), QStringList{"text:1200.0|text:130.0|text:130.0|text:130.0"});
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(meterNotes(answerer.seen()[0]),
              QStringLiteral("一号秤：本日较早的班次已按0记入，当日的数字无从得知，当日按0记入，存储的日累计量 1000.0 "
                             "已改为 1200.0。\n请把以上各秤当日的产量手工填写在报表上。"));
    answerer.clear();

    // The next day counts from there.
    s.setTotals({"1300.0", "140.0", "140.0", "140.0"});
    s.tickAt(kDay.addDays(1), QTime(23, 57));
    s.press();
    EXPECT_EQ(s.rows("yuebao").value(1), "text:2026-12-23|real:100|real:10|real:10|real:10");
    EXPECT_TRUE(answerer.seen().empty()) << answerer.seen().front().text.toStdString();
}

// Whatever step the database refuses, the booking leaves every table, the labels, the flags and the
// grids as they were, tells the operator, and can be retried.
TEST(ShiftBooking, ARefusedBookingChangesNothingAndCanBeRetried) {
    const struct {
        const char* what;
        int shift;
        QTime at;
        const char* refuse;
        const char* allow;
        const char* reason;
    } cases[] = {
        {"day row insert", 3, QTime(23, 56),
         "create trigger refuse before insert on yuebao begin select raise(abort, '磁盘已满'); end",
         "drop trigger refuse", "磁盘已满"},
        {"cunchu edit", 1, QTime(7, 58),
         "create trigger refuse before update on cunchu begin select raise(abort, '磁盘已满'); end",
         "drop trigger refuse", "磁盘已满"},
        {"no cunchu2 row", 3, QTime(23, 58), "delete from cunchu2", "insert into cunchu2 values (0, 0, 0, 0)",
         "cunchu2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ShiftStation s;
        s.sql(QStringLiteral("update cunchu set yihao='10.0', erhao='20.0', sanhao='30.0', sihao='40.0'"));
        s.sql(QStringLiteral("insert into banchan1 values ('2026-12-21', 1, 2, 3, 4)"));
        s.sql(QStringLiteral("insert into banchan3 values ('2026-12-21', 1, 2, 3, 4)"));
        s.sql(QStringLiteral("insert into banchan3 values ('2026-12-22', 5, 6, 7, 8)"));
        s.sql(QStringLiteral("insert into yuebao values ('2026-12-21', 1, 2, 3, 4)"));
        s.sql(QString::fromUtf8(c.refuse));
        s.clock.set(QDateTime(kDay, c.at));
        s.start();
        const ShiftCase& sc = kShifts[c.shift - 1];
        db::Binding& grid = s.window->shiftRows(core::ShiftCode(sc.shift));
        const QString narrowed =
            QStringLiteral("select * from %1 where riqi='2026-12-21'").arg(QLatin1String(sc.table));
        grid.setRecordSource(narrowed);
        grid.refresh();

        test::MessageBoxAnswerer answerer;
        s.setTotals({"15.5", "20.0", "31.0", "40.0"});
        s.tickAt(kDay, c.at);
        const QString labelBefore = test::consoleUi(*s.window).Lab_ban->text();
        const auto flagsBefore = s.window->state().handoverDue;
        const QStringList before = test::allTables(s.folder.dbPath());
        test::EventLog announced(s.window->events());
        s.press();

        EXPECT_EQ(test::allTables(s.folder.dbPath()), before);
        EXPECT_EQ(announced.of("shiftBooked"), QStringList{});
        ASSERT_EQ(answerer.seen().size(), 1u);
        EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("错误"));
        EXPECT_TRUE(answerer.seen()[0].text.startsWith(QStringLiteral("交班没有完成，本班产量没有记入")));
        EXPECT_TRUE(answerer.seen()[0].text.contains(QString::fromUtf8(c.reason)))
            << answerer.seen()[0].text.toStdString();
        EXPECT_EQ(test::consoleUi(*s.window).Lab_ban->text(), labelBefore);
        EXPECT_EQ(s.window->state().handoverDue, flagsBefore);
        EXPECT_TRUE(test::consoleUi(*s.window).Command4->isEnabled());
        EXPECT_FALSE(test::consoleUi(*s.window).Command4->isHidden());
        EXPECT_TRUE(test::consoleUi(*s.window).Lab_cheng->isHidden());
        EXPECT_EQ(grid.recordSource(), narrowed);
        EXPECT_EQ(gridOf(test::consoleUi(*s.window), c.shift)->model()->rowCount(), 1);

        // The fault cleared, the same press books once.
        s.sql(QString::fromUtf8(c.allow));
        s.press();
        EXPECT_EQ(announced.of("shiftBooked").size(), 1);
        EXPECT_EQ(s.rows(sc.table).size(), (c.shift == 3 ? 3 : 2));
        EXPECT_EQ(s.rows("cunchu"), QStringList{"text:15.5|text:20.0|text:31.0|text:40.0"});
        EXPECT_EQ(s.rows("yuebao").size(), (c.shift == 3 ? 2 : 1));
        EXPECT_EQ(test::consoleUi(*s.window).Lab_ban->text(), QString::fromUtf8(sc.nextName));
        EXPECT_TRUE(test::consoleUi(*s.window).Command4->isHidden());
    }
}

// A meter cleared on the instrument, and one replaced by a meter with a far larger total: neither is
// production. Both book 0 on the shift row and the day row and count on from their readings; the
// other bins book as usual in the same booking.
TEST(ShiftBooking, TotalsThatCannotBeProductionAreBookedZeroAndCountOnFromTheReading) {
    test::ShiftStation s;
    s.sql(QStringLiteral("update cunchu set yihao='5000.1', erhao='20.0', sanhao='300.0', sihao='400.0'"));
    s.sql(QStringLiteral("update cunchu2 set yihaoL='4000.0', erhaoL='10.0', sanhaoL='200.0', sihaoL='350.0'"));
    // Shift 2 was booked today, shift 3 yesterday.
    s.sql(QStringLiteral("insert into banchan2 values ('2026-12-22', 1, 2, 3, 4)"));
    s.sql(QStringLiteral("insert into banchan3 values ('2026-12-21', 1, 2, 3, 4)"));
    s.clock.set(QDateTime(kDay, QTime(23, 56)));
    s.start();
    test::MessageBoxAnswerer answerer;
    s.setTotals({"12.5", "30.0", "99999.9", "410.0"});
    s.tickAt(kDay, QTime(23, 56));
    s.press();

    EXPECT_EQ(s.rows("banchan3").value(1), "text:2026-12-22|real:0|real:10|real:0|real:10");
    EXPECT_EQ(s.rows("cunchu"), QStringList{"text:12.5|text:30.0|text:99999.9|text:410.0"});
    EXPECT_EQ(s.rows("yuebao"), QStringList{"text:2026-12-22|real:0|real:20|real:0|real:60"});
    EXPECT_EQ(s.rows("cunchu2"), QStringList{"text:12.5|text:30.0|text:99999.9|text:410.0"});
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("警告"));
    // Bin 3's feeder, 120 t/h, from 16:00 to 23:56 with 15 minutes more and a quarter over its limit.
    EXPECT_EQ(
        meterNotes(answerer.seen()[0]),
        QStringLiteral("一号秤：读数 12.5 低于存储的累计量 5000.1（仪表累计量被清零或仪表被更换），本班按0记入，"
                       "存储的累计量 5000.1 已改为 12.5，当日按0记入，存储的日累计量 4000.0 已改为 12.5。\n"
                       "三号秤：读数 99999.9 比存储的累计量 300.0 多 99699.9 吨，超过给料机自上次交班以来最多能给出的 "
                       "1227.5 吨，本班按0记入，存储的累计量 300.0 已改为 99999.9，当日按0记入，存储的日累计量 200.0 "
                       "已改为 99999.9。\n"
                       "请把以上各秤本班和当日的产量手工填写在报表上。"));
    EXPECT_EQ(test::consoleUi(*s.window).Lab_ban->text(), QStringLiteral("一班"));

    // The next shift books from the readings.
    answerer.clear();
    s.setTotals({"20.0", "40.0", "100010.0", "420.0"});
    s.tickAt(kDay.addDays(1), QTime(7, 56));
    s.press();
    EXPECT_EQ(s.rows("banchan1"), QStringList{"text:2026-12-23|real:7.5|real:10|real:10.1|real:10"});
    EXPECT_TRUE(answerer.seen().empty());
}

// A meter that has stopped answering still shows its last reading; at the press it counts as not
// read, whatever that label says.
TEST(ShiftBooking, AMeterThatStoppedAnsweringBooksZeroAndKeepsItsStoredTotals) {
    test::ShiftStation s;
    s.sql(QStringLiteral("update cunchu set yihao='100.0', erhao='200.0', sanhao='300.0', sihao='400.0'"));
    s.sql(QStringLiteral("update cunchu2 set yihaoL='50.0', erhaoL='150.0', sanhaoL='250.0', sihaoL='350.0'"));
    s.clock.set(QDateTime(kDay, QTime(23, 50)));
    s.start();
    // No meter answers for a while, then all but meter 3 answer again.
    for (int i = 0; i < 200 && !(s.window->meterIsStale(1) && s.window->meterIsStale(3)); ++i) {
        s.clock.set(s.clock.now().addSecs(1));
        test::fireTimer(*s.window, "Timer2");
    }
    ASSERT_TRUE(s.window->meterIsStale(3));
    for (auto [bin, reply] : {std::pair{1, "a00000011000000000z"}, std::pair{2, "c00000022000000000z"},
                              std::pair{4, "g00000044000000000z"}}) {
        s.com1.writeMaster(reply);
        ASSERT_TRUE(test::processEventsUntil([&, bin = bin] { return !s.window->meterIsStale(bin); }, 5000)) << bin;
    }
    ASSERT_TRUE(s.window->meterIsStale(3));

    test::MessageBoxAnswerer answerer;
    s.setTotals({"110.0", "220.0", "330.0", "440.0"});
    s.tickAt(kDay, QTime(23, 57));
    s.press();
    EXPECT_EQ(s.rows("banchan3"), QStringList{"text:2026-12-22|real:10|real:20|real:0|real:40"});
    EXPECT_EQ(s.rows("cunchu"), QStringList{"text:110.0|text:220.0|text:300.0|text:440.0"});
    EXPECT_EQ(s.rows("yuebao"), QStringList{"text:2026-12-22|real:60|real:70|real:0|real:90"});
    EXPECT_EQ(s.rows("cunchu2"), QStringList{"text:110.0|text:220.0|text:250.0|text:440.0"});
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("提示"));
    // One box that says it all, not the confirmation with the meters' message on top of it.
    EXPECT_EQ(answerer.seen()[0].text,
              QStringLiteral("交班成功：三班 2026-12-22，交班时间 23:57:00，登录账号：未登录。\n"
                             "本班记入：一号秤 10.0 吨，二号秤 20.0 吨，三号秤 0.0 吨，四号秤 40.0 吨。\n"
                             "当日记入：一号秤 60.0 吨，二号秤 70.0 吨，三号秤 0.0 吨，四号秤 90.0 吨。\n\n"
                             "三号秤多次未应答，显示的读数已过时，本次交班按0记入；\n"
                             "其产量留在累计量中，到下次交班时一并记入。"));
    auto* confirmation = s.window->findChild<QMessageBox*>(QStringLiteral("shiftBookedNotice"));
    EXPECT_TRUE(confirmation == nullptr || !confirmation->isVisible());
}
