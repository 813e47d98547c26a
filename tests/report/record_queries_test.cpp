/*
 * Works the query controls of the console window against a small fixed history and checks what the
 * operator sees and what a report would print. A query is given as a user gives it: click an
 * option button, set the date pickers, click Command6. The outcome is then read from the message
 * boxes, the shift and month bindings, the Command9 button and the flags in the window's state.
 * One table of steps runs on a single window, with the riqi indexes and again without them, so the
 * history must give the same answers both times. The last test reads the day and month reports
 * held for printing after later queries and a later booking.
 */
#include "report/record_queries.h"
#include "app/form_zhu.h"
#include "db/binding.h"
#include "db/zero_bookings.h"
#include "support/console_access.h"
#include "support/message_box_answerer.h"
#include "support/station_fixture.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>

using namespace blend;

namespace {

using Flags3 = std::array<core::Flag, 3>;
using Flags2 = std::array<core::Flag, 2>;
constexpr core::Flag T = core::kTrue;
constexpr core::Flag F = core::kFalse;

// A small history: 2004-09-17 has shifts 1 and 3 only, 2004-09-18 two rows of shift 2 (a repeated
// booking) and one of shift 1; February 2004 has days 1, 15 (twice) and 29, with its neighbours
// 31 January and 1 March; 2004-09-20 and April 2004 have nothing.
void fillHistory(test::StationFixture& s) {
    s.sql(QStringLiteral("insert into banchan1 values ('2004-09-16', 9, 9, 9, 9)"));
    s.sql(QStringLiteral("insert into banchan1 values ('2004-09-17', 1.5, 2, 3, 4)"));
    s.sql(QStringLiteral("insert into banchan3 values ('2004-09-17', 31, 32, 33, 34)"));
    s.sql(QStringLiteral("insert into banchan1 values ('2004-09-18', 11, 12, 13, 14)"));
    s.sql(QStringLiteral("insert into banchan2 values ('2004-09-18', 21, 22, 23, 24)"));
    // The second row of shift 2 gives the armed report something to add up: bin 1 becomes 21 + 0.5
    // = 21.5 and bin 4 becomes 24 + 0.5 = 24.5.
    s.sql(QStringLiteral("insert into banchan2 values ('2004-09-18', 0.5, 0.5, 0.5, 0.5)"));
    // Lies one day past the range 16 to 18 queried below, so an upper bound taken too far would
    // show up in the list of shift 2.
    s.sql(QStringLiteral("insert into banchan2 values ('2004-09-19', 5, 5, 5, 5)"));
    // The second 15 February is inserted after the 29th, and the month step expects the rows in
    // just that order: 1, 15, 29, 15. Sorting this list would change what that step has to expect.
    for (const char* riqi : {"2004-01-31", "2004-02-01", "2004-02-15", "2004-02-29", "2004-02-15", "2004-03-01"})
        s.sql(QStringLiteral("insert into yuebao values ('%1', 1, 2, 3, 4)").arg(QString::fromLatin1(riqi)));
}

// Keeps the row order and repeated dates, so comparing the result also checks how many rows a
// binding holds and in which order.
QStringList dates(const db::Binding& b) {
    QStringList out;
    const int riqi = static_cast<int>(b.columns().indexOf(QStringLiteral("riqi")));
    for (int r = 0; r < b.rowCount(); ++r)
        out << b.at(r, riqi).toText();
    return out;
}

// Gives each box as title, bar, text, the form used in Step::messages. Comparing whole lists also
// catches a box too many or one out of order.
QStringList texts(const std::vector<test::MessageBoxAnswerer::Seen>& seen) {
    QStringList out;
    for (const auto& s : seen)
        out << s.title + u'|' + s.text;
    return out;
}

enum class Option { Day, Month, Range };

// What to enter for one query and the state expected after it. An invalid `to` leaves DTPicker2
// alone, and an empty data2Source skips the check of the record source. `month` is compared only
// for a month step that expects no message.
struct Step {
    const char* what;
    Option option;
    QDate from, to;
    QStringList messages;  // "title|text", in order
    bool printEnabled;
    Flags3 dayShiftFound;
    Flags2 reportReady;
    QStringList shift1, shift2, shift3;  // dates listed by Data2, Data5, Data6 afterwards
    QStringList month;                   // dates in Data3 afterwards (month steps)
    QString data2Source;                 // when given, Data2's record source afterwards
};

const QString kInfo = QStringLiteral("提示|");

// One console through a sequence of queries: the flags and grids each step leaves are the start of
// the next.
void runQueryTable(bool withIndex) {
    test::StationFixture s;
    fillHistory(s);
    // The indexes go before the console is started, so its queries run without them from the
    // beginning.
    if (!withIndex) {
        for (const char* t : {"banchan1", "banchan2", "banchan3", "yuebao"})
            s.sql(QStringLiteral("drop index %1_riqi").arg(QString::fromLatin1(t)));
    }
    auto window = s.startedConsole();
    auto& ui = test::consoleUi(*window);
    auto& st = window->state();
    ui.Frame16->setEnabled(true);  // as a login does
    test::MessageBoxAnswerer answerer;

    const QStringList d17 = {QStringLiteral("2004-09-17")};
    const QStringList d18 = {QStringLiteral("2004-09-18")};
    const QStringList none;
    // The order of the steps matters, since expected values carry over. The empty day clears
    // dayShiftFound, and it stays all false through the month steps until the 18th is queried. The
    // second reportReady flag turns true with February and stays so. Range steps keep the flags of
    // the 18th, {T, T, F}, even where the range finds rows of shift 3, and expect printing
    // disabled. A step inserted or moved can therefore change the expectations of those after it.
    const Step steps[] = {
        {"day, shifts 1 and 3 only",
         Option::Day,
         {2004, 9, 17},
         {},
         {kInfo + QStringLiteral("所查询日期没有二班记录")},
         true,
         {T, F, T},
         {T, F},
         d17,
         none,
         d17,
         {},
         QStringLiteral("select * from banchan1 where riqi='2004-09-17'")},
        // The shifts missing are named together in one message.
        {"day, shift 1 only",
         Option::Day,
         {2004, 9, 16},
         {},
         {kInfo + QStringLiteral("所查询日期没有二班、三班记录")},
         true,
         {T, F, F},
         {T, F},
         {QStringLiteral("2004-09-16")},
         none,
         none,
         {},
         {}},
        {"day with nothing keeps the day flag",
         Option::Day,
         {2004, 9, 20},
         {},
         {kInfo + QStringLiteral("所查询日期没有一班、二班、三班记录")},
         false,
         {F, F, F},
         {T, F},
         none,
         none,
         none,
         {},
         {}},
        {"February runs to -31",
         Option::Month,
         {2004, 2, 10},
         {},
         {},
         true,
         {F, F, F},
         {T, T},
         none,
         none,
         none,
         {QStringLiteral("2004-02-01"), QStringLiteral("2004-02-15"), QStringLiteral("2004-02-29"),
          QStringLiteral("2004-02-15")},
         {}},
        {"empty month",
         Option::Month,
         {2004, 4, 5},
         {},
         {kInfo + QStringLiteral("当月没有记录")},
         true,
         {F, F, F},
         {T, T},
         none,
         none,
         none,
         {},
         {}},
        // September has shift rows, but no shift 3 has written a day row yet.
        {"month of shift rows only",
         Option::Month,
         {2004, 9, 5},
         {},
         {kInfo + QStringLiteral("本月还没有日记录（日记录在三班交班时写入）")},
         true,
         {F, F, F},
         {T, T},
         none,
         none,
         none,
         {},
         {}},
        {"two rows of shift 2 on one day",
         Option::Day,
         {2004, 9, 18},
         {},
         {kInfo + QStringLiteral("所查询日期没有三班记录")},
         true,
         {T, T, F},
         {T, T},
         d18,
         {d18[0], d18[0]},
         none,
         {},
         {}},
        {"reversed range changes nothing",
         Option::Range,
         {2004, 9, 19},
         {2004, 9, 17},
         {QStringLiteral("错误|日期上下范围选择错误，请重新输入")},
         false,
         {T, T, F},
         {T, T},
         d18,
         {d18[0], d18[0]},
         none,
         {},
         QStringLiteral("select * from banchan1 where riqi='2004-09-18'")},
        {"same date in both pickers",
         Option::Range,
         {2004, 9, 17},
         {2004, 9, 17},
         {},
         false,
         {T, T, F},
         {T, T},
         d17,
         none,
         d17,
         {},
         QStringLiteral("select * from banchan1 where riqi>='2004-09-17' and riqi<='2004-09-17'")},
        {"range, both ends inclusive",
         Option::Range,
         {2004, 9, 16},
         {2004, 9, 18},
         {},
         false,
         {T, T, F},
         {T, T},
         {QStringLiteral("2004-09-16"), d17[0], d18[0]},
         {d18[0], d18[0]},
         d17,
         {},
         {}},
    };

    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Drops the boxes of earlier steps, so the list compared below holds this step's only.
        answerer.clear();
        // The buttons are not numbered in the order of the enum: Option2 is the day query and
        // Option1 the month query.
        QRadioButton* option = step.option == Option::Day     ? ui.Option2
                               : step.option == Option::Month ? ui.Option1
                                                              : ui.Option3;
        // A click rather than setChecked, so that handlers of the clicked signal run as they do
        // for a user; the enabled states checked next depend on the chosen option.
        option->click();
        EXPECT_TRUE(ui.DTPicker1->isEnabled());
        EXPECT_EQ(ui.DTPicker2->isEnabled(), step.option == Option::Range);
        EXPECT_TRUE(ui.Command6->isEnabled());
        ui.DTPicker1->setDate(step.from);
        if (step.to.isValid())
            ui.DTPicker2->setDate(step.to);
        // No event loop runs between this click and the checks, so the query must have finished,
        // messages and grids included, when click() returns.
        ui.Command6->click();

        EXPECT_EQ(texts(answerer.seen()), step.messages);
        // Holds for the error about a reversed range as well as for the notices.
        for (const auto& seen : answerer.seen())
            EXPECT_FALSE(seen.hasIcon);
        EXPECT_EQ(ui.Command9->isEnabled(), step.printEnabled);
        EXPECT_EQ(st.dayShiftFound, step.dayShiftFound);
        EXPECT_EQ(st.reportReady, step.reportReady);
        EXPECT_EQ(dates(window->shiftRows(core::ShiftCode::First)), step.shift1);
        EXPECT_EQ(dates(window->shiftRows(core::ShiftCode::Second)), step.shift2);
        EXPECT_EQ(dates(window->shiftRows(core::ShiftCode::Third)), step.shift3);
        // The source is written out for February 2004, the one month step without a message;
        // another such step would need its own text. The bound 2004-02-31 is no real date, but in
        // character order 2004-02-29 comes before it and 2004-03-01 after it, so it still ends the
        // month. The space at the end is part of the expected text.
        if (step.option == Option::Month && step.messages.isEmpty()) {
            EXPECT_EQ(dates(window->yuebao()), step.month);
            EXPECT_EQ(window->yuebao().recordSource(),
                      QStringLiteral("select * from yuebao where riqi>='2004-02-01' and riqi<='2004-02-31' "));
        }
        // For the reversed range this is still the query of the 18th, which shows that the refused
        // query did not touch the binding.
        if (!step.data2Source.isEmpty()) {
            EXPECT_EQ(window->shiftRows(core::ShiftCode::First).recordSource(), step.data2Source);
        }
    }

