// The administrator's 操作记录 window on the real console: who may open it, what it lists and how it
// filters, the CSV and PDF it writes, and 校验 on the file's own chain.
#include "actionlog/action_log_pdf.h"
#include "actionlog/action_log_window.h"
#include "actionlog/action_words.h"
#include "actionlog/log_reading.h"
#include "blend/console_fixture.h"
#include "db/action_log.h"
#include "db/database.h"
#include "events/station_events.h"
#include "support/access_steps.h"
#include "support/file_dialog_answer.h"
#include "support/station_folder.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

using namespace blend;

namespace {

// The days of the entries are counted from this date, but the CSV and PDF checks spell 2026-12-20
// to 2026-12-22 out as text, so moving it means changing those strings too.
const QDate kFirst(2026, 12, 20);

// A file that can't be opened reads as empty bytes, so a missing export shows up as a failed check
// on the content.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The list's rows as date|account|action, newest first, every block read.
std::vector<QString> listed(QTableView* view) {
    QAbstractItemModel* m = view->model();
    // A model that reads in blocks counts only the rows fetched so far in rowCount(), so the loop
    // below would miss the older entries if this did not run first.
    while (m->canFetchMore({}))
        m->fetchMore({});
    std::vector<QString> rows;
    // Column 1 holds the date and time; its first ten characters are the date, such as 2026-12-20.
    // The time of day is left out of the comparison.
    for (int r = 0; r < m->rowCount(); ++r)
        rows.push_back(QStringList{m->index(r, 1).data().toString().left(10), m->index(r, 2).data().toString(),
                                   m->index(r, 3).data().toString()}
                           .join(u'|'));
    return rows;
}

// A console with a clock the test sets, so each entry falls on a known day. fourDays() has to run
// before openLog(), since it leaves the administrator logged in and the button is hidden
// otherwise.
struct LogWindowConsole : test::Console {
    QPushButton* logButton() { return window->findChild<QPushButton*>(QStringLiteral("Command_cao")); }
    void at(QDate day, QTime time) { clock.set(QDateTime(day, time)); }

    // Four days of entries: 一班 in and out on the first, ending on its last second; a refused login
    // (a name with a quote and a comma typed) at the second's first second; the administrator in on
    // the third.
    void fourDays() {
        // The steps write one entry each, in this order, and the tests rely on the ids that
        // follow: 1 is the login of 一班, 2 its logout, 3 the refused login, 4 the administrator's
        // login.
        at(kFirst, QTime(8, 0));
        test::pressLogin(*window, QStringLiteral("一班"), test::StationFolder::passwords()[0]);
        EXPECT_FALSE(logButton()->isVisibleTo(window.get())) << "a shift account has no 操作记录";
        // This second and the next step's midnight are neighbours on either side of the day's
        // edge, so a date filter that is off by one second puts an entry on the wrong day.
        at(kFirst, QTime(23, 59, 59));
        ui().Command7->click();
        at(kFirst.addDays(1), QTime(0, 0));
        test::pressLogin(*window, QStringLiteral("甲\"乙,丙"), QStringLiteral("typed-wrong-Qd82"));
        at(kFirst.addDays(2), QTime(10, 0));
        test::pressLogin(*window, QStringLiteral("管理员"), test::StationFolder::passwords()[3]);
    }
    // Returns null if no window came up, so callers assert on the result before using it. The
    // QPointer also turns null by itself once the window is destroyed, which is how the tests see
    // that a logout closed it.
    QPointer<actionlog::ActionLogWindow> openLog() {
        logButton()->click();
        logButton()->click();
        QPointer<actionlog::ActionLogWindow> found;
        int open = 0;
        // The press hands back no window, so it is looked for among the top-level ones. Hidden
        // ones are passed over, so a window closed but not yet deleted does not count as open.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* log = qobject_cast<actionlog::ActionLogWindow*>(w); log && log->isVisible()) {
                found = log;
                ++open;
            }
        EXPECT_EQ(open, 1) << "a second press raises the one open";
        return found;
    }
    // Runs before the base console is torn down, so no log window outlives the console it was
    // opened from. topLevelWidgets() returns a list of its own, so closing windows inside the loop
    // does not disturb it.
    ~LogWindowConsole() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<actionlog::ActionLogWindow*>(w))
                w->close();
        // Deletions put off with deleteLater() wait for an event loop, and none runs here; this
        // carries them out at once.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace

