// The historian sink between a real Mosquitto broker and a real PostgreSQL cluster, both started by
// the test: what the station publishes is stored once, resends change nothing, a sink killed while
// bookings go out or in the middle of storing one loses none, TLS is checked, and a bad message is
// logged and skipped.
#include "db/database.h"
#include "support/killed_station.h"
#include "support/message_box_answerer.h"
#include "support/mosquitto_broker.h"
#include "support/postgres_cluster.h"
#include "support/shift_station.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <signal.h>

using namespace blend;

namespace {

// The same day as the date written out in booking(), and the one book() passes for each booking.
const QDate kDay(2026, 12, 22);

// The built sink with an INI naming the broker and the cluster, both passwords in files.
struct Sink {
    // The broker and the cluster are only referenced, so a test must declare both before its sink
    // and keep them until it is destroyed.
    const test::MosquittoBroker& broker;
    const test::PostgresCluster& db;
    QTemporaryDir dir;
    std::unique_ptr<QProcess> process;
    // Gathers the output of successive runs: each read drains the process, and launch() replaces
    // the process itself.
    QByteArray log;

    // caFile: for a broker with TLS, the CA the sink checks it against.
    // user: the broker login, the test's own unless given (its password is the same).
    Sink(const test::MosquittoBroker& b, const test::PostgresCluster& d, const QString& caFile = {},
         const QString& user = {})
        : broker(b), db(d) {
        QFile pw(dir.filePath(QStringLiteral("broker-password")));
        EXPECT_TRUE(pw.open(QIODevice::WriteOnly));
        pw.write(test::MosquittoBroker::password().toUtf8() + "\n");
        QFile ini(iniPath());
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[broker]\nhost=127.0.0.1\nport=%1\nuser=%2\npassword_file=%3\n"
                                 "client_id=historian-test\ntopic=plant/blending/+/#\n%6"
                                 "[database]\nconnection=\"%4\"\npassword_file=%5\n")
                      .arg(broker.port())
                      .arg(user.isEmpty() ? test::MosquittoBroker::user() : user, pw.fileName(), db.connection(),
                           db.passwordFile(),
                           caFile.isEmpty() ? QString() : QStringLiteral("tls=1\nca_file=%1\n").arg(caFile))
                      .toUtf8());
    }
    ~Sink() { kill(SIGTERM); }
    QString iniPath() const { return dir.filePath(QStringLiteral("sink.ini")); }

    // Starts it and waits until it has subscribed.
    void start() {
        launch();
        // A failed ASSERT only leaves start(), not the test that called it. The log printed here
        // then tells why the later checks fail as well.
        ASSERT_TRUE(waitForLog("subscribing")) << log.toStdString();
        // The subscription's SUBACK comes just after.
        QThread::msleep(300);
    }
    // Starts the process without waiting for a subscription. A test calls this directly when the
    // sink is expected not to get that far.
    void launch() {
        process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral(BLEND_PROGRAM_DIR "/blendstation-historian-sink"),
                       {QStringLiteral("--config"), iniPath()});
    }
    // Sends any signal, waits for the end and collects the last output, so that log is complete
    // afterwards. The leading :: below picks the system call instead of this method.
    void kill(int signal) {
        if (!process || process->state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(process->processId()), signal);
        process->waitForFinished(10'000);
        log += process->readAll();
    }
    // Searches the whole log and not just the latest read, so a text split across two reads is
    // still found. Returns false when the time is up or the process has ended without writing the
    // text.
    bool waitForLog(const QByteArray& text, int ms = 15'000) {
        const QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            // A process that has ended writes nothing more, so waiting for the deadline would be
            // wasted. The read after the loop still picks up its last words.
            if (process->state() == QProcess::NotRunning)
                break;
            process->waitForReadyRead(50);
            log += process->readAll();
            if (log.contains(text))
                return true;
        }
        log += process->readAll();
        return log.contains(text);
    }
};

