// Cost of the alarm list's reads and of the alarm records' pruning on a station file holding five
// years (the default retention) of a troubled line's alarms: 30 transitions a day, made once at the
// start; the file's size then is printed.
//   QueryDay: the list's opening query, today's alarms of every bin and kind; ms per query.
//   QueryYear: a whole year, every row read back; ms per query and the rows it gave.
//   QueryYearOneBin: the same year, one bin and one kind.
//   CsvYear: the year's rows turned into the CSV file's bytes (without the write).
//   PruneBatch: one pruning batch, the oldest FlowHistory::kPruneBatchRows rows deleted in one
//     commit; ms per batch, the longest the pruning holds the file at a time.

#include "alarm/alarm_records.h"
#include "db/alarm_log.h"
#include "db/database.h"
#include "db/station_store.h"
#include "history/flow_history.h"

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

namespace {

constexpr int kDays = 1825;
constexpr int kPerDay = 30;
const QDate kFirst(2022, 1, 1);
const QDate kLast = kFirst.addDays(kDays - 1);

struct Station {
    QTemporaryDir dir{QStringLiteral("alarm_history_bench-XXXXXX")};  // in the working folder, on its disk
    std::shared_ptr<blend::db::Database> db;

    Station() {
        const QString main = dir.filePath(QStringLiteral("DB1.mdb"));
        sqlite3* raw = nullptr;
        sqlite3_open(main.toUtf8().constData(), &raw);
        sqlite3_exec(raw, "CREATE TABLE canshu(a)", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
        db = blend::db::Database::open(main, blend::db::Database::Contents::Any, blend::db::Database::Check::AtOpen,
                                       blend::db::storePathBeside(main));
        // Raises, acknowledgements and clearances of every kind and object, as the station stores them.
        db->begin();
        const qint64 start = QDateTime(kFirst, QTime(0, 0)).toMSecsSinceEpoch();
        for (qint64 i = 0; i < qint64{kDays} * kPerDay; ++i) {
            blend::core::AlarmTransition t;
            t.atMs = start + i * (86'400'000 / kPerDay) + 1234;
            t.id = {static_cast<blend::core::AlarmKind>(i % 5), static_cast<int>(i % 5 == 4 ? 1 + i % 2 : 1 + i % 4)};
            t.from = i % 3 == 0 ? blend::core::AlarmState::Normal : blend::core::AlarmState::ActiveUnacked;
            t.to = i % 3 == 0 ? blend::core::AlarmState::ActiveUnacked : blend::core::AlarmState::ActiveAcked;
            t.account = QStringLiteral("一班");
            t.values = {3.2, 40, 21.5, 25, 600000, 12000, true, true};
            blend::db::storeAlarmTransition(*db, t);
        }
        db->commit();
        std::printf("alarm records of %d days (%d rows): %s is %.1f MB\n", kDays, kDays * kPerDay,
                    qPrintable(blend::db::kStoreFileName), QFileInfo(blend::db::storePathBeside(main)).size() / 1e6);
        std::fflush(stdout);
    }
};

Station& station() {
    static Station s;
    return s;
}

void query(benchmark::State& state, const blend::db::AlarmFilter& filter) {
    Station& s = station();
    std::size_t rows = 0;
    for (auto _ : state)
        rows = blend::db::alarmHistory(*s.db, filter).size();
    state.counters["rows"] = static_cast<double>(rows);
}

void QueryDay(benchmark::State& state) {
    query(state, {kLast, kLast, {}, {}, {}});
}
BENCHMARK(QueryDay)->Unit(benchmark::kMillisecond);

void QueryYear(benchmark::State& state) {
    query(state, {kLast.addDays(-364), kLast, {}, {}, {}});
}
BENCHMARK(QueryYear)->Unit(benchmark::kMillisecond);

void QueryYearOneBin(benchmark::State& state) {
    query(state, {kLast.addDays(-364), kLast, 2, {}, blend::core::AlarmKind::FlowDeviation});
}
BENCHMARK(QueryYearOneBin)->Unit(benchmark::kMillisecond);

void CsvYear(benchmark::State& state) {
    const std::vector<blend::db::AlarmRecord> rows =
        blend::db::alarmHistory(*station().db, {kLast.addDays(-364), kLast, {}, {}, {}});
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = blend::alarm::recordsCsv(rows).size();
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(CsvYear)->Unit(benchmark::kMillisecond);

void PruneBatch(benchmark::State& state) {
    Station& s = station();
    const QString before = blend::db::alarmTimeText(QDateTime(kLast, QTime(0, 0)).toMSecsSinceEpoch());
    int deleted = 0;
    for (auto _ : state)
        deleted += blend::db::pruneAlarmEvents(*s.db, before, blend::history::FlowHistory::kPruneBatchRows);
    state.counters["rows_per_batch"] = static_cast<double>(deleted) / static_cast<double>(state.iterations());
}
BENCHMARK(PruneBatch)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    station();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
