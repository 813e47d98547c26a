// Printing the day and month reports through the report helper, a real LibreOffice and a private
// cupsd whose default queue keeps every job. These tests need LibreOffice Calc, cupsd and
// pdftotext (scripts/install-deps); without them they fail, saying what is missing.
#include "support/report_printing.h"
#include "app/form_zhu.h"
#include "report/record_queries.h"
#include "report/report_session.h"
#include "shift/shift_accounting.h"
#include "support/console_access.h"
#include "support/event_log.h"
#include "support/message_box_answerer.h"
#include "support/pty_pair.h"
#include "support/qt_print.h"
#include "support/shift_station.h"
#include "support/station_fixture.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTimer>
#include <csignal>
#include <memory>

using namespace blend;

namespace {

constexpr core::Flag T = core::kTrue;
constexpr core::Flag F = core::kFalse;

struct Printing : ::testing::Test {
    test::StationFixture s;
    std::unique_ptr<test::PrivateCups> cups;
    std::unique_ptr<app::FormZhu> window;
    std::unique_ptr<test::MessageBoxAnswerer> answerer;

    void SetUp() override {
        ASSERT_TRUE(QFileInfo(QStringLiteral(BLEND_REPORT_HELPER)).isExecutable())
            << "the report helper " BLEND_REPORT_HELPER
               " was not built: LibreOffice, its SDK or the CUPS headers "
               "are missing (run scripts/install-deps)";
        ASSERT_TRUE(QFile::exists(QStringLiteral(BLEND_BOOK_XLS)))
            << BLEND_BOOK_XLS " was not built: LibreOffice Calc is missing (run scripts/install-deps)";
        try {
            cups = std::make_unique<test::PrivateCups>();
        } catch (const std::exception& e) {
            FAIL() << "no private cupsd for the printing tests: " << e.what();
        }
        ASSERT_TRUE(QFile::copy(QStringLiteral(BLEND_BOOK_XLS), book()));
        QFile::setPermissions(book(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        s.sql(QStringLiteral("insert into banchan1 values ('2004-09-17', 1.5, 2, 3, 4)"));
        s.sql(QStringLiteral("insert into banchan3 values ('2004-09-17', 31, 32, 33, 34.25)"));
        s.sql(QStringLiteral("insert into banchan1 values ('2004-09-18', 11, 12, 13, 14)"));
        s.sql(QStringLiteral("insert into banchan2 values ('2004-09-18', 21, 22, 23, 24)"));
        s.sql(QStringLiteral("insert into banchan2 values ('2004-09-18', 0.5, 0.5, 0.5, 0.5)"));
        s.sql(QStringLiteral("insert into banchan3 values ('2004-09-18', 1, 1, 1, 1)"));
        for (const char* riqi : {"2004-01-31", "2004-02-01", "2004-02-15", "2004-02-29", "2004-02-15", "2004-03-01"})
            s.sql(QStringLiteral("insert into yuebao values ('%1', 10, 20, 30, 40)").arg(QString::fromLatin1(riqi)));
        window = s.startedConsole();
        window->recordQueries().setReportHelper(QStringLiteral(BLEND_REPORT_HELPER));
        test::consoleUi(*window).Frame16->setEnabled(true);  // as a login does
        answerer = std::make_unique<test::MessageBoxAnswerer>();
    }

    void TearDown() override {
        answerer.reset();
        window.reset();  // ends the helper and its office before cupsd goes
        cups.reset();
    }

    QString book() const { return s.folder.path() + QStringLiteral("/BOOK.xls"); }
    Ui::form_zhu& ui() { return test::consoleUi(*window); }
    core::StationState& state() { return window->state(); }

    void query(QRadioButton* option, QDate date) {
        option->click();
        ui().DTPicker1->setDate(date);
        ui().Command6->click();
    }
    void dayQuery(QDate date) { query(ui().Option2, date); }
    void monthQuery(QDate date) { query(ui().Option1, date); }

    // Presses 打印 and returns the messages shown meanwhile ("title|text").
    QStringList press() {
        answerer->clear();
        EXPECT_TRUE(ui().Command9->isEnabled());
        ui().Command9->click();
        QStringList seen;
        for (const auto& m : answerer->seen())
            seen << m.title + u'|' + m.text;
        return seen;
    }

    // The one message of a press after which every report it printed counts as printed.
    static void expectPrinted(const QStringList& seen, int reports = 1) {
        ASSERT_EQ(seen.size(), 1);
        EXPECT_TRUE(seen[0].startsWith(QStringLiteral("打印|"))) << seen[0].toStdString();
        EXPECT_EQ(seen[0].count(QStringLiteral("已打印：打印任务 ")), reports) << seen[0].toStdString();
    }

    // The text of every job printed so far, in job order, once n of them are there.
    QStringList jobs(int n) {
        QStringList texts;
        for (const QString& doc : cups->waitForJobs(n))
            texts << test::pdfText(doc);
        return texts;
    }
};

// False once the process is gone or only waits to be reaped.
bool processLives(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

QStringList row(const QString& text, const char* label) {
    return test::reportLine(text, QString::fromUtf8(label));
}
QStringList cells(const QList<QStringList>& sheet, int r, int firstColumn, int lastColumn) {
    QStringList out;
    const QStringList line = r - 1 < sheet.size() ? sheet[r - 1] : QStringList();
    for (int c = firstColumn; c <= lastColumn; ++c)
        out << (c - 1 < line.size() ? line[c - 1] : QString());
    return out;
}

// The line of the day report's share block (under its 配 比 heading) that starts with label.
QStringList shareRow(const QString& text, const char* label) {
    static const QRegularExpression heading(QStringLiteral("^\\s*配\\s*比\\s"), QRegularExpression::MultilineOption);
    const qsizetype at = text.indexOf(heading);
    return at < 0 ? QStringList() : test::reportLine(text.mid(at), QString::fromUtf8(label));
}

// A share cell as read back from the workbook, which gives the full fraction ("33.3333333333333%"),
// in the report's one decimal; a blank stays blank and anything else (an error) as it is.
QString shownShare(const QString& cell) {
    bool number = false;
    const double v = QString(cell).remove(u'%').toDouble(&number);
    return cell.endsWith(u'%') && number ? QString::number(v, 'f', 1) + u'%' : cell;
}

}  // namespace

// A day report with shift 2 missing, then a day with a repeated booking and a month at one press:
// each sheet printed alone, the values of the arming queries, the workbook blank again afterwards.
TEST_F(Printing, DayAndMonthReports) {
    test::EventLog announced(window->events());
    dayQuery({2004, 9, 17});
    ASSERT_EQ(state().dayShiftFound, (std::array<core::Flag, 3>{T, F, T}));
    const QStringList firstPress = press();
    expectPrinted(firstPress);
    EXPECT_EQ(announced.lines(), QStringList{"reportPrinted day 2004-09-17"});
    ASSERT_EQ(announced.jobs().size(), 1);
    EXPECT_TRUE(firstPress.value(0).contains(announced.jobs()[0])) << announced.jobs()[0].toStdString();
    EXPECT_FALSE(ui().Command9->isEnabled());
    EXPECT_EQ(state().reportReady, (std::array<core::Flag, 2>{F, F}));

    QStringList printed = jobs(1);
    ASSERT_EQ(printed.size(), 1);
    const QString& day = printed[0];
    EXPECT_TRUE(QString(day).remove(u' ').contains(QStringLiteral("配煤日报表"))) << day.toStdString();
    EXPECT_TRUE(day.contains(QStringLiteral("2004年09月17日")));
    EXPECT_FALSE(QString(day).remove(u' ').contains(QStringLiteral("月报表")));  // the one sheet only
    EXPECT_EQ(day.count(u'\f'), 1);                                              // on one page
    // Shift 2 was not booked: a dash, not a 0.0 that reads as measured.
    EXPECT_EQ(row(day, "一号仓"), (QStringList{"一号仓", "一号秤", "1.5", "—", "31.0", "32.5"}));
    EXPECT_EQ(row(day, "四号仓"), (QStringList{"四号仓", "四号秤", "4.0", "—", "34.3", "38.3"}));
    EXPECT_EQ(row(day, "班合计"), (QStringList{"班合计", "10.5", "130.3", "140.8"}));
    EXPECT_FALSE(day.contains(QStringLiteral("※"))) << day.toStdString();
    const QString copy = s.folder.path() + QStringLiteral("/reports/day-2004-09-17.pdf");
    EXPECT_EQ(row(test::pdfText(copy), "一号仓"), row(day, "一号仓"));

    // Armed by a day query and a month query; an empty day query in between (it disables 打印 but
    // keeps the day armed), a later booking and a changed picker change nothing on paper.
    dayQuery({2004, 9, 18});
    dayQuery({2004, 9, 20});
    EXPECT_FALSE(ui().Command9->isEnabled());
    monthQuery({2004, 2, 10});
    answerer->clear();
    s.sql(QStringLiteral("insert into banchan3 values ('2004-09-18', 500, 500, 500, 500)"));
    ui().DTPicker1->setDate({2005, 5, 5});
    ASSERT_EQ(state().reportReady, (std::array<core::Flag, 2>{T, T}));

    QStringList modal;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* w = QApplication::activeModalWidget())
            modal << QString::fromLatin1(w->metaObject()->className());
    });
    watch.start(20);
    expectPrinted(press(), 2);
    watch.stop();
    EXPECT_EQ(announced.lines(), (QStringList{"reportPrinted day 2004-09-17", "reportPrinted day 2004-09-18",
                                              "reportPrinted month 2004-02-10"}));
    EXPECT_TRUE(modal.contains(QStringLiteral("QProgressDialog")));
    EXPECT_FALSE(ui().Command9->isEnabled());
    EXPECT_EQ(state().reportReady, (std::array<core::Flag, 2>{F, F}));

