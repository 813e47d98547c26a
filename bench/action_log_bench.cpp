// The operator action log on a station file holding ten years of entries, made once at the start in
// the temporary folder (TMPDIR: bench/check-goals points it at a disk). Ten years at about 100 entries
// a shift (logins and logouts, starts, stops and parameter writes, alarm acknowledgements, the
// booking, prints; a generous count: a quiet shift has a dozen) are 3 x 365 x 10 x 100 = 1 095 000.
//   VerifyTenYears: the whole chain walked as blendstation-verify-log and the start-up check walk it,
//     on a connection of its own; s per walk, entries per second.
//   AppendEntry: one entry appended as an action outside a transaction writes it (read the last hash,
//     hash, insert; one commit of the station file with synchronous=EXTRA); ms per entry. Inside a
//     booking it joins the booking's commit: bench/booking_bench measures that press whole.
#include "action_log_fill.h"
#include "core/action_chain.h"
#include "db/action_log.h"
#include "db/database.h"
#include "db/station_store.h"

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

namespace {

constexpr qint64 kEntries = 3LL * 365 * 10 * 100;

blend::core::ActionFields entry(qint64 n) {
    static const char* actions[] = {"login", "parameters_written", "line_started", "alarm_acknowledged", "logout"};
    return {QStringLiteral("2026-01-01T08:%1:%2.000+08:00")
                .arg(n / 60 % 60, 2, 10, QChar(u'0'))
                .arg(n % 60, 2, 10, QChar(u'0')),
            QStringLiteral("二班"),
            QString::fromLatin1(actions[n % 5]),
            QStringLiteral(R"({"i":[1,1,1,1],"p":[1.2,1.2,1.2,1.2],"selected":[true,true,false,true],)"
                           R"("set_flow":[%1,20,0,40]})")
                .arg(n % 97),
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
        QElapsedTimer timer;
        timer.start();
        blend::bench::fillActionLog(*db, kEntries, entry);
        std::fprintf(stderr, "action log of %lld entries (ten years at 100 a shift), made in %.1f s: %s is %.0f MB\n",
                     static_cast<long long>(kEntries), timer.elapsed() / 1e3, qPrintable(blend::db::kStoreFileName),
                     QFileInfo(store).size() / 1e6);
        std::fflush(stderr);
    }
};

Station& station() {
    static Station s;
    return s;
}

void VerifyTenYears(benchmark::State& state) {
    Station& s = station();
    qint64 entries = 0;
    for (auto _ : state) {
        const blend::db::ChainVerdict verdict = blend::db::verifyActionLogFile(s.store);
        if (verdict.broken)
            state.SkipWithError(qPrintable(verdict.broken->text));
        entries = verdict.entries;
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["entries_per_s"] = benchmark::Counter(
        static_cast<double>(entries) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(VerifyTenYears)->Unit(benchmark::kSecond)->Iterations(3);

void AppendEntry(benchmark::State& state) {
    Station& s = station();
    qint64 n = kEntries;
    for (auto _ : state)
        blend::db::appendAction(*s.db, entry(++n));
}
BENCHMARK(AppendEntry)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    station();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
