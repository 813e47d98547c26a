// Cost of the per-minute flow history on a station file holding two years of minutes
// (730 days x 1440 rows), made once at the start; the file's size then is printed.
//   MinuteWrite: one minute's row appended, as the history writes it at each minute boundary (one
//     statement, one commit with the station's synchronous=EXTRA and rollback journal); ms per row.
//   PruneBatch: one pruning batch, the oldest FlowHistory::kPruneBatchRows rows deleted in one
//     commit; ms per batch, the longest the history holds the file at a time.

#include "db/database.h"
#include "db/flow_minutes.h"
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

constexpr qint64 kDays = 730;
const qint64 kFirst = QDateTime(QDate(2024, 1, 1), QTime(0, 0)).toSecsSinceEpoch();

struct Station {
    QTemporaryDir dir{QStringLiteral("flow_history_bench-XXXXXX")};  // in the working folder, on its disk
    std::shared_ptr<blend::db::Database> db;
    qint64 next = kFirst + kDays * 86400;

    Station() {
        const QString main = dir.filePath(QStringLiteral("DB1.mdb"));
        sqlite3* raw = nullptr;
        sqlite3_open(main.toUtf8().constData(), &raw);
        sqlite3_exec(raw, "CREATE TABLE canshu(a)", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
        db = blend::db::Database::open(main, blend::db::Database::Contents::Any, blend::db::Database::Check::AtOpen,
                                       blend::db::storePathBeside(main));
        db->exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                                " INSERT INTO station.flow_minute SELECT %2 + 60 * i, 38.4 + (i % 7) / 10.0, 40,"
                                " 1000 + i * 0.64, 1, 24.6, 25, 2000 + i * 0.41, 1, NULL, 30, 3000.0, 0,"
                                " 3.5, 4, 4000 + i * 0.06, 1 FROM n")
                     .arg(kDays * 1440 - 1)
                     .arg(kFirst));
        std::printf("flow history of %lld days (%lld rows): %s is %.1f MB\n", static_cast<long long>(kDays),
                    static_cast<long long>(kDays * 1440), qPrintable(blend::db::kStoreFileName),
                    QFileInfo(blend::db::storePathBeside(main)).size() / 1e6);
        std::fflush(stdout);
    }
};

Station& station() {
    static Station s;
    return s;
}

void MinuteWrite(benchmark::State& state) {
    Station& s = station();
    blend::core::FlowMinute row;
    for (int i = 0; i < 4; ++i)
        row.bins[i] = {38.2 + i, 40, 1234.5 + i, true};
    for (auto _ : state) {
        row.minuteStart = s.next;
        s.next += 60;
        blend::db::writeFlowMinute(*s.db, row);
    }
}
BENCHMARK(MinuteWrite)->Unit(benchmark::kMillisecond)->Iterations(300);

void PruneBatch(benchmark::State& state) {
    Station& s = station();
    int deleted = 0;
    for (auto _ : state)
        deleted += blend::db::pruneFlowMinutes(*s.db, s.next, blend::history::FlowHistory::kPruneBatchRows);
    state.counters["rows_per_batch"] = static_cast<double>(deleted) / static_cast<double>(state.iterations());
}
BENCHMARK(PruneBatch)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
    station();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