    printed = jobs(3);
    ASSERT_EQ(printed.size(), 3);
    const QString& day18 = printed[1];
    const QString& month = printed[2];
    EXPECT_TRUE(day18.contains(QStringLiteral("2004年09月18日"))) << day18.toStdString();
    EXPECT_EQ(row(day18, "一号仓"), (QStringList{"一号仓", "一号秤", "11.0", "21.5", "1.0", "33.5"}));
    EXPECT_TRUE(QString(month).remove(u' ').contains(QStringLiteral("配煤月报表"))) << month.toStdString();
    EXPECT_TRUE(month.contains(QStringLiteral("2004年02月")));
    EXPECT_FALSE(QString(month).remove(u' ').contains(QStringLiteral("日报表")));
    EXPECT_EQ(month.count(u'\f'), 1);
    EXPECT_EQ(row(month, "2004-02-01"), (QStringList{"2004-02-01", "10.0", "20.0", "30.0", "40.0", "100.0"}));
    EXPECT_EQ(row(month, "2004-02-15"), (QStringList{"2004-02-15", "20.0", "40.0", "60.0", "80.0", "200.0"}));
    EXPECT_EQ(row(month, "2004-02-29").value(1), QStringLiteral("10.0"));
    EXPECT_EQ(row(month, "月配比"), (QStringList{"月配比", "10.0%", "20.0%", "30.0%", "40.0%"}));
    EXPECT_TRUE(row(month, "2004-03-01").isEmpty());
    EXPECT_TRUE(row(month, "2004-01-31").isEmpty());
    EXPECT_TRUE(QFile::exists(s.folder.path() + QStringLiteral("/reports/month-2004-02.pdf")));