TEST(ActionLogWindow, OnlyTheAdministratorOpensItAndItListsNewestFirstAndFilters) {
    LogWindowConsole c;
    // isVisibleTo() asks whether the button would show if the console window did, so the answer
    // does not depend on the window being on screen.
    ASSERT_FALSE(c.logButton()->isVisibleTo(c.window.get()));
    c.fourDays();
    ASSERT_TRUE(c.logButton()->isVisibleTo(c.window.get()));
    ASSERT_TRUE(c.logButton()->isEnabled());
    QPointer<actionlog::ActionLogWindow> log = c.openLog();
    ASSERT_TRUE(log);
    EXPECT_EQ(log->windowTitle(), QStringLiteral("操作记录"));
    // The last 30 days up to today, all of it: newest first.
    const QString d1 = kFirst.toString(Qt::ISODate), d2 = kFirst.addDays(1).toString(Qt::ISODate),
                  d3 = kFirst.addDays(2).toString(Qt::ISODate);
    // The cases below pick their expected rows from here by index: 0 the administrator's login, 1
    // the refused login, 2 the logout of 一班, 3 its login.
    const std::vector<QString> all = {d3 + QStringLiteral("|管理员|登录"), d2 + QStringLiteral("|未登录|登录失败"),
                                      d1 + QStringLiteral("|一班|注销"), d1 + QStringLiteral("|一班|登录")};
    EXPECT_EQ(listed(log->view()), all);
    EXPECT_EQ(log->countLabel()->text(), QStringLiteral("共 4 条"));
    const QAbstractItemModel* m = log->view()->model();
    // Row 1 is the refused login. The name typed there appears only in the 内容 column; the account
    // column says 未登录.
    EXPECT_EQ(m->index(1, 4).data().toString(), QStringLiteral("输入的用户名：甲\"乙,丙"));
    EXPECT_EQ(m->index(1, 5).data().toString(), QStringLiteral("拒绝"));
    EXPECT_FALSE(m->index(1, 6).data().toString().isEmpty()) << "the message shown at the refusal";
    EXPECT_EQ(m->index(0, 4).data().toString(), QStringLiteral("管理员权限"));
    EXPECT_EQ(m->index(0, 5).data().toString(), QStringLiteral("完成"));
    // The three are 一班, 未登录 and 管理员. The name typed at the refused login is not offered as an
    // account.
    EXPECT_EQ(log->accountBox()->count(), 4) << "全部 and the three accounts found";

    // Both ends of a range count as whole days: from and to on kFirst still takes in the logout at
    // 23:59:59. In the last case 一班 did log in, but on the 20th, a day before the range starts.
    const struct {
        const char* what;
        QDate from, to;
        const char* account;
        const char* kind;
        std::vector<QString> rows;
    } cases[] = {
        {"the first day ends at its last second", kFirst, kFirst, "全部", "全部", {all[2], all[3]}},
        {"the second day starts at its first", kFirst.addDays(1), kFirst.addDays(1), "全部", "全部", {all[1]}},
        {"a range before any entry", kFirst.addDays(-9), kFirst.addDays(-1), "全部", "全部", {}},
        {"one account", kFirst, kFirst.addDays(3), "一班", "全部", {all[2], all[3]}},
        {"one kind", kFirst, kFirst.addDays(3), "全部", "登录", {all[0], all[3]}},
        {"an account and a kind it never did", kFirst, kFirst.addDays(3), "管理员", "注销", {}},
        {"an account and a kind within days", kFirst.addDays(1), kFirst.addDays(2), "一班", "登录", {}},
    };
    // The same window serves all the cases and keeps its choices, so each case sets all four boxes
    // before the query; one left out would carry over from the case before.
    for (const auto& f : cases) {
        SCOPED_TRACE(f.what);
        log->fromEdit()->setDate(f.from);
        log->toEdit()->setDate(f.to);
        log->accountBox()->setCurrentText(QString::fromUtf8(f.account));
        log->kindBox()->setCurrentText(QString::fromUtf8(f.kind));
        log->queryButton()->click();
        EXPECT_EQ(listed(log->view()), f.rows);
        EXPECT_EQ(log->countLabel()->text(), QStringLiteral("共 %1 条").arg(f.rows.size()));
    }

    // The logout closes it, and the button goes with the administrator.
    c.ui().Command7->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(log.isNull());
    EXPECT_FALSE(c.logButton()->isVisibleTo(c.window.get()));

    // So does a shift's login over the administrator's, with nobody pressing 注销 between.
    emit c.window->events().loggedIn(QStringLiteral("管理员"), true);
    // The first window is gone and its pointer null, so a new one is opened. The login came from
    // the signal alone, without the form, and that is enough to bring the button back.
    log = c.openLog();
    ASSERT_TRUE(log);
    emit c.window->events().loggedIn(QStringLiteral("一班"), false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(log.isNull());
    EXPECT_FALSE(c.logButton()->isVisibleTo(c.window.get()));
}

TEST(ActionLogWindow, ExportsCsvAndPdfOfWhatIsListed) {
    LogWindowConsole c;
    c.fourDays();
    QPointer<actionlog::ActionLogWindow> log = c.openLog();
    ASSERT_TRUE(log);
    // The range leaves out the administrator's login on the 22nd, so three of the four entries are
    // expected. The query button is not pressed; the exports have to follow the date boxes without
    // it.
    log->fromEdit()->setDate(kFirst);
    log->toEdit()->setDate(kFirst.addDays(1));
    QTemporaryDir out;

    const QString csvPath = out.filePath(QStringLiteral("记录.csv"));
    {
        // The answer is set up before the click, because the click is what asks for a file name,
        // and the block ends it before the next export sets up its own.
        test::FileDialogAnswer answer(csvPath);
        log->csvButton()->click();
        EXPECT_EQ(answer.offered,
                  QDir(c.env.programFolder).filePath(QStringLiteral("操作记录_2026-12-20_2026-12-21.csv")));
    }
    const QByteArray csv = bytesOf(csvPath);
    ASSERT_TRUE(csv.startsWith("\xEF\xBB\xBF")) << "a byte order mark first";
    // The mark's three bytes are cut off first. Each line ends in CR LF, the last one too, so one
    // header and three entries split into five pieces, the fifth empty.
    const QStringList lines = QString::fromUtf8(csv.mid(3)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 5) << "header, three entries, and the last line's end";
    EXPECT_EQ(lines[0], QStringLiteral("编号,时间,用户,操作,内容,结果,提示信息"));
    // The time as stored, the typed name's quote doubled and the field quoted for its comma.
    const auto stored = test::storedLog(c.env.storePath());
    // Ids start at 1 and storedLog() sorts by them, so index 2 is entry 3, the newest in the range
    // and thus the first line under the header. The check stops before the message, whose wording
    // is not fixed here.
    EXPECT_TRUE(lines[1].startsWith(
        QStringLiteral("3,%1,未登录,登录失败,\"输入的用户名：甲\"\"乙,丙\",拒绝,").arg(stored.at(2).time)))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("1,"))) << lines[3].toStdString();
    EXPECT_EQ(lines[4], QString());

    const QString pdfPath = out.filePath(QStringLiteral("记录.pdf"));
    {
        test::FileDialogAnswer answer(pdfPath);
        log->pdfButton()->click();
    }
    QProcess text;
    // Needs pdftotext on the PATH; if it can't be started, the wait below fails the test. The
    // final dash sends the text to standard output, and -layout keeps a table row's cells on one
    // line.
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdfPath, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString words = QString::fromUtf8(text.readAllStandardOutput());
    // The export time is the console's clock, which fourDays() left on the 22nd, and not the real
    // date.
    for (const QString& want :
         {QStringLiteral("操作记录"), QStringLiteral("日期 2026-12-20 至 2026-12-21"),
          QStringLiteral("导出时间 2026-12-22"), QStringLiteral("登录失败"), QStringLiteral("第 1 页，共 1 页")})
        EXPECT_TRUE(words.contains(want)) << want.toStdString() << " not in:\n" << words.toStdString();

    // A folder where the file should go: told in Chinese, the folder kept, nothing beside it.
    ASSERT_TRUE(QDir(out.path()).mkdir(QStringLiteral("占位.pdf")));
    // Forgets earlier messages, so the count of one below belongs to this export alone.
    c.answerer.clear();
    {
        test::FileDialogAnswer answer(out.filePath(QStringLiteral("占位.pdf")));
        log->pdfButton()->click();
    }
    ASSERT_EQ(c.answerer.seen().size(), 1u);
    EXPECT_TRUE(c.answerer.seen()[0].text.startsWith(QStringLiteral("操作记录未能导出到 ")))
        << c.answerer.seen()[0].text.toStdString();
    // Hidden entries are listed as well, so a temporary file left behind by the failed export
    // would show up. QDir sorts by name, which gives the order expected here.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              (QStringList{QStringLiteral("占位.pdf"), QStringLiteral("记录.csv"), QStringLiteral("记录.pdf")}));
}