    // Choosing a day or month query again does not re-enable printing; only a query that finds does.
    ui.Option2->click();
    // The table ends on a range query, which left printing disabled.
    EXPECT_FALSE(ui.Command9->isEnabled());
    EXPECT_FALSE(ui.DTPicker2->isEnabled());
    ui.Option1->click();
    EXPECT_FALSE(ui.Command9->isEnabled());
}

}  // namespace

TEST(RecordQueries, QueryTable) {
    runQueryTable(true);
}

// The database builder adds an index on riqi; a file made without it answers the same.
TEST(RecordQueries, QueryTableWithoutIndex) {
    runQueryTable(false);
}

TEST(RecordQueries, StartsWithNothingToQueryOrPrint) {
    test::StationFixture s;
    auto window = s.startedConsole();
    auto& ui = test::consoleUi(*window);
    EXPECT_FALSE(ui.Frame16->isEnabled());
    EXPECT_FALSE(ui.Command6->isEnabled());
    EXPECT_FALSE(ui.Command9->isEnabled());
    EXPECT_FALSE(ui.DTPicker1->isEnabled());
    EXPECT_FALSE(ui.DTPicker2->isEnabled());
    // The date comes from the fixture's clock, so the result does not depend on the day the test
    // is run.
    EXPECT_EQ(ui.DTPicker1->date(), s.clock.now().date());
    EXPECT_EQ(ui.DTPicker1->displayFormat(), QStringLiteral("yyyy-MM-dd"));
    EXPECT_TRUE(ui.DTPicker1->calendarPopup());
}