    // BOOK.xls on disk: the written cells blank, the last day title kept.
    const auto sheets = test::readWorkbook(book());
    ASSERT_TRUE(sheets.contains(QStringLiteral("sheet1")) && sheets.contains(QStringLiteral("sheet2")));
    const auto& daySheet = sheets[QStringLiteral("sheet2")];
    const auto& monthSheet = sheets[QStringLiteral("sheet1")];
    EXPECT_EQ(cells(daySheet, 2, 1, 1), QStringList{QStringLiteral("2004年09月18日")});
    for (int r = 5; r <= 8; ++r)
        EXPECT_EQ(cells(daySheet, r, 3, 5), (QStringList{"", "", ""})) << "row " << r;
    EXPECT_EQ(cells(daySheet, 5, 1, 2), (QStringList{"一号仓", "一号秤"}));  // the workbook's own labels
    EXPECT_EQ(cells(monthSheet, 2, 1, 1), QStringList{QString()});
    for (int r = 4; r <= 34; ++r)
        EXPECT_EQ(cells(monthSheet, r, 1, 5), (QStringList{"", "", "", "", ""})) << "row " << r;
    EXPECT_EQ(cells(monthSheet, 36, 1, 6), (QStringList{"月配比", "", "", "", "", ""}));
}

// The day report shows each bin's share of each shift's tonnes and of the day's, computed by the
// workbook beside the cells the station writes; a shift of 0 t shows no shares rather than an error.
TEST_F(Printing, DayReportShowsEachBinsShare) {
    s.sql(QStringLiteral("insert into banchan1 values ('2004-10-08', 10, 20, 30, 40)"));
    s.sql(QStringLiteral("insert into banchan2 values ('2004-10-08', 0, 0, 0, 0)"));
    s.sql(QStringLiteral("insert into banchan3 values ('2004-10-08', 20, 10, 0, 30)"));
    dayQuery({2004, 10, 8});
    expectPrinted(press());
    const QString day = jobs(1).value(0);
    EXPECT_EQ(day.count(u'\f'), 1) << day.toStdString();
    EXPECT_EQ(row(day, "一号仓"), (QStringList{"一号仓", "一号秤", "10.0", "0.0", "20.0", "30.0"}));
    EXPECT_EQ(row(day, "班合计"), (QStringList{"班合计", "100.0", "0.0", "60.0", "160.0"}));
    // Shift 2 had no tonnes: each line has the shares of shifts 1 and 3 and of the day only.
    EXPECT_EQ(shareRow(day, "一号仓"), (QStringList{"一号仓", "10.0%", "33.3%", "18.8%"})) << day.toStdString();
    EXPECT_EQ(shareRow(day, "二号仓"), (QStringList{"二号仓", "20.0%", "16.7%", "18.8%"}));
    EXPECT_EQ(shareRow(day, "三号仓"), (QStringList{"三号仓", "30.0%", "0.0%", "18.8%"}));
    EXPECT_EQ(shareRow(day, "四号仓"), (QStringList{"四号仓", "40.0%", "50.0%", "43.8%"}));
    EXPECT_FALSE(day.contains(u'#') || day.contains(QStringLiteral("Err"))) << day.toStdString();

    // Saved blank, the shares are blank too.
    const auto blank = test::readWorkbook(book())[QStringLiteral("sheet2")];
    for (int r = 12; r <= 15; ++r)
        EXPECT_EQ(cells(blank, r, 3, 6), (QStringList{"", "", "", ""})) << "row " << r;

    // By address: the cells as the station writes them (C5:E8, a row per bin), saved filled through
    // the same helper, read back. Shares are C12:F15 beside labels A12:A15.
    auto* session = window->recordQueries().session();
    ASSERT_NE(session, nullptr);
    const struct {
        const char* what;
        QStringList written;  // C5:E8 row by row, as range fields
        QList<QStringList> shares;
    } cases[] = {
        {"a shift of 0 t",
         {"n", "10", "n", "0", "n", "20", "n", "20", "n", "0", "n", "10",
          "n", "30", "n", "0", "n", "0",  "n", "40", "n", "0", "n", "30"},
         {{"10.0%", "", "33.3%", "18.8%"},
          {"20.0%", "", "16.7%", "18.8%"},
          {"30.0%", "", "0.0%", "18.8%"},
          {"40.0%", "", "50.0%", "43.8%"}}},
        // A text and a blank count as no tonnes of their own; shift 3 has nothing at all.
        {"a text and a blank",
         {"n", "10", "n", "5", "s", "", "s", "n/a", "n", "5", "s", "",
          "s", "",   "n", "5", "s", "", "n", "30",  "n", "5", "s", ""},
         {{"25.0%", "25.0%", "", "25.0%"},
          {"", "25.0%", "", "8.3%"},
          {"", "25.0%", "", "8.3%"},
          {"75.0%", "25.0%", "", "58.3%"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QList<QStringList> requests = {
            {QStringLiteral("start")},
            {QStringLiteral("open"), book()},
            {QStringLiteral("sheet"), QStringLiteral("sheet2")},
            QStringList{"range", "sheet2", "5", "3", "4", "3"} + c.written,
            {QStringLiteral("store")},
            {QStringLiteral("close")},
        };
        for (const QStringList& request : requests) {
            const auto reply = session->call(request, 60000);
            ASSERT_TRUE(reply.ok) << request.value(0).toStdString() << ": " << reply.detail.toStdString();
        }
        const auto sheet = test::readWorkbook(book())[QStringLiteral("sheet2")];
        EXPECT_EQ(cells(sheet, 5, 1, 5), (QStringList{"一号仓", "一号秤", c.written[1], c.written[3], c.written[5]}));
        EXPECT_EQ(cells(sheet, 11, 1, 6), (QStringList{"配  比", "", "一  班", "二  班", "三  班", "全  天"}));
        const QStringList bins{"一号仓", "二号仓", "三号仓", "四号仓"};
        for (int bin = 0; bin < 4; ++bin) {
            const QStringList line = cells(sheet, 12 + bin, 1, 6);
            EXPECT_EQ(line.value(0), bins[bin]);
            QStringList shown;
            for (int column = 2; column < 6; ++column)
                shown << shownShare(line.value(column));
            EXPECT_EQ(shown, c.shares[bin]) << "bin " << bin + 1;
        }
    }
}

// Each print of a report keeps a PDF copy of its own beside the earlier ones, the very document the
// printer got, and the message names the report, the printer and the copy.
TEST_F(Printing, EachPrintKeepsItsOwnPdfCopy) {
    const QString reports = s.folder.path() + QStringLiteral("/reports/");
    const struct {
        bool month;
        const char* copy;
    } prints[] = {
        {false, "day-2004-09-17.pdf"},
        {false, "day-2004-09-17-2.pdf"},
        {true, "month-2004-02.pdf"},
        {false, "day-2004-09-17-3.pdf"},
    };
    QHash<QString, QByteArray> kept;  // every copy so far, as it was when made
    int n = 0;
    for (const auto& p : prints) {
        SCOPED_TRACE(p.copy);
        if (p.month)
            monthQuery({2004, 2, 10});
        else
            dayQuery({2004, 9, 17});
        const QStringList seen = press();
        expectPrinted(seen);
        const QString copy = reports + QString::fromLatin1(p.copy);
        EXPECT_TRUE(seen.value(0).startsWith(p.month ? QStringLiteral("打印|月报表已打印：")
                                                     : QStringLiteral("打印|日报表已打印：")))
            << seen.value(0).toStdString();
        EXPECT_TRUE(seen.value(0).contains(QStringLiteral("在打印机 capture 上"))) << seen.value(0).toStdString();
        EXPECT_TRUE(seen.value(0).contains(QStringLiteral("\nPDF 副本：") + copy)) << seen.value(0).toStdString();

        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        kept.insert(copy, file.readAll());
        ++n;
        QFile printed(cups->waitForJobs(n).value(n - 1));
        ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
        EXPECT_EQ(printed.readAll(), kept[copy]);
        for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
            QFile earlier(it.key());
            EXPECT_TRUE(earlier.open(QIODevice::ReadOnly) && earlier.readAll() == it.value()) << it.key().toStdString();
        }
    }
    const QStringList files = QDir(reports).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files,
              (QStringList{"day-2004-09-17-2.pdf", "day-2004-09-17-3.pdf", "day-2004-09-17.pdf", "month-2004-02.pdf"}));
}

// A month of 31 dates fills its block to the last row (A4:E34) in one write; a text among the
// numbers stays a text, a missing value stays blank, and the whole block is blank again afterwards.
TEST_F(Printing, FullMonthWithATextAndAMissingValue) {
    // 2004-01-31 is in the fixture already, so it comes first and 2004-01-30 takes the last row.
    for (int day = 1; day <= 30; ++day) {
        const QString yihao = day == 5 ? QStringLiteral("'n/a'") : QString::number(day);
        const QString erhao = day == 6 ? QStringLiteral("null") : QStringLiteral("1");
        s.sql(QStringLiteral("insert into yuebao values ('2004-01-%1', %2, %3, 2, 3)")
                  .arg(day, 2, 10, QLatin1Char('0'))
                  .arg(yihao, erhao));
    }
    monthQuery({2004, 1, 10});
    expectPrinted(press());

    const QString month = jobs(1).value(0);
    EXPECT_TRUE(month.contains(QStringLiteral("2004年01月"))) << month.toStdString();
    EXPECT_EQ(month.count(u'\f'), 1);
    for (int day = 1; day <= 31; ++day)
        EXPECT_FALSE(row(month, qPrintable(QStringLiteral("2004-01-%1").arg(day, 2, 10, QLatin1Char('0')))).isEmpty())
            << "day " << day;
    EXPECT_EQ(row(month, "2004-01-31"), (QStringList{"2004-01-31", "10.0", "20.0", "30.0", "40.0", "100.0"}));
    EXPECT_EQ(row(month, "2004-01-30"), (QStringList{"2004-01-30", "30.0", "1.0", "2.0", "3.0", "36.0"}));
    EXPECT_EQ(row(month, "2004-01-05"), (QStringList{"2004-01-05", "n/a", "1.0", "2.0", "3.0", "6.0"}));
    EXPECT_EQ(row(month, "2004-01-06"), (QStringList{"2004-01-06", "6.0", "2.0", "3.0", "11.0"}));

    const auto monthSheet = test::readWorkbook(book())[QStringLiteral("sheet1")];
    EXPECT_EQ(cells(monthSheet, 2, 1, 1), QStringList{QString()});
    for (int r = 4; r <= 34; ++r)
        EXPECT_EQ(cells(monthSheet, r, 1, 6), (QStringList{"", "", "", "", "", ""})) << "row " << r;
}

// Each failure names what failed, prints nothing and keeps the report armed; mended, the same
// press prints it. A failed print still leaves the workbook blank.
TEST_F(Printing, FailuresKeepTheReportArmed) {
    test::EventLog announced(window->events());
    dayQuery({2004, 9, 17});
    const QString missing = s.folder.path() + QStringLiteral("/BOOK.xls.away");
    struct Case {
        const char* what;
        std::function<void()> breakIt, mendIt;
        QString expected;
    };
    const Case cases[] = {
        {"BOOK.xls missing", [&] { QFile::rename(book(), missing); }, [&] { QFile::rename(missing, book()); },
         QStringLiteral("找不到报表文件 %1").arg(book())},
        {"BOOK.xls a folder",
         [&] {
             QFile::rename(book(), missing);
             QDir().mkdir(book());
         },
         [&] {
             QDir().rmdir(book());
             QFile::rename(missing, book());
         },
         QStringLiteral("无法打开报表文件 %1").arg(book())},
        {"a workbook without the sheets",
         [&] {
             QFile::rename(book(), missing);
             QFile f(book());
             f.open(QIODevice::WriteOnly);
             f.write("riqi,yihao\n2004-09-17,1\n");
         },
         [&] {
             QFile::remove(book());
             QFile::rename(missing, book());
         },
         QStringLiteral("中没有工作表“sheet1”")},
        {"no default printer", [&] { cups->removeQueue(); }, [&] { cups->addQueue(); },
         QStringLiteral("没有设置默认打印机")},
        {"the printer refuses jobs", [&] { cups->tool(QStringLiteral("cupsreject"), {QStringLiteral("capture")}); },
         [&] { cups->tool(QStringLiteral("cupsaccept"), {QStringLiteral("capture")}); },
         QStringLiteral("打印机 capture 拒绝接受打印任务，报表没有送出。\n请在 CUPS 管理页面 "
                        "http://localhost:631/printers/capture 让它重新接受任务，或执行 cupsaccept capture。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.breakIt();
        const QStringList seen = press();
        c.mendIt();
        ASSERT_EQ(seen.size(), 1);
        EXPECT_TRUE(seen[0].startsWith(QStringLiteral("打印失败|日报表没有打印：")));
        EXPECT_TRUE(seen[0].contains(c.expected)) << seen[0].toStdString();
        EXPECT_TRUE(ui().Command9->isEnabled());
        EXPECT_EQ(state().reportReady, (std::array<core::Flag, 2>{T, F}));
        EXPECT_TRUE(cups->jobDocuments().isEmpty());
        EXPECT_EQ(announced.lines(), QStringList{});
    }

    // The refused print had filled the sheet: it was blanked and saved again.
    const auto afterRefusal = test::readWorkbook(book());
    for (int r = 5; r <= 8; ++r)
        EXPECT_EQ(cells(afterRefusal[QStringLiteral("sheet2")], r, 3, 5), (QStringList{"", "", ""})) << "row " << r;

    expectPrinted(press());
    EXPECT_EQ(announced.lines(), QStringList{"reportPrinted day 2004-09-17"});
    EXPECT_TRUE(jobs(1).value(0).contains(QStringLiteral("2004年09月17日")));
    EXPECT_EQ(state().reportReady, (std::array<core::Flag, 2>{F, F}));
}

// Neither a missing office nor a missing helper takes the console down; the report stays armed.
TEST_F(Printing, NoOfficeOrNoHelper) {
    monthQuery({2004, 2, 1});
    const struct {
        const char* what;
        QString program;
        QStringList arguments;
        QString expected;
    } cases[] = {
        {"no LibreOffice",
         QStringLiteral(BLEND_REPORT_HELPER),
         {QStringLiteral("--office"), QStringLiteral("/nonexistent/soffice")},
         QStringLiteral("无法启动表格程序 LibreOffice")},
        {"no helper", s.folder.path() + QStringLiteral("/blendstation-report"), {}, QStringLiteral("无法启动报表程序")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window->recordQueries().setReportHelper(c.program, c.arguments);
        const QStringList seen = press();
        ASSERT_EQ(seen.size(), 1);
        EXPECT_TRUE(seen[0].startsWith(QStringLiteral("打印失败|月报表没有打印：")));
        EXPECT_TRUE(seen[0].contains(c.expected)) << seen[0].toStdString();
        EXPECT_EQ(state().reportReady, (std::array<core::Flag, 2>{F, T}));
        EXPECT_TRUE(ui().Command9->isEnabled());
    }
}

// The office killed between presses: the next press starts a new one. The helper killed in the
// middle of a print: the press names it, keeps the report armed, and the next press starts a new
// helper. The meter poll and the clock run on throughout.
TEST_F(Printing, SurvivesTheOfficeAndHelperDying) {
    auto* poll = window->findChild<QTimer*>(QStringLiteral("Timer2"));
    ASSERT_NE(poll, nullptr);
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> ticks;
    QObject::connect(poll, &QTimer::timeout, [&] { ticks.push_back(clock.elapsed()); });

    dayQuery({2004, 9, 17});
    ticks.clear();
    const qint64 begin = clock.elapsed();
    expectPrinted(press());  // the first press starts the office
    const qint64 end = clock.elapsed();
    // Timer2 polls every 500 ms; a loop blocked by the print would leave a gap as long as the print.
    qint64 worst = 0, last = begin;
    for (qint64 t : ticks) {
        worst = std::max(worst, t - last);
        last = t;
    }
    worst = std::max(worst, end - last);
    EXPECT_LT(worst, 1500) << "meter poll stalled during a " << (end - begin) << " ms print";

    auto* session = window->recordQueries().session();
    ASSERT_NE(session, nullptr);
    const auto reply = session->call({QStringLiteral("start")}, 60000);
    ASSERT_TRUE(reply.ok) << reply.detail.toStdString();
    const pid_t office = static_cast<pid_t>(reply.detail.toLongLong());
    ASSERT_EQ(::kill(-office, SIGKILL), 0);
    ASSERT_TRUE(test::processEventsUntil([&] { return !processLives(office); }, 10000));
    dayQuery({2004, 9, 18});
    expectPrinted(press());
    EXPECT_TRUE(jobs(2).value(1).contains(QStringLiteral("2004年09月18日")));

    const pid_t helper = static_cast<pid_t>(session->helperPid());
    const pid_t office2 = static_cast<pid_t>(session->call({QStringLiteral("start")}, 60000).detail.toLongLong());
    QTimer killer;
    QObject::connect(&killer, &QTimer::timeout, [&] {
        if (qobject_cast<QProgressDialog*>(QApplication::activeModalWidget())) {
            ::kill(helper, SIGKILL);
            killer.stop();
        }
    });
    killer.start(5);
    dayQuery({2004, 9, 17});
    const QStringList seen = press();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen[0].contains(QStringLiteral("报表程序意外退出"))) << seen[0].toStdString();
    EXPECT_EQ(state().reportReady, (std::array<core::Flag, 2>{T, F}));
    EXPECT_TRUE(ui().Command9->isEnabled());
    // The helper's office went with it.
    EXPECT_TRUE(test::processEventsUntil([&] { return !processLives(office2); }, 10000));

    expectPrinted(press());
    EXPECT_NE(session->helperPid(), helper);
    EXPECT_EQ(jobs(3).size(), 3);
}

// A report that reaches a queue which holds it is not told as printed: the message says why it
// waits and how to release it, the report stays armed, and a press while it waits prints no second
// copy. Released, it comes out; the next press finds that job done and disarms the report.
TEST_F(Printing, HeldReportsWaitForTheirRelease) {
    struct Case {
        const char* what;
        std::function<void()> hold;
        std::function<void(int job)> release;
        std::function<QString(int job)> says;
    };
    const Case cases[] = {
        {"queue stopped", [&] { cups->tool(QStringLiteral("cupsdisable"), {QStringLiteral("capture")}); },
         [&](int) { cups->tool(QStringLiteral("cupsenable"), {QStringLiteral("capture")}); },
         [](int) {
             return QStringLiteral(
                 "但打印机已停用（paused; Paused），打印机恢复后才会打印出来。\n请排除打印机的故障，"
                 "然后在 CUPS 管理页面 http://localhost:631/printers/capture 恢复打印机（Resume "
                 "Printer），或执行 cupsenable capture。");
         }},
        {"job held",
         [&] {
             cups->tool(QStringLiteral("lpadmin"),
                        {QStringLiteral("-p"), QStringLiteral("capture"), QStringLiteral("-o"),
                         QStringLiteral("job-hold-until-default=indefinite")});
         },
         [&](int job) {
             cups->tool(QStringLiteral("lpadmin"),
                        {QStringLiteral("-p"), QStringLiteral("capture"), QStringLiteral("-o"),
                         QStringLiteral("job-hold-until-default=no-hold")});
             cups->tool(QStringLiteral("lp"),
                        {QStringLiteral("-i"), QString::number(job), QStringLiteral("-H"), QStringLiteral("resume")});
         },
         [](int job) {
             return QStringLiteral(
                        "被挂起（job-hold-until-specified），放行后才会打印出来。\n请在 CUPS 管理页面 "
                        "http://localhost:631/jobs/ 放行该任务（Release Job），或执行 lp -i %1 -H resume。")
                 .arg(job);
         }},
    };
    static const QRegularExpression title(QStringLiteral("^配煤日报表 2004-09-17 \\([A-Z2-9]{6}\\)\\.xls$"));
    int count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dayQuery({2004, 9, 17});
        c.hold();
        QStringList seen = press();
        ASSERT_EQ(cups->jobs().size(), ++count);
        const auto job = cups->jobs().constLast();
        EXPECT_TRUE(title.match(job.name).hasMatch()) << job.name.toStdString();
        const QString ref = QStringLiteral("打印任务 capture-%1“%2”").arg(job.id).arg(job.name);
        ASSERT_EQ(seen.size(), 1);
        EXPECT_TRUE(seen[0].startsWith(QStringLiteral("等待打印|日报表还没有打印出来：") + ref))
            << seen[0].toStdString();
        EXPECT_TRUE(seen[0].contains(c.says(job.id))) << seen[0].toStdString();
        EXPECT_TRUE(seen[0].endsWith(QStringLiteral("之后再按“打  印”只核对这个任务，不会再打印一份。")));
        EXPECT_FALSE(seen[0].contains(QStringLiteral("已打印")));
        EXPECT_EQ(state().reportReady, (std::array<core::Flag, 2>{T, F}));
        EXPECT_TRUE(ui().Command9->isEnabled());

        // Still waiting: told again, nothing sent again.
        seen = press();
        ASSERT_EQ(seen.size(), 1);
        EXPECT_TRUE(seen[0].startsWith(
            QStringLiteral("等待打印|日报表还没有打印出来：上次按“打  印”时已送出，这次没有再打印一份。") + ref))
            << seen[0].toStdString();
        EXPECT_EQ(cups->jobs().size(), count);

        c.release(job.id);
        ASSERT_TRUE(test::processEventsUntil([&] { return cups->jobs().constLast().state == 9; }, 20000));
        // A moment later the server puts the completed job away and lists it without its name; the
        // press must still find it, by id.
        test::processEventsUntil([] { return false; }, 2500);
        seen = press();
        EXPECT_EQ(seen, QStringList{QStringLiteral(
                                        "打印|日报表已打印：上次按“打  印”时已送出，这次没有再打印一份。%1已在打印机 "
                                        "capture 上打印完毕。")
                                        .arg(ref)});
        EXPECT_EQ(state().reportReady, (std::array<core::Flag, 2>{F, F}));
        EXPECT_FALSE(ui().Command9->isEnabled());
        EXPECT_EQ(cups->jobs().size(), count);
        EXPECT_TRUE(jobs(count).value(count - 1).contains(QStringLiteral("2004年09月17日")));
    }
}

// The helper killed once the print server has the job and sends it on to the printer, before the
// helper could answer: the press fails, and the next press (a new helper) finds that job instead of
// printing a second copy. The printer is a second print server over IPP, switched off at first (no
// one at its address), so that the station's server keeps the job "processing" meanwhile.
TEST_F(Printing, HelperKilledAfterSubmittingPrintsOnce) {
    const quint16 port = test::freeTcpPort();
    cups->tool(
        QStringLiteral("lpadmin"),
        {QStringLiteral("-p"), QStringLiteral("relay"), QStringLiteral("-E"), QStringLiteral("-v"),
         QStringLiteral("ipp://127.0.0.1:%1/printers/capture").arg(port), QStringLiteral("-m"), QStringLiteral("raw")});
    cups->tool(QStringLiteral("lpadmin"), {QStringLiteral("-d"), QStringLiteral("relay")});
    dayQuery({2004, 9, 17});

    pid_t killed = 0;
    QTimer killer;
    QObject::connect(&killer, &QTimer::timeout, [&] {
        auto* session = window->recordQueries().session();
        const auto all = cups->jobs();
        if (session && !all.isEmpty() && all.constLast().state == 5) {
            killed = static_cast<pid_t>(session->helperPid());
            ::kill(killed, SIGKILL);
            killer.stop();
        }
    });
    killer.start(20);
    QStringList seen = press();
    killer.stop();
    ASSERT_NE(killed, 0) << "the job never reached the printer: " << seen.join(u'\n').toStdString();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen[0].contains(QStringLiteral("报表程序意外退出"))) << seen[0].toStdString();
    EXPECT_EQ(state().reportReady, (std::array<core::Flag, 2>{T, F}));
    ASSERT_EQ(cups->jobs().size(), 1);
    const auto job = cups->jobs().constFirst();

    // Still processing at the end of the helper's short while: counts as printed, in the printer's
    // own words.
    seen = press();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(
        seen[0].startsWith(QStringLiteral("打印|日报表已打印：上次按“打  印”时已送出，这次没有再打印一份。打印任务 "
                                          "relay-%1“%2”已送到打印机 relay，正在打印（打印机报告：")
                               .arg(job.id)
                               .arg(job.name)))
        << seen[0].toStdString();
    EXPECT_NE(window->recordQueries().session()->helperPid(), killed);
    EXPECT_EQ(state().reportReady, (std::array<core::Flag, 2>{F, F}));
    EXPECT_EQ(cups->jobs().size(), 1);

    // The printer switched on: the one job comes out there.
    test::PrivateCups printer(port);
    const QStringList out = printer.waitForJobs(1, 60000);
    ASSERT_EQ(out.size(), 1);
    EXPECT_TRUE(test::pdfText(out[0]).contains(QStringLiteral("2004年09月17日")));
    EXPECT_TRUE(test::processEventsUntil([&] { return cups->jobs().constFirst().state == 9; }, 30000));
    EXPECT_EQ(cups->jobs().size(), 1);
}

// A meter not read at a booking goes in as 0 and is marked △ (its tonnes come with the next booking),
// a figure set aside ※ (written by hand), each with its note, on the day report and on the month
// report; the shifts not booked that day show a dash. A plant's workbook from before the note cells
// prints the same marks, without the notes, and keeps its own cells.
TEST_F(Printing, FiguresBookedZeroAreMarkedWithANote) {
    s.sql(QStringLiteral("update cunchu set yihao='100.0', erhao='200.0', sanhao='300.0', sihao='400.0'"));
    s.sql(QStringLiteral("update cunchu2 set yihaoL='50.0', erhaoL='150.0', sanhaoL='250.0', sihaoL='350.0'"));
    // Shift 3 of 2004-10-08 booked with meter 2 not heard from since start-up and meter 4 gone back
    // (cleared or replaced).
    const QDate day(2004, 10, 8);
    s.clock.set(QDateTime(day, QTime(23, 57)));
    ui().Lab1_lei->setText(QStringLiteral("110.0"));
    ui().Lab2_lei->setText(QStringLiteral("0"));
    ui().Lab3_lei->setText(QStringLiteral("330.5"));
    ui().Lab4_lei->setText(QStringLiteral("390.0"));
    window->shiftAccounting().onWindowTick();
    ui().Command4->click();
    ASSERT_EQ(answerer->seen().size(), 1u);
    ASSERT_EQ(test::tableRows(s.folder.dbPath(), QStringLiteral("banchan3")).value(2),
              "text:2004-10-08|real:10|real:0|real:30.5|real:0");

    const QString byHand = QStringLiteral("※ 按0记入，请在此手工填写");
    const QString notRead = QStringLiteral("△ 未读数，产量计入下次交班");
    const auto printBoth = [&] {
        dayQuery(day);
        monthQuery(day);
        expectPrinted(press(), 2);
    };
    printBoth();
    QStringList printed = jobs(2);
    ASSERT_EQ(printed.size(), 2);
    EXPECT_EQ(row(printed[0], "一号仓"), (QStringList{"一号仓", "一号秤", "—", "—", "10.0", "10.0"}));
    // The marked cell is no figure: the line's total has none to add.
    EXPECT_EQ(row(printed[0], "二号仓"), (QStringList{"二号仓", "二号秤", "—", "—", "0.0△"}))
        << printed[0].toStdString();
    EXPECT_EQ(row(printed[0], "三号仓"), (QStringList{"三号仓", "三号秤", "—", "—", "30.5", "30.5"}));
    EXPECT_EQ(row(printed[0], "四号仓"), (QStringList{"四号仓", "四号秤", "—", "—", "0.0※"}));
    for (const QString& note : {byHand, notRead}) {
        EXPECT_EQ(printed[0].count(note), 1) << printed[0].toStdString();
        EXPECT_EQ(printed[1].count(note), 1) << printed[1].toStdString();
    }
    EXPECT_EQ(printed[0].count(u'\f'), 1);
    EXPECT_EQ(row(printed[1], "2004-10-08"), (QStringList{"2004-10-08", "60.0", "0.0△", "80.5", "0.0※", "140.5"}))
        << printed[1].toStdString();

    // Saved blank, the notes are gone with the marks.
    const auto blank = test::readWorkbook(book());
    EXPECT_EQ(cells(blank[QStringLiteral("sheet2")], 10, 1, 1), QStringList{QString()});
    EXPECT_EQ(cells(blank[QStringLiteral("sheet1")], 37, 1, 1), QStringList{QString()});

    // The plant's own workbook, without the note cells.
    QFile::remove(book());
    ASSERT_TRUE(QFile::copy(QStringLiteral(BLEND_PLANT_BOOK_XLS), book()));
    QFile::setPermissions(book(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    printBoth();
    printed = jobs(4);
    ASSERT_EQ(printed.size(), 4);
    EXPECT_EQ(row(printed[2], "二号仓"), (QStringList{"二号仓", "二号秤", "—", "—", "0.0△"}))
        << printed[2].toStdString();
    EXPECT_EQ(row(printed[2], "四号仓"), (QStringList{"四号仓", "四号秤", "—", "—", "0.0※"}));
    EXPECT_EQ(row(printed[3], "2004-10-08").value(2), QStringLiteral("0.0△"));
    for (const QString& text : {printed[2], printed[3]}) {
        EXPECT_FALSE(text.contains(QStringLiteral("按0记入")) || text.contains(QStringLiteral("下次交班")))
            << text.toStdString();
        EXPECT_EQ(text.count(u'\f'), 1);
    }
    EXPECT_FALSE(row(printed[2], "一班班长").isEmpty()) << printed[2].toStdString();
    const auto plant = test::readWorkbook(book());
    for (int r = 5; r <= 8; ++r)
        EXPECT_EQ(cells(plant[QStringLiteral("sheet2")], r, 3, 5), (QStringList{"", "", ""})) << "row " << r;
}