TEST(ActionLogWindow, VerifyTellsAGoodChainAndNamesTheEntryChangedByHand) {
    LogWindowConsole c;
    c.fourDays();
    QPointer<actionlog::ActionLogWindow> log = c.openLog();
    ASSERT_TRUE(log);
    auto verify = [&] {
        bool done = false;
        // Connected before the click so that a result arriving early is not missed, and
        // disconnected afterwards because the handler writes to a local variable that is gone once
        // this returns.
        const auto connection =
            QObject::connect(log.data(), &actionlog::ActionLogWindow::verified, [&done] { done = true; });
        log->verifyButton()->click();
        EXPECT_TRUE(test::processEventsUntil([&] { return done; }, 20000));
        QObject::disconnect(connection);
        return log->verdictLabel()->text();
    };
    EXPECT_EQ(verify(), QStringLiteral("全部 4 条操作记录完好"));

    // The trigger has to go first, or it could stop the update. Entry 2 is the logout of 一班; with
    // its account changed, the check must name entry 2 and still vouch for the one before it.
    test::editByHand(c.env.storePath(), QStringLiteral("DROP TRIGGER action_log_no_update;"
                                                       "UPDATE action_log SET account = '二班' WHERE id = 2"));
    const QString broken = verify();
    EXPECT_TRUE(broken.startsWith(QStringLiteral("操作记录在第 2 条处不完整：第 2 条记录的内容被改动")))
        << broken.toStdString();
    EXPECT_TRUE(broken.contains(QStringLiteral("前 1 条记录完好"))) << broken.toStdString();
}