// What printing will use is what the arming query found: the sum of a shift's rows, one month line
// per date, and nothing that a later empty query or a booking changes.
TEST(RecordQueries, ArmedReportsKeepWhatTheArmingQueryFound) {
    test::StationFixture s;
    fillHistory(s);
    auto window = s.startedConsole();
    auto& ui = test::consoleUi(*window);
    ui.Frame16->setEnabled(true);
    test::MessageBoxAnswerer answerer;
    const auto& queries = window->recordQueries();
    // Bins booked 0: bin 1 of shift 2 on the 18th, one of shift 3 that day (which has no row of it
    // at the query), and bin 4 of the day row of 15 February.
    auto& database = *window->yuebao().database();
    // The bookings are recorded before the queries, so the arming queries can find them. An empty
    // text leaves its bin unmarked in the reports below.
    const QDateTime at(QDate(2004, 9, 18), QTime(15, 57));
    db::recordZeroBookings(database, QStringLiteral("2004-09-18"), db::BookedRow::Second, {"stale", "", "", ""}, at);
    db::recordZeroBookings(database, QStringLiteral("2004-09-18"), db::BookedRow::Third, {"", "went_back", "", ""}, at);
    db::recordZeroBookings(database, QStringLiteral("2004-02-15"), db::BookedRow::Day, {"", "", "", "above_limit"}, at);

    ui.Option2->click();
    ui.DTPicker1->setDate({2004, 9, 18});
    ui.Command6->click();
    ui.DTPicker1->setDate({2004, 9, 20});
    ui.Command6->click();  // finds nothing: the armed day stays
    s.sql(QStringLiteral("insert into banchan3 values ('2004-09-18', 7, 7, 7, 7)"));  // booked after the query

    // Stops the test here if no day is armed, before the report is dereferenced.
    ASSERT_TRUE(queries.armedDayReport());
    const auto& day = *queries.armedDayReport();
    EXPECT_EQ(day.date, QDate(2004, 9, 18));
    // Shift 3 stays not found although its row for the 18th is in the table by now: the report is
    // not read again after the query.
    EXPECT_EQ(day.shiftFound, (std::array<bool, 3>{true, true, false}));
    EXPECT_EQ(day.bins[0][0], db::Value::real(11));
    EXPECT_DOUBLE_EQ(day.bins[1][0].toNumber(), 21.5);
    EXPECT_DOUBLE_EQ(day.bins[1][3].toNumber(), 24.5);
    // A shift without rows holds an integer 0 here, while shift 1 above holds a real 11.
    EXPECT_EQ(day.bins[2][0], db::Value::integer(0));
    using Marks = std::array<db::ZeroKind, 4>;
    constexpr auto none = db::ZeroKind::None;
    // "stale" is reported as NotRead. The mark booked for shift 3 does not appear, because the
    // query found no row of that shift.
    EXPECT_EQ(day.zeroBooked, (std::array<Marks, 3>{Marks{}, Marks{db::ZeroKind::NotRead, none, none, none}, Marks{}}));
    EXPECT_EQ(report::dayTitle(day.date), QStringLiteral("2004年09月18日"));

    ui.Option1->click();
    // Any day of the month will do: the 29th arms the same February that the table queries with
    // the 10th.
    ui.DTPicker1->setDate({2004, 2, 29});
    ui.Command6->click();
    ui.DTPicker1->setDate({2004, 4, 1});
    ui.Command6->click();
    ASSERT_TRUE(queries.armedMonthReport());
    const auto& month = *queries.armedMonthReport();
    EXPECT_EQ(report::monthTitle(month.date), QStringLiteral("2004年02月"));
    // February has four rows on three dates; the two of the 15th share one line, and the lines run
    // in date order.
    ASSERT_EQ(month.lines.size(), 3u);
    EXPECT_EQ(month.lines[0].riqi, QStringLiteral("2004-02-01"));
    EXPECT_EQ(month.lines[1].riqi, QStringLiteral("2004-02-15"));
    // Bin 4 is 4 in both rows of the 15th, so 4 + 4 = 8.
    EXPECT_DOUBLE_EQ(month.lines[1].bins[3].toNumber(), 8.0);
    EXPECT_EQ(month.lines[0].zeroBooked, Marks{});
    // The merged line carries the mark booked for its date, and "above_limit" is reported as
    // SetAside.
    EXPECT_EQ(month.lines[1].zeroBooked, (Marks{none, none, none, db::ZeroKind::SetAside}));
    EXPECT_EQ(month.lines[2].riqi, QStringLiteral("2004-02-29"));
}
