// The press of "打  印" through the report helper and LibreOffice to CUPS's default printer, on a
// database holding 30 years of bookings. Run it through bench/report_print.sh, which gives it a
// private cupsd whose default queue keeps the jobs.
//
//   ColdDayPrint      the first press of a station run: helper and office start, then the day report
//   WarmDayPrint      a later press: the day report (open, fill 13 cells, print, PDF copy, blank, save, close)
//   WarmMonthPrint    a later press: a 31-day month report (156 cells written, 156 blanked)
//
// A press ends with the message that tells what became of the job; its time runs until that message
// shows (the job followed until it completed, or for the helper's short while at most).
// p50_ms and max_ms are the median and the longest press of the run. worst_poll_gap_ms is the
// longest interval between two meter polls (Timer2, every 500 ms) seen during the presses: the
// console's event loop keeps running while the office works.
#include "app/form_zhu.h"
#include "bench_plant.h"
#include "report/record_queries.h"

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
#include <benchmark/benchmark.h>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

class BenchClock final : public blend::core::Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

// The helper and BOOK.xls the build put into the program folder, beside the database builder.
QString programDir() { return QFileInfo(QStringLiteral(BLEND_NEWDB)).absolutePath(); }

struct PrintBench {
    blend::bench::HistoryPlant plant{clock};
    std::unique_ptr<blend::app::FormZhu> window;
    QElapsedTimer clockTimer;
    qint64 lastPoll = 0;
    qint64 worstGap = 0;
    QTimer answerer;
    QString lastMessage;
    double messageShownAt = 0;  // seconds into the press
    QElapsedTimer pressTimer;

    inline static const BenchClock clock;

    PrintBench() {
        if (qEnvironmentVariableIsEmpty("CUPS_SERVER"))
            qWarning("CUPS_SERVER is not set: printing to this machine's own default printer");
        QFile::copy(programDir() + QStringLiteral("/BOOK.xls"), plant.env.programFolder + QStringLiteral("/BOOK.xls"));
        window = std::make_unique<blend::app::FormZhu>(plant.env);
        window->load();
        window->start();
        window->findChild<QGroupBox*>(QStringLiteral("Frame16"))->setEnabled(true);
        window->recordQueries().setReportHelper(programDir() + QStringLiteral("/blendstation-report"));
        clockTimer.start();
        // Answers the message at the end of each press, as the operator does.
        QObject::connect(&answerer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                messageShownAt = pressTimer.nsecsElapsed() / 1e9;
                lastMessage = box->text();
                box->accept();
            }
        });
        answerer.start(2);
        QObject::connect(window->findChild<QTimer*>(QStringLiteral("Timer2")), &QTimer::timeout, [this] {
            const qint64 now = clockTimer.elapsed();
            worstGap = std::max(worstGap, now - lastPoll);
            lastPoll = now;
        });
    }

    void arm(const char* option) {
        window->findChild<QRadioButton*>(QString::fromLatin1(option))->click();
        // A January (31 days) in the middle of the history.
        window->findChild<QDateEdit*>(QStringLiteral("DTPicker1"))->setDate(QDate(QDate::currentDate().year() - 15, 1, 15));
        window->findChild<QPushButton*>(QStringLiteral("Command6"))->click();
    }

    // One press; its time, and the poll gaps within it.
    double press() {
        auto* print = window->findChild<QPushButton*>(QStringLiteral("Command9"));
        if (!print->isEnabled())
            qFatal("nothing armed to print");
        lastPoll = clockTimer.elapsed();
        messageShownAt = 0;
        pressTimer.start();
        print->click();
        const double seconds = messageShownAt > 0 ? messageShownAt : pressTimer.nsecsElapsed() / 1e9;
        worstGap = std::max(worstGap, clockTimer.elapsed() - lastPoll);
        if (window->state().reportReady != std::array<blend::core::Flag, 2>{0, 0})
            qFatal("the print failed: %s", qPrintable(lastMessage));
        return seconds;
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
    b.worstGap = 0;
    std::vector<double> presses;
    for (auto _ : state) {
        if (cold)
            b.window->recordQueries().setReportHelper(programDir() + QStringLiteral("/blendstation-report"));
        b.arm(option);
        presses.push_back(b.press());
        state.SetIterationTime(presses.back());
    }
    std::sort(presses.begin(), presses.end());
    if (!presses.empty()) {
        state.counters["p50_ms"] = presses[presses.size() / 2] * 1e3;
        state.counters["max_ms"] = presses.back() * 1e3;
    }
    state.counters["worst_poll_gap_ms"] = static_cast<double>(b.worstGap);
}

void BM_ColdDayPrint(benchmark::State& s) { print(s, "Option2", true); }
void BM_WarmDayPrint(benchmark::State& s) { print(s, "Option2", false); }
void BM_WarmMonthPrint(benchmark::State& s) { print(s, "Option1", false); }
BENCHMARK(BM_ColdDayPrint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WarmDayPrint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_WarmMonthPrint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

int main(int argc, char** argv) { return blend::bench::runBenchmarks(argc, argv); }