// Blocks follow one another by time and id: entries of the same millisecond neither repeat nor go
// missing across a block's edge.
TEST(ActionLogWindow, BlocksOfTheSameTimeNeitherRepeatNorSkip) {
    test::StationFolder folder;
    const QString store = folder.path() + QStringLiteral("/blendstation.sqlite");
    auto db = db::Database::open(folder.dbPath(), db::Database::Contents::Station, db::Database::Check::AtOpen, store);
    // 437 entries make two full blocks of 200 and a last one of 37. Ids 1 to 300 carry the later
    // day and 301 to 437 the earlier, so sorting by id alone would give the wrong order.
    constexpr int kEntries = 2 * 200 + 37;
    for (int n = 0; n < kEntries; ++n)
        db::appendAction(*db, {n < 300 ? QStringLiteral("2026-12-22T08:00:00.000+08:00")
                                       : QStringLiteral("2026-12-21T08:00:00.000+08:00"),
                               QStringLiteral("一班"), QStringLiteral("logout"), QStringLiteral("{}"),
                               QStringLiteral("done"), QString()});
    const db::ActionFilter all{QDate(2026, 12, 21), QDate(2026, 12, 22), {}, {}};
    EXPECT_EQ(db::countActions(*db, all), kEntries);
    std::vector<qint64> ids;
    db::ActionCursor after;
    for (;;) {
        const auto block = db::readActions(*db, all, after, 200);
        if (block.empty())
            break;
        for (const auto& e : block)
            ids.push_back(e.id);
        // The next block starts after this exact entry. The first block ends at id 101 with a
        // hundred more of the same millisecond to come, so the time alone could not mark the
        // place. Without this step the loop would read the first block forever.
        after = {block.back().time, block.back().id};
    }
    std::vector<qint64> want;
    for (qint64 id = 300; id >= 1; --id)
        want.push_back(id);
    for (qint64 id = kEntries; id > 300; --id)
        want.push_back(id);
    EXPECT_EQ(ids, want) << "newest day first, then by id down";
}

// A list longer than a page: the table breaks onto pages, each with its header and its number, and
// every entry is on one of them.
TEST(ActionLogWindow, PdfBreaksALongListOntoNumberedPagesWithTheirHeader) {
    std::vector<db::ActionEntry> entries;
    // Listed from 300 down to 1, newest first. Only entry 1 has a message, so 最后一条 marks the end
    // of the list and must turn up on the last page.
    for (int n = 300; n >= 1; --n)
        entries.push_back({n, QStringLiteral("2026-12-22T08:00:00.000+08:00"), QStringLiteral("二班"),
                           QStringLiteral("selection_changed"),
                           QStringLiteral(R"({"bin":%1,"running":true})").arg(n % 4 + 1), QStringLiteral("done"),
                           n == 1 ? QStringLiteral("最后一条") : QString()});
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("长.pdf"));
    {
        // The block closes the file, so everything is written out before pdftotext reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(actionlog::writeEntriesPdf(file, QStringLiteral("操作记录"), QStringLiteral("共 300 条"), entries));
    }
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    // pdftotext ends each page with a form feed, so the empty piece after the last one is dropped
    // and the pieces match the pages.
    const QStringList pages = QString::fromUtf8(text.readAllStandardOutput()).split(u'\f', Qt::SkipEmptyParts);
    ASSERT_GT(pages.size(), 2);
    for (int p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE(p + 1);
        EXPECT_TRUE(pages[p].contains(QStringLiteral("提示信息"))) << "the header on every page";
        EXPECT_TRUE(pages[p].contains(QStringLiteral("第 %1 页，共 %2 页").arg(p + 1).arg(pages.size())));
    }
    EXPECT_TRUE(pages.last().contains(QStringLiteral("最后一条")));
    const QString all = pages.join(QString());
    // The word boundary keeps 1 from matching the end of 151, and the time after it keeps the
    // number from matching elsewhere on the page.
    for (int n : {1, 150, 300})
        EXPECT_TRUE(all.contains(QRegularExpression(QStringLiteral("\\b%1\\s+2026-12-22 08:00:00").arg(n)))) << n;
}

