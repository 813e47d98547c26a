// The historian sink's rate: N bookings published at once with QoS 1 (one mosquitto_pub reading
// them line by line) to a private broker, stored by the built sink in a private PostgreSQL cluster
// with fsync on (BENCH_NO_FSYNC=1: off); the time from the first publish until the last row is in.
// Beyond about 1000 at once mosquitto_pub -l itself slows to some 10 a second: keep N below.
// The last line is "RESULT name=value ..." for bench/check-goals.
#include "support/mosquitto_broker.h"
#include "support/postgres_cluster.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cstdio>

namespace {

// One station's bookings in the order it makes them, each with its position in the station's
// stream, so the sink also keeps and publishes what it has stored without a gap.
QByteArray booking(int n) {
    return QStringLiteral(
               R"({"historical":true,"id":"line1:booking:%1","kind":"booking","schema":1,"seq":%1,)"
               R"("station":"line1","stream":"bench","pos":%1,"floor":1,)"
               R"("time":"2026-12-22T15:55:00.412+08:00","record":{)"
               R"("at":"2026-12-22T15:55:00.000+08:00","date":"2026-12-22",)"
               R"("shifts":[{"shift":2,"tonnes":[12.5,0,50,0]}],)"
               R"("meters":[{"bin":1,"reading":"112.5","stored":"100.0","verdict":"booked","rebased":false}]}})")
        .arg(n)
        .toUtf8();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    blend::test::MosquittoBroker broker;
    blend::test::PostgresCluster db(qEnvironmentVariableIsEmpty("BENCH_NO_FSYNC"));
    QTemporaryDir dir;
    QFile pw(dir.filePath(QStringLiteral("broker-password")));
    pw.open(QIODevice::WriteOnly);
    pw.write(blend::test::MosquittoBroker::password().toUtf8() + "\n");
    pw.close();
    QFile ini(dir.filePath(QStringLiteral("sink.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write(QStringLiteral("[broker]\nhost=127.0.0.1\nport=%1\nuser=%2\npassword_file=%3\nclient_id=bench\n"
                             "[database]\nconnection=\"%4\"\npassword_file=%5\n")
                  .arg(broker.port())
                  .arg(blend::test::MosquittoBroker::user(), pw.fileName(), db.connection(), db.passwordFile())
                  .toUtf8());
    ini.close();
    QProcess sink;
    sink.setProcessChannelMode(QProcess::MergedChannels);
    sink.start(QStringLiteral(BLEND_PROGRAM_DIR "/blendstation-historian-sink"),
               {QStringLiteral("--config"), ini.fileName()});
    QByteArray log;
    while (!log.contains("subscribing") && sink.waitForReadyRead(15'000))
        log += sink.readAll();
    if (!log.contains("subscribing")) {
        std::fprintf(stderr, "the sink did not subscribe:\n%s\n", log.constData());
        return 1;
    }
    QThread::msleep(300);

    QByteArray lines;
    for (int i = 1; i <= n; ++i)
        lines += booking(i) + '\n';
    QProcess pub;
    QElapsedTimer t;
    t.start();
    pub.start(QStringLiteral("mosquitto_pub"),
              {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(broker.port()),
               QStringLiteral("-u"), blend::test::MosquittoBroker::user(), QStringLiteral("-P"),
               blend::test::MosquittoBroker::password(), QStringLiteral("-q"), QStringLiteral("1"),
               QStringLiteral("-t"), QStringLiteral("plant/blending/line1/booking"), QStringLiteral("-l")});
    // No event loop here: the lines go out while waiting for them to be written.
    pub.waitForStarted(10'000);
    pub.write(lines);
    while (pub.bytesToWrite() > 0 && pub.waitForBytesWritten(30'000)) {
    }
    pub.closeWriteChannel();
    int stored = 0;
    while (t.elapsed() < 120'000 && (stored = db.rows(QStringLiteral("bookings"))) < n)
        QThread::msleep(20);
    const qint64 ms = t.elapsed();
    pub.waitForFinished(10'000);
    sink.terminate();
    sink.waitForFinished(10'000);
    std::printf("%d of %d bookings stored in %lld ms\n", stored, n, static_cast<long long>(ms));
    std::printf("RESULT sink_bookings=%d sink_stored=%d sink_ms=%lld sink_bookings_per_s=%.0f\n", n, stored,
                static_cast<long long>(ms), ms > 0 ? stored * 1000.0 / double(ms) : 0.0);
    return stored == n ? 0 : 1;
}
