// The three record queries (Command6 with 日 报 表, 月 报 表 or 记录查询) on the shown console, over a
// database holding BENCH_HISTORY_YEARS of bookings (30 years: about 33 000 shift rows and 11 000
// yuebao rows). Each press sets the record sources, refreshes the bindings, repaints the grids and
// keeps what printing needs; it is timed until its repaint is done, or until its message shows when
// the query finds nothing (the message is answered). The day is in the middle of the history (today
// with no history), the range a month from it. Each query runs on a console of its own, so the
// counter "first" is the first query after the start. "NoIndex" runs on a copy without the riqi
// indexes that the database builder adds.
#include "app/form_zhu.h"
#include "bench_plant.h"
#include "db/database.h"

#include <benchmark/benchmark.h>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <memory>

namespace {

enum class Query { Day, Month, Range };

blend::bench::HistoryPlant& plant(bool indexed) {
    static const blend::core::SystemClock clock;
    static blend::bench::HistoryPlant withIndex(clock);
    static std::unique_ptr<blend::bench::HistoryPlant> without;
    if (indexed)
        return withIndex;
    if (!without) {
        without = std::make_unique<blend::bench::HistoryPlant>(clock);
        blend::db::Database::open(without->env.databasePath())
            ->exec(QStringLiteral("DROP INDEX banchan1_riqi; DROP INDEX banchan2_riqi; DROP INDEX banchan3_riqi; "
                                  "DROP INDEX yuebao_riqi"));
    }
    return *without;
}

void runQuery(benchmark::State& state, Query query, bool indexed) {
    blend::app::FormZhu window(plant(indexed).env);
    blend::bench::showConsole(window);
    blend::bench::BoxAnswerer boxes;
    // By name: the benchmarks are built without the windows' generated code.
    window.findChild<QGroupBox*>(QStringLiteral("Frame16"))->setEnabled(true);
    const char* option = query == Query::Day ? "Option2" : query == Query::Month ? "Option1" : "Option3";
    window.findChild<QRadioButton*>(QString::fromLatin1(option))->click();
    const QDate day = QDate::currentDate().addDays(-blend::bench::historyYears() * 365 / 2);
    window.findChild<QDateEdit*>(QStringLiteral("DTPicker1"))->setDate(day);
    window.findChild<QDateEdit*>(QStringLiteral("DTPicker2"))->setDate(day.addDays(30));
    auto* press = window.findChild<QPushButton*>(QStringLiteral("Command6"));
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        boxes.startAction();
        press->click();
        blend::bench::settle();
        const qint64 ns = boxes.shownAtNs > 0 ? boxes.shownAtNs : timer.nsecsElapsed();
        state.SetIterationTime(ns / 1e9);
        samples.push_back(ns / 1e6);
    }
    state.counters["first"] = samples.empty() ? 0 : samples.front();
    state.counters["messages"] = boxes.answered;
    blend::bench::reportPercentiles(state, "ms", samples);
}

void BM_DayQuery(benchmark::State& s) {
    runQuery(s, Query::Day, true);
}
void BM_MonthQuery(benchmark::State& s) {
    runQuery(s, Query::Month, true);
}
void BM_RangeQuery31Days(benchmark::State& s) {
    runQuery(s, Query::Range, true);
}
void BM_DayQueryNoIndex(benchmark::State& s) {
    runQuery(s, Query::Day, false);
}
void BM_MonthQueryNoIndex(benchmark::State& s) {
    runQuery(s, Query::Month, false);
}
void BM_RangeQuery31DaysNoIndex(benchmark::State& s) {
    runQuery(s, Query::Range, false);
}
BENCHMARK(BM_DayQuery)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_MonthQuery)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_RangeQuery31Days)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_DayQueryNoIndex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_MonthQueryNoIndex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RangeQuery31DaysNoIndex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    return blend::bench::runBenchmarks(argc, argv);
}
