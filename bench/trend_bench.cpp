// The trend window on the running console, over a station file holding two years of minutes
// (730 days x 1440 rows, with stops, silent meters and alarms), made once at the start:
//   open to drawn: the window built and shown with its span (24 hours, seven days) until the chart
//     has painted that span's data once, the read and the reduction included; RUNS times each, and
//     a year's span (no goal) three times;
//   the worst gap between poll letters on the meter line (read off the far end of a pseudo-terminal
//     by a thread of their own) from the first open to the last paint, zooms and pans included.
// The last line is "RESULT name=value ..." for bench/check-goals.
//
//     trend_bench [RUNS, default 10]
#include "app/form_zhu.h"
#include "app/station.h"
#include "bench_plant.h"
#include "db/database.h"
#include "db/station_store.h"
#include "events/station_events.h"
#include "trend/trend_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr qint64 kDays = 730;

// The history up to the console's clock: every minute, but for an hour's stop every fifth day;
// bin 3's meter silent one minute in 97; a one-minute spike of bin 1 every week; five alarms a day.
void fillHistory(const blend::app::Environment& env, qint64 last) {
    auto db = blend::db::Database::open(env.databasePath(), blend::db::Database::Contents::Station,
                                        blend::db::Database::Check::AtOpen, env.storePath());
    const qint64 first = last - kDays * 86400;
    db->exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                            " INSERT INTO station.flow_minute SELECT %2 + 60 * i,"
                            " CASE WHEN i % 10080 = 5000 THEN 180 ELSE 38.4 + (i % 7) / 10.0 END, 40,"
                            " 1000 + i * 0.64, 1, 24.6 + (i % 11) / 5.0, 25, 2000 + i * 0.41, 1,"
                            " CASE WHEN i % 97 = 0 THEN NULL ELSE 30 + (i % 5) END, 30, 3000 + i * 0.5, 1,"
                            " 3.5, 4, 4000 + i * 0.06, 1 FROM n"
                            " WHERE NOT (i / 1440 % 5 = 0 AND i % 1440 BETWEEN 600 AND 659)")
                 .arg(kDays * 1440 - 1)
                 .arg(first));
    db->exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                            " INSERT INTO station.alarm_event (at, kind, object, from_state, to_state, flow, set_flow,"
                            " text) SELECT strftime('%Y-%m-%dT%H:%M:%S.000+00:00', %2 + 17280 * i, 'unixepoch'),"
                            " 'flow_deviation', 1 + i % 4, 'normal', 'active_unacked', 30, 40,"
                            " '一号仓流量偏差：流量 30.0 t/h，设定 40 t/h' FROM n")
                 .arg(kDays * 5 - 1)
                 .arg(first));
    std::printf("flow history of %lld days: %s is %.1f MB\n", static_cast<long long>(kDays),
                qPrintable(blend::db::kStoreFileName), QFileInfo(env.storePath()).size() / 1e6);
}

// Builds and shows the window with its span; the time until that span has painted, in ms.
double openToDrawn(blend::app::FormZhu& console, const blend::core::Clock& clock, qint64 days) {
    QElapsedTimer timer;
    timer.start();
    auto* window = new blend::trend::TrendWindow(console.events(), clock, console.environment().storePath(),
                                                 console.environment().programFolder, &console);
    window->setAttribute(Qt::WA_DeleteOnClose);
    QEventLoop loop;
    QObject::connect(window, &blend::trend::TrendWindow::spanPainted, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    const QDateTime now = clock.now();
    if (days == 1)
        window->showSpan(blend::trend::TrendWindow::Span::Day);
    else
        window->showCustom(now.addDays(-days), now);
    window->resize(960, 640);
    window->show();
    loop.exec();
    const double ms = timer.nsecsElapsed() / 1e6;
    // Zoomed in and out and moved about, as an operator looks at it, before it closes.
    for (double factor : {0.5, 0.5, 2.0}) {
        window->zoom(factor);
        QEventLoop again;
        QObject::connect(window, &blend::trend::TrendWindow::spanPainted, &again, &QEventLoop::quit);
        QTimer::singleShot(10000, &again, &QEventLoop::quit);
        again.exec();
    }
    window->pan(-0.25);
    blend::bench::runLoopFor(100);
    window->close();
    blend::bench::runLoopFor(50);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    blend::app::prepareApplication(app);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    static const blend::bench::HandoverClock clock;
    blend::bench::HistoryPlant plant(clock, 0, true);
    fillHistory(plant.env, clock.now().toSecsSinceEpoch());
    blend::app::FormZhu console(plant.env);
    blend::bench::showConsole(console);
    const blend::bench::LineWatch& line = plant.line;
    blend::bench::runLoopFor(1000);

    const qint64 start = line.now();
    std::vector<double> day;
    std::vector<double> week;
    std::vector<double> year;
    for (int i = 0; i < runs; ++i) {
        day.push_back(openToDrawn(console, clock, 1));
        week.push_back(openToDrawn(console, clock, 7));
        if (i < 3)
            year.push_back(openToDrawn(console, clock, 365));
    }
    const qint64 end = line.now();
    blend::bench::runLoopFor(600);
    const std::vector<qint64> gaps = line.gapsBetween(start, end);
    const qint64 worst = gaps.empty() ? -1 : *std::max_element(gaps.begin(), gaps.end());

    using blend::bench::percentile;
    std::printf("poll period 500 ms; %d opens of each span on the shown console, each zoomed and panned after\n", runs);
    std::printf("24 hours, open to drawn:  p50 %6.1f ms, max %6.1f ms\n", percentile(day, 0.5), percentile(day, 1));
    std::printf("7 days, open to drawn:    p50 %6.1f ms, max %6.1f ms\n", percentile(week, 0.5), percentile(week, 1));
    std::printf("365 days, open to drawn:  p50 %6.1f ms, max %6.1f ms\n", percentile(year, 0.5), percentile(year, 1));
    std::printf("poll gaps meanwhile:      %zu, worst %lld ms\n", gaps.size(), static_cast<long long>(worst));
    std::printf(
        "RESULT trend_day_p50_ms=%.1f trend_day_max_ms=%.1f trend_week_p50_ms=%.1f trend_week_max_ms=%.1f "
        "trend_year_p50_ms=%.1f trend_gap_worst_ms=%lld\n",
        percentile(day, 0.5), percentile(day, 1), percentile(week, 0.5), percentile(week, 1), percentile(year, 0.5),
        static_cast<long long>(worst));
    return 0;
}