// Waits until table has at least n rows, then a little longer for any that should not come.
int rowsSettled(const test::PostgresCluster& db, const QString& table, int n, int ms = 15'000) {
    const QDeadlineTimer deadline(ms);
    // Events are processed while waiting because a station under test lives in this process, and
    // it could send nothing if its event loop stood still.
    while (db.rows(table) < n && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    // Gives a surplus row time to arrive. With n = 1 and a message stored twice, the function
    // returns 2 and the caller's comparison with 1 fails, so one call checks for both loss and
    // duplication.
    QThread::msleep(500);
    return db.rows(table);
}

// Runs mosquitto_pub with QoS 1, so it exits with success only after the broker has acknowledged
// the message. When this returns without a failure, the message is the broker's to deliver.
void publish(const test::MosquittoBroker& broker, const QString& topic, const QByteArray& payload) {
    QProcess p;
    QStringList arguments{
        QStringLiteral("-h"), QStringLiteral("127.0.0.1"),   QStringLiteral("-p"), QString::number(broker.port()),
        QStringLiteral("-u"), test::MosquittoBroker::user(), QStringLiteral("-P"), test::MosquittoBroker::password(),
        QStringLiteral("-q"), QStringLiteral("1"),           QStringLiteral("-t"), topic,
        QStringLiteral("-m"), QString::fromUtf8(payload)};
    // A broker with TLS needs its CA named here too, or the client would refuse its certificate.
    if (broker.tls())
        arguments << QStringLiteral("--cafile") << broker.caFile();
    p.start(QStringLiteral("mosquitto_pub"), arguments);
    ASSERT_TRUE(p.waitForFinished(10'000) && p.exitCode() == 0) << p.readAllStandardError().toStdString();
}

// The number goes into both the id and the seq, and the rest is constant. Two calls with the same
// n therefore give identical bytes, a true resend, while a different n is a new message with the
// same contents.
QByteArray booking(int n) {
    return QStringLiteral(R"({"historical":false,"id":"line7:booking:%1","kind":"booking","schema":1,"seq":%1,)"
                          R"("station":"line7","time":"2026-12-22T15:55:00.412+08:00","record":{)"
                          R"("at":"2026-12-22T15:55:00.000+08:00","date":"2026-12-22",)"
                          R"("shifts":[{"shift":2,"tonnes":[12.5,0,50,0]}],"meters":[]}})")
        .arg(n)
        .toUtf8();
}

// A psql session holding an exclusive lock on table until it ends: an insert into it waits.
struct TableLock {
    // The transaction is left open on purpose, since a table lock lasts until its transaction
    // ends. That is why psql has to stay alive with its input open.
    QProcess psql;
    TableLock(const test::PostgresCluster& db, const QString& table) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QFile pw(db.passwordFile());
        EXPECT_TRUE(pw.open(QIODevice::ReadOnly));
        // The password reaches psql through its environment, as there is no terminal to ask on.
        // Trimming removes the newline at the end of the line.
        env.insert(QStringLiteral("PGPASSWORD"), QString::fromUtf8(pw.readLine()).trimmed());
        psql.setProcessEnvironment(env);
        psql.start(QStringLiteral("psql"),
                   {QStringLiteral("-X"), QStringLiteral("-qAt"), QStringLiteral("-d"), db.connection()});
        // Exclusive mode conflicts with the lock an insert takes, but not with a plain select, so
        // the test can still read the table while the sink is held up.
        psql.write(QStringLiteral("begin; lock table %1 in exclusive mode;\n").arg(table).toUtf8());
        EXPECT_TRUE(psql.waitForBytesWritten(10'000));
        // Having written the command does not mean that the server has run it. The lock table is
        // asked until the lock is granted, otherwise an insert could slip through before it.
        const QString held = QStringLiteral(
                                 "select count(*) from pg_locks where relation = '%1'::regclass and "
                                 "mode = 'ExclusiveLock' and granted")
                                 .arg(table);
        const QDeadlineTimer deadline(10'000);
        while (!deadline.hasExpired() && db.query(held) != QStringList{QStringLiteral("1")})
            QThread::msleep(20);
        EXPECT_EQ(db.query(held), QStringList{QStringLiteral("1")}) << psql.readAllStandardError().toStdString();
    }
    ~TableLock() {
        // The end of its input makes psql quit. The server then rolls the open transaction back
        // and releases the lock.
        psql.closeWriteChannel();
        psql.waitForFinished(10'000);
    }
};

struct LinkedStation : test::ShiftStation {
    test::MessageBoxAnswerer answerer;

    void configure(const test::MosquittoBroker& broker, const QString& user = test::MosquittoBroker::user()) {
        QFile pw(folder.path() + QStringLiteral("/broker-password"));
        ASSERT_TRUE(pw.open(QIODevice::WriteOnly));
        pw.write(test::MosquittoBroker::password().toUtf8() + "\n");
        pw.close();
        QFile f(env.settingsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[uplink]\nhost=127.0.0.1\nport=%1\nuser=%2\npassword_file=%3\nstation=line3\n")
                    .arg(broker.port())
                    .arg(user, pw.fileName())
                    .toUtf8());
    }
    void book(const QTime& at, const QStringList& totals) {
        setTotals(totals);
        tickAt(kDay, at);
        press();
    }
    qint64 outboxRows() const {
        return test::tableRows(folder.path() + QStringLiteral("/blendstation.sqlite"), QStringLiteral("outbox")).size();
    }
    // Runs the event loop until the historian has confirmed everything, or ms have passed.
    qint64 outboxRowsSettled(int ms = 15'000) const {
        const QDeadlineTimer deadline(ms);
        while (outboxRows() > 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return outboxRows();
    }
};

// The example broker configuration's queue and size limits and its ACL, for the test's broker (which
// has its own listener, logins and persistence).
QByteArray exampleBrokerSettings() {
    QFile conf(QStringLiteral(BLEND_SINK_SOURCE_DIR "/broker.conf.example"));
    EXPECT_TRUE(conf.open(QIODevice::ReadOnly));
    QByteArray settings;
    for (const QByteArray& line : conf.readAll().split('\n'))
        if (line.startsWith("max_") || line.startsWith("message_size_limit"))
            settings += line + '\n';
    return settings + "acl_file " BLEND_SINK_SOURCE_DIR "/broker.acl.example\n";
}

}  // namespace

TEST(HistorianSink, TheStationsBookingsAreStoredOnceAndNoneIsLostWhenTheSinkIsKilled) {
    test::MosquittoBroker broker;
    test::PostgresCluster db;
    Sink sink(broker, db);
    sink.start();
    LinkedStation s;
    s.configure(broker);
    s.clock.set(QDateTime(kDay, QTime(15, 50)));
    s.start();
    // Online first, so the booking goes out live rather than from the outbox.
    ASSERT_EQ(rowsSettled(db, QStringLiteral("station_status"), 1), 1) << sink.log.toStdString();
    s.sql(QStringLiteral("update cunchu set yihao='100.0', erhao='200.0', sanhao='300.0', sihao='400.0'"));
    s.book(QTime(15, 55), {"112.5", "200.0", "350.0", "0"});

    ASSERT_EQ(rowsSettled(db, QStringLiteral("bookings"), 1), 1) << sink.log.toStdString();
    EXPECT_EQ(db.query(QStringLiteral("select station, date, historical, shifts->0->>'shift', "
                                      "meters->0->>'verdict', record->'shifts'->0->'tonnes' from bookings")),
              QStringList{QStringLiteral("line3|2026-12-22|f|2|booked|[12.5, 0, 50, 0]")});
    EXPECT_TRUE(db.query(QStringLiteral("select message_id from bookings")).value(0).contains(":booking:"));
    // The booking's log entry and the station's online status come along.
    EXPECT_GE(rowsSettled(db, QStringLiteral("action_log"), 1), 1);
    EXPECT_EQ(db.query(QStringLiteral("select count(*) from action_log where action = 'shift_booked'")),
              QStringList{QStringLiteral("1")});
    EXPECT_EQ(db.query(QStringLiteral("select state from station_status")), QStringList{QStringLiteral("online")});

    // Killed outright, as a power cut would; the broker keeps its session's messages meanwhile.
    sink.kill(SIGKILL);
    s.book(QTime(23, 55), {"120.0", "210.0", "360.0", "0"});
    s.book(QTime(7, 55), {"130.0", "220.0", "370.0", "0"});
    s.book(QTime(15, 55), {"140.0", "230.0", "380.0", "0"});
    // The broker takes them; the station keeps them, unconfirmed, until the sink is back.
    const QDeadlineTimer deadline(3'000);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_GE(s.outboxRows(), 3);
    sink.start();
    EXPECT_EQ(rowsSettled(db, QStringLiteral("bookings"), 4), 4) << sink.log.toStdString();
    EXPECT_EQ(s.outboxRowsSettled(), 0) << sink.log.toStdString();
    EXPECT_EQ(db.query(QStringLiteral("select count(distinct message_id) from bookings")),
              QStringList{QStringLiteral("4")});
}

// A station's records reach the table though the broker loses messages on the way: the station
// keeps each until the sink confirms it, sends again what stays unconfirmed, and the sink asks again
// for a gap it sees. Each case: records waiting in the station's outbox when it starts.
struct LossCase {
    const char* name;
    enum Broker { Default, Queue20, Example } broker;
    bool persistence;
    int records;
    bool sinkAway;       // stopped (its session kept at the broker) while the station sends
    bool brokerForgets;  // restarted without persistence before the sink is back
};

class NoRecordIsLost : public ::testing::TestWithParam<LossCase> {};

TEST_P(NoRecordIsLost, WhenTheBrokerDropsOrForgetsMessages) {
    const LossCase& c = GetParam();
    const QByteArray config = c.broker == LossCase::Queue20   ? QByteArray("max_queued_messages 20\n")
                              : c.broker == LossCase::Example ? exampleBrokerSettings()
                                                              : QByteArray();
    const bool example = c.broker == LossCase::Example;
    test::MosquittoBroker broker(false, config, c.persistence);
    if (example) {
        for (const char* user : {"historian", "line3"})
            broker.addUser(QString::fromLatin1(user), test::MosquittoBroker::password());
        broker.start();
    }
    test::PostgresCluster db;
    Sink sink(broker, db, {}, example ? QStringLiteral("historian") : QString());
    sink.start();
    if (c.sinkAway)
        sink.kill(SIGTERM);
    LinkedStation s;
    s.configure(broker, example ? QStringLiteral("line3") : test::MosquittoBroker::user());
    db::Database::open(s.folder.dbPath(), db::Database::Contents::Station, db::Database::Check::AtOpen,
                       s.env.storePath())
        ->exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                              "INSERT INTO station.outbox (kind, payload, created_ms) "
                              "SELECT 'booking', '{\"date\":\"2026-12-22\",\"shifts\":[{\"shift\":1}]}', i FROM n")
                   .arg(c.records));
    s.clock.set(QDateTime(kDay, QTime(15, 50)));
    s.start();
    if (c.sinkAway) {
        const QDeadlineTimer away(3'000);
        while (!away.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (c.brokerForgets) {
            broker.stop();
            broker.start();
        }
        sink.start();
    }
    EXPECT_EQ(s.outboxRowsSettled(100'000), 0) << (sink.waitForLog("never", 1), sink.log.right(3000).toStdString());
    EXPECT_EQ(db.query(QStringLiteral("select count(*), count(distinct message_id) from bookings")),
              QStringList{QStringLiteral("%1|%1").arg(c.records)});
}

INSTANTIATE_TEST_SUITE_P(HistorianSink, NoRecordIsLost,
                         ::testing::Values(
                             // Mosquitto's default: 1000 messages queued for an absent session, the rest dropped.
                             LossCase{"SinkAwayOnTheDefaultQueueOf1000", LossCase::Default, true, 10'000, true, false},
                             LossCase{"SinkAwayOnTheExampleConfiguration", LossCase::Example, true, 10'000, true,
                                      false},
                             LossCase{"AQueueOf20WithTheSinkThere", LossCase::Queue20, true, 1000, false, false},
                             LossCase{"BrokerRestartedWithoutPersistence", LossCase::Default, false, 2000, true, true}),
                         [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

// The example broker configuration's ACL: a station's login writes its own topics only, so it
// cannot put rows under another station's name, nor confirm another station's records; the sink,
// under its own login, stores and confirms, and a real station's records drain through it.
TEST(HistorianSink, AStationsLoginCannotWriteAnotherStationsRows) {
    const QByteArray example = exampleBrokerSettings();
    ASSERT_TRUE(example.contains("message_size_limit 1048576")) << example.toStdString();
    test::MosquittoBroker broker(false, example);
    for (const char* user : {"historian", "line3", "line4"})
        broker.addUser(QString::fromLatin1(user), test::MosquittoBroker::password());
    broker.start();
    test::PostgresCluster db;
    Sink sink(broker, db, {}, QStringLiteral("historian"));
    sink.start();
    const QString pw = test::MosquittoBroker::password();
    const auto as = [](QByteArray message, const char* station) { return message.replace("line7", station); };
    EXPECT_TRUE(broker.publish(QStringLiteral("plant/blending/line4/booking"), as(booking(1), "line4"), false,
                               QStringLiteral("line3"), pw));
    EXPECT_TRUE(broker.publish(QStringLiteral("plant/blending/line4/stored"),
                               R"({"schema":1,"station":"line4","stream":"x","stored":99})", true,
                               QStringLiteral("line3"), pw));
    // Its own topic naming another station: the broker lets it through, the sink refuses it.
    EXPECT_TRUE(broker.publish(QStringLiteral("plant/blending/line3/booking"), as(booking(2), "line4"), false,
                               QStringLiteral("line3"), pw));
    EXPECT_TRUE(sink.waitForLog("station line4 in a message on line3's topic")) << sink.log.toStdString();
    EXPECT_TRUE(broker.publish(QStringLiteral("plant/blending/line4/booking"), as(booking(3), "line4"), false,
                               QStringLiteral("line4"), pw));
    EXPECT_EQ(rowsSettled(db, QStringLiteral("bookings"), 1), 1) << sink.log.toStdString();
    EXPECT_EQ(db.query(QStringLiteral("select station, message_id from bookings")),
              QStringList{QStringLiteral("line4|line4:booking:3")});
    test::Subscriber confirmations(broker, QStringLiteral("plant/blending/line4/stored"));
    confirmations.collectFor(500);
    EXPECT_TRUE(confirmations.messages().empty()) << "line3 wrote line4's confirmation";

    LinkedStation s;
    s.configure(broker, QStringLiteral("line3"));
    s.clock.set(QDateTime(kDay, QTime(15, 50)));
    s.start();
    s.sql(QStringLiteral("update cunchu set yihao='100.0', erhao='200.0', sanhao='300.0', sihao='400.0'"));
    s.book(QTime(15, 55), {"112.5", "200.0", "350.0", "0"});
    EXPECT_EQ(rowsSettled(db, QStringLiteral("bookings"), 2), 2) << sink.log.toStdString();
    EXPECT_EQ(s.outboxRowsSettled(), 0) << sink.log.toStdString();
}

// A message past message_size_limit is refused before it is parsed; the next is stored.
TEST(HistorianSink, AMessageLargerThanTheLimitIsRefusedUnread) {
    test::MosquittoBroker broker;
    test::PostgresCluster db;
    Sink sink(broker, db);
    sink.start();
    const QByteArray large =
        QByteArray(booking(1)).replace(R"("meters":[])", R"("meters":[")" + QByteArray(2 << 20, 'x') + R"("])");
    ASSERT_TRUE(broker.publish(QStringLiteral("plant/blending/line7/booking"), large));
    EXPECT_TRUE(sink.waitForLog("refused a message of " + QByteArray::number(large.size()) +
                                " bytes on plant/blending/line7/booking: larger than message_size_limit 1048576"))
        << sink.log.left(2000).toStdString();
    ASSERT_TRUE(broker.publish(QStringLiteral("plant/blending/line7/booking"), booking(2)));
    EXPECT_EQ(rowsSettled(db, QStringLiteral("bookings"), 1), 1) << sink.log.left(2000).toStdString();
    EXPECT_EQ(db.query(QStringLiteral("select message_id from bookings")),
              QStringList{QStringLiteral("line7:booking:2")});
}

// The broker hears that a message is stored only once it is committed: a sink that dies while its
// insert waits (killed, or its database connection cut) gets the message again when it comes back.
TEST(HistorianSink, AMessageLostInTheMiddleOfItsInsertComesAgain) {
    test::MosquittoBroker broker;
    test::PostgresCluster db;
    const struct {
        const char* how;
        bool kill;  // else the database ends the sink's connection
    } cases[] = {{"sink killed", true}, {"database connection cut", false}};
    // Counts on across both cases, since they share the broker and the tables. The first case
    // publishes bookings 1 and 2, the second 3 and 4, so n is always the number of rows expected
    // in the end.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // A new object with a new folder, but the INI names the same client id, so the broker sees
        // the same subscriber in both cases.
        Sink sink(broker, db);
        sink.start();
        publish(broker, QStringLiteral("plant/blending/line7/booking"), booking(++n));
        ASSERT_EQ(rowsSettled(db, QStringLiteral("bookings"), n), n) << sink.log.toStdString();
        {
            // Taken only after the first booking is stored, which shows that the sink works. The
            // block ends before the sink is restarted, because its insert would otherwise wait
            // again.
            TableLock lock(db, QStringLiteral("bookings"));
            publish(broker, QStringLiteral("plant/blending/line7/booking"), booking(++n));
            // Finds the connection whose insert is held up by the lock. Waiting for it makes sure
            // that the sink is interrupted during the insert and not before it; the pid also
            // serves to cut that connection.
            const QString waiting = QStringLiteral(
                "select pid from pg_stat_activity where wait_event_type = 'Lock' and query like 'insert into "
                "bookings%'");
            const QDeadlineTimer deadline(10'000);
            while (!deadline.hasExpired() && db.query(waiting).isEmpty())
                QThread::msleep(20);
            const QStringList pid = db.query(waiting);
            ASSERT_EQ(pid.size(), 1) << sink.log.toStdString();
            if (c.kill) {
                sink.kill(SIGKILL);
            } else {
                // Only the database connection is cut. The sink is expected to notice, log the
                // topic and exit with code 1 by itself, so the test waits for it instead of
                // sending a signal.
                db.query(QStringLiteral("select pg_terminate_backend(%1)").arg(pid.front()));
                ASSERT_TRUE(sink.process->waitForFinished(10'000));
                sink.log += sink.process->readAll();
                EXPECT_EQ(sink.process->exitCode(), 1);
                EXPECT_TRUE(sink.log.contains("database failed on a message on plant/blending/line7/booking"))
                    << sink.log.toStdString();
            }
        }
        // The interrupted booking must have left nothing behind: in the first case n is 2 and one
        // row is there.
        EXPECT_EQ(db.rows(QStringLiteral("bookings")), n - 1);
        sink.start();
        // Exactly n rows, so the booking came again and was stored, but not twice.
        EXPECT_EQ(rowsSettled(db, QStringLiteral("bookings"), n), n) << sink.log.toStdString();
    }
}

// Over TLS the sink checks the broker's certificate: with the broker's CA it stores, with another CA
// it says why it cannot connect and stores nothing.
TEST(HistorianSink, OverTlsTheBrokersCertificateIsChecked) {
    test::MosquittoBroker broker(true);
    test::PostgresCluster db;
    {
        // Its block ends before the good sink starts. Both use the same client id, and a broker
        // drops the older connection when a second one arrives under the same id.
        Sink wrong(broker, db, broker.otherCaFile());
        wrong.launch();
        // Uses launch() and its own wait, because start() would fail for want of a subscription.
        EXPECT_TRUE(wrong.waitForLog("not reached (A TLS error occurred.)")) << wrong.log.toStdString();
        EXPECT_FALSE(wrong.log.contains("subscribing")) << wrong.log.toStdString();
    }
    Sink sink(broker, db, broker.caFile());
    sink.start();
    publish(broker, QStringLiteral("plant/blending/line7/booking"), booking(1));
    EXPECT_EQ(rowsSettled(db, QStringLiteral("bookings"), 1), 1) << sink.log.toStdString();
}

// From the station to the table: bookings made while the broker is away arrive once each, marked
// historical; a station killed right after booking (its file made afresh under the same station
// name, as on a new PC) delivers its booking after its restart, and it is not taken for a resend.
TEST(HistorianSink, BookingsOfAnOutageAndOfAKilledStationReachTheTableOnce) {
    test::MosquittoBroker broker;
    test::PostgresCluster db;
    Sink sink(broker, db);
    sink.start();
    {
        LinkedStation s;
        s.configure(broker);
        s.clock.set(QDateTime(kDay, QTime(7, 50)));
        s.start();
        ASSERT_EQ(rowsSettled(db, QStringLiteral("station_status"), 1), 1) << sink.log.toStdString();
        broker.stop();
        s.book(QTime(7, 57, 10), {"10.0", "20.0", "30.0", "40.0"});
        s.book(QTime(15, 55), {"11.0", "22.0", "33.0", "44.0"});
        s.book(QTime(23, 58, 50), {"12.0", "24.0", "36.0", "48.0"});
        broker.start();
        EXPECT_EQ(rowsSettled(db, QStringLiteral("bookings"), 3, 30'000), 3) << sink.log.toStdString();
        EXPECT_EQ(db.query(QStringLiteral("select shifts->0->>'shift', historical from bookings order by seq")),
                  (QStringList{QStringLiteral("1|t"), QStringLiteral("2|t"), QStringLiteral("3|t")}));
        EXPECT_EQ(s.outboxRowsSettled(), 0);
    }

    broker.stop();
    LinkedStation fresh;
    fresh.configure(broker);
    const QString failed = test::bookThenKill(QStringLiteral(BLEND_UPLINK_CRASH_DRIVER), fresh.folder.path());
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    broker.start();
    fresh.clock.set(QDateTime(kDay, QTime(16, 10)));
    fresh.start();
    EXPECT_EQ(rowsSettled(db, QStringLiteral("bookings"), 4, 30'000), 4) << sink.log.toStdString();
    EXPECT_EQ(db.query(QStringLiteral("select count(distinct message_id), count(distinct station) from bookings")),
              QStringList{QStringLiteral("4|1")});
}

TEST(HistorianSink, AResentMessageMakesNoSecondRow) {
    test::MosquittoBroker broker;
    test::PostgresCluster db;
    Sink sink(broker, db);
    sink.start();
    // The fields that the alarm and the action have in common, without braces, as each message
    // adds its own. Its historical flag is the t expected from action_log at the end.
    const QByteArray envelope = R"("historical":true,"schema":1,"seq":5,"station":"line7",)"
                                R"("time":"2026-12-22T15:55:00.412+08:00")";
    struct Case {
        const char* topic;
        const char* table;
        QByteArray first, second;  // the second is a resend, or another message of the same second
    };
    const QByteArray alarm = "{" + envelope +
                             R"(,"id":"line7:alarm_event:9","kind":"alarm","record":{"at":"2026-12-22T15:54:59.000)"
                             R"(+08:00","kind":"bin_empty","object":"bin2","from_state":"normal",)"
                             R"("to_state":"active_unack","text":"二号仓断煤"}})";
    const QByteArray action = "{" + envelope +
                              R"(,"id":"line7:action_log:3","kind":"action","record":{"time":"2026-12-22T15:54:00)"
                              R"(.000+08:00","account":"zhang","action":"login","details":{},"outcome":"ok",)"
                              R"("message":"","hash":"ab"}})";
    // The number goes into the id and the seq, the text into the milliseconds. live(1, "100") and
    // live(2, "900") are thus separate messages at 15:55:01.100 and 15:55:01.900, and only one row
    // may be kept for that second.
    auto live = [&](int n, const char* ms) {
        return QStringLiteral(R"({"historical":false,"schema":1,"seq":%1,"station":"line7","kind":"live",)"
                              R"("id":"line7:live:1:%1","time":"2026-12-22T15:55:01.%2+08:00","record":{)"
                              R"("flow":[1,2,3,4],"flow_sum":10,"total":[1,1,1,1],"set_flow":[1,2,3,4],)"
                              R"("running":[true,true,true,true],"stale":[false,false,false,false]}})")
            .arg(n)
            .arg(QLatin1String(ms))
            .toUtf8();
    };
    const Case cases[] = {
        {"plant/blending/line7/booking", "bookings", booking(1), booking(1)},
        {"plant/blending/line7/alarm", "alarms", alarm, alarm},
        {"plant/blending/line7/action", "action_log", action, action},
        {"plant/blending/line7/live", "live_values", live(1, "100"), live(2, "900")},
    };
    // No two cases share a table, so each one starts empty and must end with a single row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        publish(broker, QString::fromLatin1(c.topic), c.first);
        publish(broker, QString::fromLatin1(c.topic), c.second);
        EXPECT_EQ(rowsSettled(db, QString::fromLatin1(c.table), 1), 1) << sink.log.toStdString();
    }
    EXPECT_EQ(db.query(QStringLiteral("select object, to_state, text from alarms")),
              QStringList{QStringLiteral("bin2|active_unack|二号仓断煤")});
    EXPECT_EQ(db.query(QStringLiteral("select account, action, historical from action_log")),
              QStringList{QStringLiteral("zhang|login|t")});
    // 15:55:01 at +08:00 is 07:55:01 in UTC, with the fraction cut off. JSON arrays count from 0,
    // so index 3 is the fourth flow, 4.
    EXPECT_EQ(db.query(QStringLiteral("select flow_sum, flow->>3, second from live_values")),
              QStringList{QStringLiteral("10|4|2026-12-22 07:55:01+00")});
}

// A station's last will has no time and no seq (it is said before anyone knows when): stored with the
// time it came, once, though the broker hands its kept copy to every new subscription.
TEST(HistorianSink, AStationsLastWillIsStoredOnceWithTheTimeItCame) {
    test::MosquittoBroker broker;
    test::PostgresCluster db;
    Sink sink(broker, db);
    sink.start();
    QProcess will;
    will.start(QStringLiteral("mosquitto_pub"),
               {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(broker.port()),
                QStringLiteral("-u"), test::MosquittoBroker::user(), QStringLiteral("-P"),
                test::MosquittoBroker::password(), QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-r"),
                QStringLiteral("-t"), QStringLiteral("plant/blending/line7/status"), QStringLiteral("-m"),
                QStringLiteral(R"({"schema":1,"state":"offline","station":"line7"})")});
    ASSERT_TRUE(will.waitForFinished(10'000) && will.exitCode() == 0);
    EXPECT_EQ(rowsSettled(db, QStringLiteral("station_status"), 1), 1) << sink.log.toStdString();
    EXPECT_EQ(db.query(QStringLiteral("select station, state, seq is null, time > now() - interval '1 minute' "
                                      "from station_status")),
              QStringList{QStringLiteral("line7|offline|t|t")});
    EXPECT_FALSE(sink.log.contains("skipped")) << sink.log.toStdString();

    sink.kill(SIGTERM);
    sink.start();
    EXPECT_EQ(rowsSettled(db, QStringLiteral("station_status"), 2, 2000), 1) << sink.log.toStdString();

    // Said again without a change between (the station vanished twice, the broker sent it live):
    // still one; after the station was online, the next will is news.
    const QByteArray offline = R"({"schema":1,"state":"offline","station":"line7"})";
    publish(broker, QStringLiteral("plant/blending/line7/status"), offline);
    EXPECT_EQ(rowsSettled(db, QStringLiteral("station_status"), 2, 2000), 1) << sink.log.toStdString();
    publish(broker, QStringLiteral("plant/blending/line7/status"),
            R"({"schema":1,"state":"online","station":"line7","seq":0,"time":"2026-12-22T16:00:00.000+08:00"})");
    EXPECT_EQ(rowsSettled(db, QStringLiteral("station_status"), 2), 2) << sink.log.toStdString();
    QThread::msleep(5);
    publish(broker, QStringLiteral("plant/blending/line7/status"), offline);
    EXPECT_EQ(rowsSettled(db, QStringLiteral("station_status"), 3), 3) << sink.log.toStdString();
}

TEST(HistorianSink, ABadMessageIsLoggedWithItsTopicAndSkipped) {
    test::MosquittoBroker broker;
    test::PostgresCluster db;
    Sink sink(broker, db);
    sink.start();
    const struct {
        const char* topic;
        QByteArray payload;
        const char* why;
    } bad[] = {
        {"plant/blending/line7/booking", "not json {", "not a JSON object"},
        {"plant/blending/line7/booking", QByteArray(booking(2)).replace("\"schema\":1", "\"schema\":2"), "schema"},
        {"plant/blending/line7/booking", QByteArray(booking(3)).replace("\"id\":", "\"ref\":"), "no id"},
        {"plant/blending/line7/booking", QByteArray(booking(4)).replace("2026-12-22T15:55:00.412", "soon"),
         "time is not an ISO 8601 time with a zone"},
        // The station is the topic's: a message naming another is refused, whoever sent it.
        {"plant/blending/line8/booking", booking(10), "station line7 in a message on line8's topic"},
        {"plant/blending/line7/weather", booking(5), "unknown topic"},
        // Keys a unique index could not hold, or that libpq would cut short at a NUL.
        {"plant/blending/line7/booking", QByteArray(booking(7)).replace("line7:booking:7", QByteArray(4000, 'x')),
         "id longer than 512 characters"},
        {"plant/blending/line7/booking", QByteArray(booking(8)).replace("line7:booking:8", "line7:\\u0000:8"),
         "id holds a control character"},
        {"plant/blending/line7/booking", QByteArray(booking(9)).replace("\"seq\":9", "\"seq\":1e300"), "no seq"},
    };
    // Words and numbers PostgreSQL would take for a time or a date, and a time without its zone.
    const QByteArray envelopeTime = R"("time":"2026-12-22T15:55:00.412+08:00")";
    const QByteArray at = R"("at":"2026-12-22T15:55:00.000+08:00")", date = R"("date":"2026-12-22")";
    const struct {
        QByteArray from, to;
        const char* why;
    } times[] = {
        {envelopeTime, R"("time":"now")", "time is not an ISO 8601 time with a zone"},
        {envelopeTime, R"("time":"epoch")", "time is not an ISO 8601 time with a zone"},
        {envelopeTime, R"("time":"2026-12-22T15:55:00.412")", "time is not an ISO 8601 time with a zone"},
        {envelopeTime, R"("time":"2026-13-22T15:55:00.412+08:00")", "time is not an ISO 8601 time with a zone"},
        {at, R"("at":"infinity")", "at is not an ISO 8601 time with a zone"},
        {at, R"("at":20261222)", "at is not an ISO 8601 time with a zone"},
        {date, R"("date":"yesterday")", "date is not a date yyyy-mm-dd"},
        {date, R"("date":20261222)", "date is not a date yyyy-mm-dd"},
        {date, R"("date":"20261222")", "date is not a date yyyy-mm-dd"},
    };
    for (const auto& t : times) {
        SCOPED_TRACE(t.to.toStdString());
        publish(broker, QStringLiteral("plant/blending/line7/booking"), QByteArray(booking(20)).replace(t.from, t.to));
        EXPECT_TRUE(sink.waitForLog(QByteArray("skipped a message on plant/blending/line7/booking: ") + t.why))
            << sink.log.toStdString();
        sink.log.clear();
    }
    for (const auto& b : bad) {
        SCOPED_TRACE(b.why);
        publish(broker, QString::fromLatin1(b.topic), b.payload);
        EXPECT_TRUE(sink.waitForLog(QByteArray("skipped a message on ") + b.topic)) << sink.log.toStdString();
        EXPECT_TRUE(sink.log.contains(b.why)) << sink.log.toStdString();
    }
    publish(broker, QStringLiteral("plant/blending/line7/booking"), booking(6));
    EXPECT_EQ(rowsSettled(db, QStringLiteral("bookings"), 1), 1) << sink.log.toStdString();
    EXPECT_EQ(db.query(QStringLiteral("select message_id from bookings")),
              QStringList{QStringLiteral("line7:booking:6")});
    // Neither password is ever in its log.
    EXPECT_FALSE(sink.log.contains(test::MosquittoBroker::password().toUtf8()));
    EXPECT_FALSE(sink.log.contains("Asche"));
}

// The installed unit as systemd judges it: the sink gets the network and its credentials, and the
// rest of the machine (devices, kernel, other users' files, privileges) is closed to it.
TEST(HistorianSink, ItsUnitIsSandboxed) {
    QProcess analyze;
    analyze.setProcessChannelMode(QProcess::MergedChannels);
    analyze.start(QStringLiteral("systemd-analyze"),
                  {QStringLiteral("security"), QStringLiteral("--offline=yes"), QStringLiteral(BLEND_SINK_UNIT)});
    ASSERT_TRUE(analyze.waitForFinished(30'000));
    const QString out = QString::fromUtf8(analyze.readAll());
    const QRegularExpressionMatch level =
        QRegularExpression(QStringLiteral(R"(Overall exposure level for \S+: (\d+\.\d+))")).match(out);
    ASSERT_TRUE(level.hasMatch()) << out.toStdString();
    EXPECT_LE(level.captured(1).toDouble(), 2.5) << out.toStdString();
}
