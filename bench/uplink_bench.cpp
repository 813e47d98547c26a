// The historian link on the running console, against a private Mosquitto broker:
//   the worst gap between poll letters on the meter line while the link publishes live values
//     (the meters answering, so a value changes at every poll), and while the broker is gone (the
//     link retrying at 1, 2, 4 … s);
//   the outbox's drain once the broker is back: a day of records (250: three bookings, some 30
//     alarm moves, the rest log entries) and then 10 000 (some forty days away), the time from the
//     broker's start until the broker acknowledged the last, and the worst poll gap meanwhile. A
//     historian that stores at once is played by mosquitto_pub confirming every 50 ms what the
//     broker took (the station sends only so far ahead of the confirmations).
// The last line is "RESULT name=value ..." for bench/check-goals.
#include "app/form_zhu.h"
#include "app/station.h"
#include "bench_plant.h"
#include "db/database.h"
#include "events/station_events.h"
#include "support/mosquitto_broker.h"
#include "uplink/uplink.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <cstdio>

namespace {

// Takes the largest of the gaps the line watch reports between two of its own times. With no gap
// in the span it returns -1, so a silent line can't pass for a perfect 0 ms.
qint64 worstGap(const blend::bench::LineWatch& line, qint64 from, qint64 to) {
    const std::vector<qint64> gaps = line.gapsBetween(from, to);
    return gaps.empty() ? -1 : *std::max_element(gaps.begin(), gaps.end());
}

// Records as the station writes them, put into the outbox by a connection of the bench's own.
void fillOutbox(const blend::app::Environment& env, int records) {
    auto db = blend::db::Database::open(env.databasePath(), blend::db::Database::Contents::Station,
                                        blend::db::Database::Check::AtOpen, env.storePath());
    const int alarms = records / 8;
    // Both recursions start at 1 and stop at their bound, so they yield exactly %1 and %2 rows.
    // Taking the newest ids, descending and limited to %1, queues the alarm events just inserted
    // and not older ones in the table.
    db->exec(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                       " INSERT INTO station.alarm_event (at, kind, object, from_state, to_state, flow, set_flow,"
                       " text) SELECT '2026-12-22T08:00:00.000+08:00', 'flow_deviation', 1 + i % 4, 'normal',"
                       " 'active_unacked', 30, 40, '一号仓流量偏差：流量 30.0 t/h，设定 40 t/h' FROM n;"
                       "INSERT INTO station.outbox (kind, source_id, created_ms) SELECT 'alarm_event', id, 0"
                       " FROM station.alarm_event ORDER BY id DESC LIMIT %1;"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2)"
                       " INSERT INTO station.outbox (kind, payload, created_ms) SELECT 'booking',"
                       " '{\"date\":\"2026-12-22\",\"shifts\":[{\"shift\":2,\"tonnes\":[312.5,120,48.2,0]}],"
                       "\"meters\":[{\"bin\":1,\"reading\":\"5312.5\",\"stored\":\"5000.0\",\"verdict\":\"booked\","
                       "\"rebased\":false},{\"bin\":2,\"reading\":\"2120.0\",\"stored\":\"2000.0\",\"verdict\":"
                       "\"booked\",\"rebased\":false},{\"bin\":3,\"reading\":\"348.2\",\"stored\":\"300.0\","
                       "\"verdict\":\"booked\",\"rebased\":false},{\"bin\":4,\"reading\":\"0\",\"stored\":\"0\","
                       "\"verdict\":\"not_heard\",\"rebased\":false}]}', 0 FROM n")
            .arg(alarms)
            .arg(records - alarms));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    blend::app::prepareApplication(app);

    blend::test::MosquittoBroker broker;
    static blend::bench::HandoverClock clock;
    blend::bench::HistoryPlant plant(clock, 0, true);
    {
        QFile pw(plant.dir.filePath(QStringLiteral("broker-password")));
        pw.open(QIODevice::WriteOnly);
        pw.write(blend::test::MosquittoBroker::password().toUtf8() + "\n");
        QFile ini(plant.env.settingsPath());
        ini.open(QIODevice::WriteOnly);
        ini.write(QStringLiteral("[uplink]\nhost=127.0.0.1\nport=%1\nuser=%2\npassword_file=%3\nstation=bench\n")
                      .arg(broker.port())
                      .arg(blend::test::MosquittoBroker::user(), pw.fileName())
                      .toUtf8());
    }
    blend::test::Subscriber sub(broker, QStringLiteral("plant/blending/bench/live"));
    blend::app::FormZhu console(plant.env);
    blend::bench::showConsole(console);
    auto* link = console.findChild<blend::uplink::Uplink*>(QStringLiteral("uplink"));
    if (!link)
        qFatal("the console has no historian link");
    bool connected = false;
    QObject::connect(&console.events(), &blend::events::StationEvents::uplinkChanged,
                     [&](blend::events::UplinkState state, qint64, bool, const QString&) {
                         connected = state == blend::events::UplinkState::Connected;
                     });
    const auto waitUntil = [](const std::function<bool()>& done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            blend::bench::runLoopFor(5);
        return done();
    };
    if (!waitUntil([&] { return connected; }, 10000))
        qFatal("the link did not connect");
    const blend::bench::LineWatch& line = plant.line;

    qint64 from = line.now();
    blend::bench::runLoopFor(20000);
    const qint64 liveGap = worstGap(line, from, line.now());
    const std::size_t live = sub.messages().size();
    std::printf("live values for 20 s: %zu messages, worst poll gap %lld ms\n", live, (long long)liveGap);

    broker.stop();
    from = line.now();
    blend::bench::runLoopFor(20000);
    const qint64 awayGap = worstGap(line, from, line.now());
    std::printf("broker gone for 20 s: worst poll gap %lld ms\n", (long long)awayGap);

    qint64 delivered = 0, taken = 0, confirmed = 0;
    QObject::connect(link, &blend::uplink::Uplink::recordDelivered, [&](qint64 position) {
        ++delivered;
        taken = std::max(taken, position);
    });
    QProcess confirmation;
    QTimer confirmer;
    QObject::connect(&confirmer, &QTimer::timeout, [&] {
        if (taken <= confirmed || confirmation.state() != QProcess::NotRunning)
            return;
        confirmed = taken;
        confirmation.start(
            QStringLiteral("mosquitto_pub"),
            {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(broker.port()),
             QStringLiteral("-u"), blend::test::MosquittoBroker::user(), QStringLiteral("-P"),
             blend::test::MosquittoBroker::password(), QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-r"),
             QStringLiteral("-t"), QStringLiteral("plant/blending/bench/stored"), QStringLiteral("-m"),
             QStringLiteral(R"({"schema":1,"station":"bench","stream":"%1","stored":%2})")
                 .arg(link->stream())
                 .arg(confirmed)});
    });
    confirmer.start(50);
    double drainMs[2] = {0, 0};
    qint64 drainGap = 0;
    const int sizes[2] = {250, 10000};
    for (int round = 0; round < 2; ++round) {
        broker.stop();
        waitUntil([&] { return !connected; }, 10000);
        fillOutbox(plant.env, sizes[round]);
        delivered = 0;
        from = line.now();
        QElapsedTimer t;
        t.start();
        broker.start();
        waitUntil([&] { return connected; }, 120000);
        const double reconnectMs = t.nsecsElapsed() / 1e6;
        if (!waitUntil([&] { return delivered >= sizes[round]; }, 300000))
            std::printf("only %lld of %d delivered\n", (long long)delivered, sizes[round]);
        drainMs[round] = t.nsecsElapsed() / 1e6 - reconnectMs;
        drainGap = std::max(drainGap, worstGap(line, from, line.now()));
        std::printf(
            "drain of %d records: reconnected %.0f ms after the broker's start (the back-off), then %.0f ms "
            "(%.0f records/s); worst poll gap %lld ms\n",
            sizes[round], reconnectMs, drainMs[round], sizes[round] / (drainMs[round] / 1000), (long long)drainGap);
    }
    std::printf(
        "RESULT live_gap_worst_ms=%lld live_messages=%zu away_gap_worst_ms=%lld drain_day_ms=%.0f "
        "drain_10000_ms=%.0f drain_rate_per_s=%.0f drain_gap_worst_ms=%lld\n",
        (long long)liveGap, live, (long long)awayGap, drainMs[0], drainMs[1], 10000 / (drainMs[1] / 1000),
        (long long)drainGap);
    return 0;
}
