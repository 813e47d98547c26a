// The press of "打  印" on the shown console through the report helper and LibreOffice to CUPS's
// default printer, on a database holding BENCH_HISTORY_YEARS (default 30) of bookings; the report is
// of the last January that has ended (inside even one year of history; nothing to print without). Run it through
// bench/report_print.sh, which gives it a private cupsd whose default queue keeps the jobs.
//
//   ColdDayPrint      the first press of a station run: helper and office start, then the day report
//   WarmDayPrint      a later press: the day report (open, fill 13 cells, print, PDF copy, blank, save, close)
//   WarmMonthPrint    a later press: a 31-day month report (156 cells written, 156 blanked)
//
// A press ends with the message that tells what became of the job; its time runs until that message
// shows (the job followed until it completed, or for the helper's short while at most).
// Counters: ms_p50, ms_p99, ms_max of the presses; worst_poll_gap_ms, the longest interval between
// two poll letters (Timer2, every 500 ms) on the meters' line from the first press to the end of the
// last, across the presses: the console's event loop keeps running while the office works.
#include "app/form_zhu.h"
#include "bench_plant.h"
#include "report/record_queries.h"

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <memory>

namespace {

// The helper and BOOK.xls the build put into the program folder, beside the database builder.
QString programDir() {
    return QFileInfo(QStringLiteral(BLEND_NEWDB)).absolutePath();
}

struct PrintBench {
    blend::bench::HistoryPlant plant{clock, blend::bench::historyYears(), true};
    std::unique_ptr<blend::app::FormZhu> window;
    blend::bench::BoxAnswerer boxes;

    inline static const blend::core::SystemClock clock;

    PrintBench() {
        if (qEnvironmentVariableIsEmpty("CUPS_SERVER"))
            qWarning("CUPS_SERVER is not set: printing to this machine's own default printer");
        QFile::copy(programDir() + QStringLiteral("/BOOK.xls"), plant.env.programFolder + QStringLiteral("/BOOK.xls"));
        window = std::make_unique<blend::app::FormZhu>(plant.env);
        blend::bench::showConsole(*window);
        window->findChild<QGroupBox*>(QStringLiteral("Frame16"))->setEnabled(true);
        window->recordQueries().setReportHelper(programDir() + QStringLiteral("/blendstation-report"));
    }

    bool arm(const char* option) {
        window->findChild<QRadioButton*>(QString::fromLatin1(option))->click();
        const QDate today = QDate::currentDate();
        const int year = today.month() > 1 ? today.year() : today.year() - 1;
        window->findChild<QDateEdit*>(QStringLiteral("DTPicker1"))->setDate(QDate(year, 1, 15));
        window->findChild<QPushButton*>(QStringLiteral("Command6"))->click();
        blend::bench::settle();
        return window->findChild<QPushButton*>(QStringLiteral("Command9"))->isEnabled();
    }

    // One press: until its message shows, or until the press and its repaint are done; -1 when the
    // print failed.
    double press() {
        auto* print = window->findChild<QPushButton*>(QStringLiteral("Command9"));
        QElapsedTimer timer;
        timer.start();
        boxes.startAction();
        print->click();
        blend::bench::settle();
        const qint64 ns = boxes.shownAtNs > 0 ? boxes.shownAtNs : timer.nsecsElapsed();
        // A report still armed was not printed: the message says why.
        if (window->state().reportReady != std::array<blend::core::Flag, 2>{0, 0})
            return -1;
        return ns / 1e9;
    }
};

PrintBench& bench() {
    // Ended with the application, while Qt still runs: its helper and office end with it.
    static PrintBench* b = [] {
        auto* p = new PrintBench;
        qAddPostRoutine([] { delete b; });
        return p;
    }();
    return *b;
}

void print(benchmark::State& state, const char* option, bool cold) {
    auto& b = bench();
    const qint64 from = b.plant.line.now();
    std::vector<double> samples;
    for (auto _ : state) {
        if (cold)
            b.window->recordQueries().setReportHelper(programDir() + QStringLiteral("/blendstation-report"));
        if (!b.arm(option)) {
            state.SkipWithError("nothing to print: no bookings in the month");
            return;
        }
        const double seconds = b.press();
        if (seconds < 0) {
            state.SkipWithError(qPrintable(QStringLiteral("the print failed: ") + b.boxes.lastText.simplified()));
            return;
        }
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e3);
    }
    const std::vector<qint64> gaps = b.plant.line.gapsBetween(from, b.plant.line.now());
    state.counters["worst_poll_gap_ms"] = gaps.empty() ? 0 : double(*std::max_element(gaps.begin(), gaps.end()));
    blend::bench::reportPercentiles(state, "ms", samples);
}

void BM_ColdDayPrint(benchmark::State& s) {
    print(s, "Option2", true);
}
void BM_WarmDayPrint(benchmark::State& s) {
    print(s, "Option2", false);
}
void BM_WarmMonthPrint(benchmark::State& s) {
    print(s, "Option1", false);
}
BENCHMARK(BM_ColdDayPrint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WarmDayPrint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_WarmMonthPrint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    return blend::bench::runBenchmarks(argc, argv);
}