// A booking's 内容 tells each meter that was not booked as read, and how it was judged, in the list
// and so in the CSV and PDF made from its cells; a meter booked as read adds nothing.
TEST(ActionLogWords, ABookingTellsEachMeterNotBookedAsRead) {
    // Left open inside the meters array; each case puts its meters in and the loop closes it with
    // ]}.
    const QString head = QStringLiteral(
        R"({"date":"2026-12-22","shifts":[{"shift":3,"tonnes":[12.5,0,0,0]}],"day_tonnes":[30,0,0,0],"meters":[)");
    const QString booked = QStringLiteral(R"({"bin":1,"verdict":"booked","rebased":false})");
    const QString tonnes = QStringLiteral(
        "日期 2026-12-22；三班：一号秤 12.5 吨，二号秤 0 吨，三号秤 0 吨，四号秤 0 吨；"
        "当日：一号秤 30 吨，二号秤 0 吨，三号秤 0 吨，四号秤 0 吨");
    // A day verdict equal to the shift's shortens to （当日同）, a differing one is told after 当日, and
    // a missing one adds nothing. A true rebased flag adds 累计量已改为读数, for the shift and the day
    // separately.
    const struct {
        const char* what;
        QString meters;
        QString words;  // after the tonnes
    } cases[] = {
        {"all booked as read", booked, QString()},
        {"not heard from", QStringLiteral(R"({"bin":2,"verdict":"not_reported","rebased":false})"),
         QStringLiteral("；二号秤 未读数，按0记入")},
        {"silent, the day too",
         QStringLiteral(R"({"bin":3,"verdict":"stale","rebased":false,"day_verdict":"stale","day_rebased":false})"),
         QStringLiteral("；三号秤 无应答，按0记入（当日同）")},
        {"went back",
         QStringLiteral(
             R"({"bin":4,"verdict":"went_back","rebased":true,"day_verdict":"went_back","day_rebased":true})"),
         QStringLiteral("；四号秤 读数回退，按0记入，累计量已改为读数（当日同）")},
        {"the day set aside for an earlier shift of it",
         QStringLiteral(
             R"({"bin":1,"verdict":"booked","rebased":false,"day_verdict":"shift_set_aside","day_rebased":true})"),
         QStringLiteral("；一号秤 当日较早班次读数有误，按0记入，累计量已改为读数")},
        {"the day alone above its limit",
         QStringLiteral(
             R"({"bin":1,"verdict":"booked","rebased":false,"day_verdict":"above_limit","day_rebased":true})"),
         QStringLiteral("；一号秤 当日超过上限，按0记入，累计量已改为读数")},
        {"two meters, the shift above its limit and the day not heard from",
         booked + QStringLiteral(R"(,{"bin":2,"verdict":"above_limit","rebased":true,"day_verdict":"not_reported",)"
                                 R"("day_rebased":false},{"bin":3,"verdict":"stale","rebased":false})"),
         QStringLiteral("；二号秤 超过上限，按0记入，累计量已改为读数，当日未读数，按0记入；三号秤 无应答，按0记入")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString details = head + c.meters + QStringLiteral("]}");
        EXPECT_EQ(actionlog::valuesText(QStringLiteral("shift_booked"), details), tonnes + c.words);
        const db::ActionEntry entry{1,
                                    QStringLiteral("2026-12-22T23:55:00.000+08:00"),
                                    QStringLiteral("三班"),
                                    QStringLiteral("shift_booked"),
                                    details,
                                    QStringLiteral("done"),
                                    QString()};
        // The words use only full-width commas and no quotes, so the CSV has nothing to double
        // inside them and they can be searched for unchanged.
        EXPECT_TRUE(QString::fromUtf8(actionlog::entriesCsv({entry})).contains(tonnes + c.words));
    }
}
