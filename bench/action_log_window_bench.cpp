// The administrator's 操作记录 window over a year of action log entries: 3 shifts x 365 days x 100
// entries (a generous count), 109 500 of them, chained as appendAction chains them (the verifier
// walks the file first and must find it whole), made once at the start.
//   open on a year: the window built, the days set to the year before the clock, 查询, shown, until
//     the list has painted; RUNS times;
//   every entry of the year read in the window's blocks and made into the CSV file's bytes (no goal:
//     what an export of the whole year costs before the write).
// The last line is "RESULT name=value ..." for bench/check-goals.
//
//     action_log_window_bench [RUNS, default 10]
#include "action_log_fill.h"
#include "actionlog/action_log_window.h"
#include "actionlog/action_words.h"
#include "core/action_chain.h"
#include "db/action_log.h"
#include "db/database.h"
#include "db/station_store.h"

#include <sqlite3.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr qint64 kEntries = 3LL * 365 * 100;
const QDateTime kYearStart(QDate(2026, 1, 1), QTime(0, 0));

class FixedClock final : public blend::core::Clock {
public:
    QDateTime now() const override { return QDateTime(QDate(2026, 12, 31), QTime(23, 30)); }
};

blend::core::ActionFields entry(qint64 n) {
    static const char* actions[] = {
        "login", "parameters_written", "selection_changed", "alarm_acknowledged", "line_started", "logout"};
    static const char* accounts[] = {"一班", "二班", "三班", "管理员"};
    const char* action = actions[n % 6];
    QString details = QStringLiteral("{}");
    if (n % 6 == 1 || n % 6 == 4)
        details = QStringLiteral(R"({"i":[1,1,1,1],"p":[1.2,1.2,1.2,1.2],"selected":[true,true,false,true],)"
                                 R"("set_flow":[%1,20,0,40]})")
                      .arg(n % 97);
    else if (n % 6 == 2)
        details = QStringLiteral(R"({"bin":%1,"running":true})").arg(n % 4 + 1);
    // Spread evenly over the year: one entry every 288 seconds.
    const QDateTime at = kYearStart.addSecs((n - 1) * 365 * 86400 / kEntries);
    return {at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODateWithMs),
            QString::fromUtf8(accounts[n / 40 % 4]),
            QString::fromLatin1(action),
            details,
            QStringLiteral("done"),
            QString()};
}

struct Station {
    QTemporaryDir dir;
    QString store;
    std::shared_ptr<blend::db::Database> db;

    Station() {
        const QString main = dir.filePath(QStringLiteral("DB1.mdb"));
        store = blend::db::storePathBeside(main);
        sqlite3* raw = nullptr;
        sqlite3_open(main.toUtf8().constData(), &raw);
        sqlite3_exec(raw, "CREATE TABLE canshu(a)", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
        db = blend::db::Database::open(main, blend::db::Database::Contents::Any, blend::db::Database::Check::AtOpen,
                                       store);
        blend::bench::fillActionLog(*db, kEntries, entry);
    }
};

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    QElapsedTimer timer;
    timer.start();
    Station s;
    const blend::db::ChainVerdict verdict = blend::db::verifyActionLogFile(s.store);
    std::fprintf(stderr, "%lld entries (a year at 100 a shift) made in %.1f s; verifier: %lld entries, %s\n",
                 static_cast<long long>(kEntries), timer.elapsed() / 1e3, static_cast<long long>(verdict.entries),
                 verdict.broken ? qPrintable(verdict.broken->text) : "whole");
    if (verdict.broken || verdict.entries != kEntries)
        return 1;

    FixedClock clock;
    const QString counted = QStringLiteral("共 %1 条").arg(kEntries);
    std::vector<double> open;
    int shownRows = 0;
    for (int run = 0; run < runs; ++run) {
        PaintCounter painted;
        timer.restart();
        auto* window =
            new blend::actionlog::ActionLogWindow([&s] { return s.db.get(); }, s.store, clock, s.dir.path(), nullptr);
        window->view()->viewport()->installEventFilter(&painted);
        window->fromEdit()->setDate(clock.now().date().addDays(-364));
        window->queryButton()->click();
        window->show();
        while (painted.paints == 0 && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        open.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        shownRows = window->view()->model()->rowCount();
        if (window->countLabel()->text() != counted) {
            std::fprintf(stderr, "the window counted %s, not %s\n", qPrintable(window->countLabel()->text()),
                         qPrintable(counted));
            return 1;
        }
        window->view()->viewport()->removeEventFilter(&painted);
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The whole year in blocks, as an export reads it, and its CSV bytes.
    timer.restart();
    std::vector<blend::db::ActionEntry> all;
    blend::db::ActionCursor after;
    const blend::db::ActionFilter year{QDate(2026, 1, 1), QDate(2026, 12, 31), {}, {}};
    for (;;) {
        auto block = blend::db::readActions(*s.db, year, after, 200);
        if (block.empty())
            break;
        after = {block.back().time, block.back().id};
        std::move(block.begin(), block.end(), std::back_inserter(all));
    }
    const QByteArray csv = blend::actionlog::entriesCsv(all);
    const double allMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;

    std::fprintf(stderr,
                 "open on a year: p50 %.1f ms, max %.1f ms over %d runs, %d rows read at first; whole year "
                 "%zu entries read and made CSV (%.1f MB) in %.0f ms\n",
                 percentile(open, 0.5), *std::max_element(open.begin(), open.end()), runs, shownRows, all.size(),
                 csv.size() / 1e6, allMs);
    std::printf(
        "RESULT logwindow_year_p50_ms=%.1f logwindow_year_max_ms=%.1f logwindow_entries=%lld "
        "logwindow_first_rows=%d logwindow_all_ms=%.0f logwindow_all_entries=%zu\n",
        percentile(open, 0.5), *std::max_element(open.begin(), open.end()), static_cast<long long>(kEntries), shownRows,
        allMs, all.size());
    return all.size() == static_cast<std::size_t>(kEntries) ? 0 : 1;
}
