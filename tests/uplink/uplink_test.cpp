// The historian link against a real Mosquitto broker started by the test, with the whole console:
// what a booking publishes, that no record is lost while the broker is away or the station is
// killed, what the status line says when the broker refuses, and how often live values go out.
#include "db/database.h"
#include "status/status_line.h"
#include "support/killed_station.h"
#include "support/message_box_answerer.h"
#include "support/mosquitto_broker.h"
#include "support/shift_station.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>

#include <signal.h>

using namespace blend;

namespace {

const QDate kDay(2026, 12, 22);
const QString kTopics = QStringLiteral("plant/blending/line3/#");

struct LinkedStation : test::ShiftStation {
    test::MessageBoxAnswerer answerer;

    // blendstation.ini naming the broker; the password in a file of its own.
    void configure(const test::MosquittoBroker& broker, const QByteArray& password = {}, const QString& caFile = {}) {
        QFile pw(folder.path() + QStringLiteral("/broker-password"));
        ASSERT_TRUE(pw.open(QIODevice::WriteOnly));
        pw.write((password.isEmpty() ? test::MosquittoBroker::password().toUtf8() : password) + "\n");
        pw.close();
        QString ini = QStringLiteral("[uplink]\nhost=127.0.0.1\nport=%1\nuser=%2\npassword_file=%3\nstation=line3\n")
                          .arg(broker.port())
                          .arg(test::MosquittoBroker::user(), pw.fileName());
        if (broker.tls())
            ini += QStringLiteral("tls=1\nca_file=%1\n").arg(caFile.isEmpty() ? broker.caFile() : caFile);
        QFile f(env.settingsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ini.toUtf8());
    }
    QLabel* part() const { return window->findChild<QLabel*>(QStringLiteral("StatusUplink")); }
    // Runs the event loop until the link's part of the status line starts with text.
    bool waitForPart(const QString& text, int ms = 15'000) const {
        const QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            if (part() && part()->text().startsWith(text))
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return false;
    }
    void book(const QTime& at, const QStringList& totals) {
        setTotals(totals);
        tickAt(kDay, at);
        press();
    }
    // Runs the event loop until the broker has acknowledged everything, or ms have passed.
    qint64 outboxRowsSettled(int ms = 10'000) const {
        const QDeadlineTimer deadline(ms);
        while (outboxRows() > 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return outboxRows();
    }
    qint64 outboxRows() const {
        return test::tableRows(folder.path() + QStringLiteral("/blendstation.sqlite"), QStringLiteral("outbox")).size();
    }
};

// Confirms, as the historian would, every position of the station's latest stream that sub saw.
bool confirmSeen(const test::MosquittoBroker& broker, const test::Subscriber& sub) {
    QString stream;
    qint64 top = 0;
    for (const auto& m : sub.messages()) {
        if (!m.payload.contains(QStringLiteral("pos")))
            continue;
        if (m.payload.value("stream").toString() != stream)
            top = 0;
        stream = m.payload.value("stream").toString();
        top = std::max(top, qint64(m.payload.value("pos").toDouble()));
    }
    const QJsonObject confirmation{{"schema", 1}, {"station", "line3"}, {"stream", stream}, {"stored", top}};
    return !stream.isEmpty() && broker.publish(QStringLiteral("plant/blending/line3/stored"),
                                               QJsonDocument(confirmation).toJson(QJsonDocument::Compact), true);
}

bool isIsoWithZone(const QString& time) {
    static const QRegularExpression re(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)"));
    return re.match(time).hasMatch();
}

auto countOn(const QString& suffix, std::size_t n) {
    return [suffix, n](const std::vector<test::Subscriber::Message>& all) {
        std::size_t seen = 0;
        for (const auto& m : all)
            seen += m.topic.endsWith(suffix);
        return seen >= n;
    };
}

}  // namespace

TEST(Uplink, ABookingReachesTheHistorianOnceWithItsFields) {
    test::MosquittoBroker broker;
    test::Subscriber sub(broker, kTopics);
    LinkedStation s;
    s.configure(broker);
    s.clock.set(QDateTime(kDay, QTime(15, 50)));
    s.start();
    ASSERT_TRUE(s.waitForPart(QStringLiteral("上传 已连接"))) << s.part()->text().toStdString();
    ASSERT_TRUE(sub.waitFor(countOn(QStringLiteral("/status"), 1), 5000));
    const auto status = sub.messages(QStringLiteral("/status")).back();
    EXPECT_EQ(status.payload.value("state").toString(), QStringLiteral("online"));

    s.sql(QStringLiteral("update cunchu set yihao='100.0', erhao='200.0', sanhao='300.0', sihao='400.0'"));
    s.book(QTime(15, 55), {"112.5", "200.0", "350.0", "0"});
    ASSERT_TRUE(sub.waitFor(countOn(QStringLiteral("/booking"), 1), 10'000)) << broker.log().toStdString();
    // Its log entry goes out too, on the action topic; nothing more of the booking comes after.
    ASSERT_TRUE(sub.waitFor(
        [](const auto& all) {
            return std::any_of(all.begin(), all.end(), [](const auto& m) {
                return m.topic.endsWith(QStringLiteral("/action")) &&
                       m.payload.value("record").toObject().value("action").toString() ==
                           QStringLiteral("shift_booked");
            });
        },
        5000));
    sub.collectFor(1500);

    // One booking (unconfirmed, a copy may go again, under the same id).
    const auto bookings = sub.messages(QStringLiteral("/booking"));
    ASSERT_GE(bookings.size(), 1u);
    for (const auto& b : bookings)
        EXPECT_EQ(b.payload.value("id"), bookings.front().payload.value("id"));
    const QJsonObject m = bookings.front().payload;
    EXPECT_EQ(bookings.front().topic, QStringLiteral("plant/blending/line3/booking"));
    EXPECT_EQ(m.value("schema").toInt(), 1);
    EXPECT_EQ(m.value("station").toString(), QStringLiteral("line3"));
    // The station, the file's own name (a new file starts its rows again) and the row.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^line3:[0-9a-f]{16}:booking:[0-9]+:[0-9]{13}$"))
                    .match(m.value("id").toString())
                    .hasMatch())
        << m.value("id").toString().toStdString();
    EXPECT_GT(m.value("seq").toInt(), status.payload.value("seq").toInt());
    EXPECT_TRUE(isIsoWithZone(m.value("time").toString())) << m.value("time").toString().toStdString();
    EXPECT_FALSE(m.value("historical").toBool());
    const QJsonObject record = m.value("record").toObject();
    EXPECT_EQ(record.value("date").toString(), QStringLiteral("2026-12-22"));
    const QJsonObject shift = record.value("shifts").toArray().at(0).toObject();
    EXPECT_EQ(shift.value("shift").toInt(), 2);
    EXPECT_EQ(shift.value("tonnes").toArray(), (QJsonArray{12.5, 0.0, 50.0, 0.0}));
    // Bin 4 still shows the start-up "0": booked 0, which the record says.
    const QJsonObject meter4 = record.value("meters").toArray().at(3).toObject();
    EXPECT_NE(meter4.value("verdict").toString(), QStringLiteral("booked"));
    EXPECT_EQ(record.value("meters").toArray().at(0).toObject().value("verdict").toString(), QStringLiteral("booked"));
    // The broker took them, which is not the historian storing them: they wait, and count, until
    // the historian confirms.
    EXPECT_GE(s.outboxRowsSettled(1500), 2);
    EXPECT_TRUE(s.waitForPart(QStringLiteral("上传 已连接 积压"))) << s.part()->text().toStdString();
    EXPECT_GT(m.value("pos").toInt(), 0);
    EXPECT_LE(m.value("floor").toInt(), m.value("pos").toInt());
    ASSERT_TRUE(confirmSeen(broker, sub));
    EXPECT_EQ(s.outboxRowsSettled(), 0);
    EXPECT_TRUE(s.waitForPart(QStringLiteral("上传 已连接")));
    sub.collectFor(1100);  // the status line's next count
    EXPECT_EQ(s.part()->text(), QStringLiteral("上传 已连接"));

    // A clean end says offline on the retained status, as the will would.
    s.window.reset();
    ASSERT_TRUE(sub.waitFor(
        [](const auto& all) {
            return !all.empty() && all.back().topic.endsWith(QStringLiteral("/status")) &&
                   all.back().payload.value("state").toString() == QStringLiteral("offline");
        },
        5000));
}

TEST(Uplink, BookingsMadeWhileTheBrokerIsAwayArriveOnceInOrderAsHistorical) {
    test::MosquittoBroker broker;
    test::Subscriber sub(broker, kTopics);
    LinkedStation s;
    s.configure(broker);
    s.clock.set(QDateTime(kDay, QTime(7, 50)));
    s.start();
    ASSERT_TRUE(s.waitForPart(QStringLiteral("上传 已连接")));

    broker.stop();
    ASSERT_TRUE(s.waitForPart(QStringLiteral("上传 未连接")));
    s.book(QTime(7, 57, 10), {"10.0", "20.0", "30.0", "40.0"});
    s.book(QTime(15, 55), {"11.0", "22.0", "33.0", "44.0"});
    s.book(QTime(23, 58, 50), {"12.0", "24.0", "36.0", "48.0"});
    ASSERT_TRUE(s.waitForPart(QStringLiteral("上传 未连接 积压")));
    EXPECT_GE(s.outboxRows(), 3);

    broker.start();
    ASSERT_TRUE(sub.waitFor(countOn(QStringLiteral("/booking"), 3), 20'000)) << broker.log().toStdString();
    ASSERT_TRUE(confirmSeen(broker, sub));  // else they go again after a while
    sub.collectFor(2000);
    const auto bookings = sub.messages(QStringLiteral("/booking"));
    ASSERT_EQ(bookings.size(), 3u);
    for (int n = 0; n < 3; ++n) {
        const QJsonObject m = bookings[n].payload;
        EXPECT_TRUE(m.value("historical").toBool()) << n;
        EXPECT_EQ(m.value("record").toObject().value("shifts").toArray().at(0).toObject().value("shift").toInt(),
                  n + 1);
    }
    EXPECT_LT(bookings[0].payload.value("seq").toInt(), bookings[1].payload.value("seq").toInt());
    EXPECT_LT(bookings[1].payload.value("seq").toInt(), bookings[2].payload.value("seq").toInt());
    EXPECT_EQ(s.outboxRowsSettled(), 0);
    EXPECT_TRUE(s.waitForPart(QStringLiteral("上传 已连接")));
    sub.collectFor(1100);  // the status line's next count
    EXPECT_EQ(s.part()->text(), QStringLiteral("上传 已连接"));
}

// A booking out to a broker that stops answering and then dies: the next session sends it from the
// outbox, as historical, and the client library does not send the lost session's copy again (not
// historical, with the old session's seq) ahead of it.
TEST(Uplink, ARecordInFlightWhenTheBrokerDiesGoesAgainOnlyAsHistorical) {
    test::MosquittoBroker broker;
    LinkedStation s;
    s.configure(broker);
    s.clock.set(QDateTime(kDay, QTime(15, 50)));
    s.start();
    ASSERT_TRUE(s.waitForPart(QStringLiteral("上传 已连接")));
    broker.freeze();
    s.book(QTime(15, 55), {"112.5", "200.0", "350.0", "0"});
    EXPECT_GE(s.outboxRows(), 1);
    broker.kill();
    ASSERT_TRUE(s.waitForPart(QStringLiteral("上传 未连接")));
    broker.start();
    test::Subscriber sub(broker, kTopics);
    ASSERT_TRUE(sub.waitFor(countOn(QStringLiteral("/booking"), 1), 20'000)) << broker.log().toStdString();
    sub.collectFor(2000);
    const auto bookings = sub.messages(QStringLiteral("/booking"));
    ASSERT_GE(bookings.size(), 1u);
    for (const auto& m : bookings)
        EXPECT_TRUE(m.payload.value("historical").toBool()) << QJsonDocument(m.payload).toJson().toStdString();
    ASSERT_TRUE(confirmSeen(broker, sub));
    EXPECT_EQ(s.outboxRowsSettled(), 0);
}

// The console in a process of its own books with the broker away and is killed with SIGKILL; the
// console started again on the same folder delivers the booking once the broker is there.
TEST(Uplink, ABookingOfAKilledStationIsDeliveredAfterItsRestart) {
    test::MosquittoBroker broker;
    test::Subscriber sub(broker, kTopics);
    broker.stop();
    LinkedStation s;
    s.configure(broker);

    const QString failed = test::bookThenKill(QStringLiteral(BLEND_UPLINK_CRASH_DRIVER), s.folder.path());
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    EXPECT_GE(s.outboxRows(), 1);

    broker.start();
    s.clock.set(QDateTime(kDay, QTime(16, 10)));
    s.start();
    ASSERT_TRUE(sub.waitFor(countOn(QStringLiteral("/booking"), 1), 20'000)) << broker.log().toStdString();
    sub.collectFor(1500);
    // One booking; unconfirmed, it may go again meanwhile, under the same id.
    const auto bookings = sub.messages(QStringLiteral("/booking"));
    ASSERT_GE(bookings.size(), 1u);
    for (const auto& b : bookings)
        EXPECT_EQ(b.payload.value("id"), bookings.front().payload.value("id"));
    const QJsonObject m = bookings.front().payload;
    EXPECT_TRUE(m.value("historical").toBool());
    EXPECT_EQ(m.value("record").toObject().value("shifts").toArray().at(0).toObject().value("shift").toInt(), 2);
}

// Only the historian's confirmation for this run's stream removes records: one for another stream
// (another run of the station, a file restored from a backup giving the same positions again)
// removes none. A gap the historian reports is sent again at once from the first unconfirmed, and
// what stays unconfirmed goes again after a while.
TEST(Uplink, OnlyThisRunsConfirmationRemovesRecordsAndTheUnconfirmedGoAgain) {
    test::MosquittoBroker broker;
    test::Subscriber sub(broker, kTopics);
    LinkedStation s;
    s.configure(broker);
    s.clock.set(QDateTime(kDay, QTime(7, 50)));
    s.start();
    ASSERT_TRUE(s.waitForPart(QStringLiteral("上传 已连接")));
    s.book(QTime(7, 57, 10), {"10.0", "20.0", "30.0", "40.0"});
    s.book(QTime(15, 55), {"11.0", "22.0", "33.0", "44.0"});
    ASSERT_TRUE(sub.waitFor(countOn(QStringLiteral("/booking"), 2), 10'000));
    sub.collectFor(1000);
    const auto bookings = sub.messages(QStringLiteral("/booking"));
    const QString stream = bookings.front().payload.value("stream").toString();
    const qint64 first = qint64(bookings.front().payload.value("pos").toDouble());
    const qint64 rows = s.outboxRows();
    ASSERT_GE(rows, 2);
    const auto confirm = [&](const QString& forStream, qint64 stored, bool gap) {
        const QJsonObject c{
            {"schema", 1}, {"station", "line3"}, {"stream", forStream}, {"stored", stored}, {"gap", gap}};
        ASSERT_TRUE(broker.publish(QStringLiteral("plant/blending/line3/stored"),
                                   QJsonDocument(c).toJson(QJsonDocument::Compact), true));
    };
    const auto sent = [&](qint64 position) {
        const auto all = sub.messages();
        return std::count_if(all.begin(), all.end(),
                             [&](const auto& m) { return qint64(m.payload.value("pos").toDouble()) == position; });
    };

    // The same file's name, another run.
    confirm(stream.section(u':', 0, 0) + QStringLiteral(":0"), 1'000'000, false);
    sub.collectFor(1500);
    EXPECT_EQ(s.outboxRows(), rows);

    // A gap after the first: what follows it goes again at once (well before the next resend, due
    // some 2 s after a confirmation that moved), the confirmed row is removed and not sent again.
    const auto gapBefore = sent(first + 1), firstBefore = sent(first);
    confirm(stream, first, true);
    sub.collectFor(1000);
    EXPECT_EQ(sent(first + 1), gapBefore + 1) << "the gap after the confirmed was not sent again at once";
    EXPECT_EQ(s.outboxRows(), rows - 1 - (first - qint64(bookings.front().payload.value("floor").toDouble())));

    // Nothing more confirmed: after a while it all goes once more.
    sub.collectFor(2'500);
    EXPECT_GE(sent(first + 1), gapBefore + 2);
    EXPECT_EQ(sent(first), firstBefore);
    EXPECT_TRUE(s.part()->toolTip().contains(QStringLiteral("尚未经历史数据库确认")))
        << s.part()->toolTip().toStdString();
}

// A broker that refuses what the station brings: the status line names what to fix, and the
// station keeps every record for later.
TEST(Uplink, ARefusingBrokerIsNamedOnTheStatusLine) {
    struct Case {
        const char* name;
        bool tls;
        QByteArray password;  // empty: the right one
        bool otherCa;
        const char* shown;
    };
    const Case cases[] = {
        {"wrong password", false, "not-the-password", false, "上传 登录被拒"},
        {"unknown CA", true, {}, true, "上传 证书错误"},
        {"TLS as it should be", true, {}, false, "上传 已连接"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MosquittoBroker broker(c.tls);
        LinkedStation s;
        s.configure(broker, c.password, c.otherCa ? broker.otherCaFile() : QString());
        s.start();
        EXPECT_TRUE(s.waitForPart(QString::fromUtf8(c.shown))) << s.part()->text().toStdString();
        // Whatever the tooltip says, no password is in it.
        EXPECT_FALSE(s.part()->toolTip().contains(test::MosquittoBroker::password()));
        if (!c.password.isEmpty()) {
            EXPECT_FALSE(s.part()->toolTip().contains(QString::fromUtf8(c.password)));
        }
    }
}

TEST(Uplink, LiveValuesGoOutAtMostOnceASecond) {
    test::MosquittoBroker broker;
    test::Subscriber sub(broker, QStringLiteral("plant/blending/line3/live"));
    LinkedStation s;
    s.configure(broker);
    s.start();
    ASSERT_TRUE(s.waitForPart(QStringLiteral("上传 已连接")));
    // Readings every 50 ms for 3.5 s, far faster than the meters answer.
    QElapsedTimer t;
    t.start();
    std::vector<qint64> arrivals;
    std::size_t seen = 0;
    int n = 0;
    while (t.elapsed() < 3500) {
        emit s.window->events().meterRead({1 + n % 4, QStringLiteral("%1").arg(10 + n % 7), QStringLiteral("1234.5")});
        ++n;
        sub.collectFor(50);
        for (; seen < sub.messages().size(); ++seen)
            arrivals.push_back(t.elapsed());
    }
    sub.collectFor(1200);
    for (; seen < sub.messages().size(); ++seen)
        arrivals.push_back(t.elapsed());
    ASSERT_GE(arrivals.size(), 3u);
    EXPECT_LE(arrivals.size(), 5u);
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        EXPECT_GE(arrivals[i] - arrivals[i - 1], 800) << i;  // a second apart, less the delivery's jitter
    const QJsonObject record = sub.messages().back().payload.value("record").toObject();
    EXPECT_EQ(record.value("flow").toArray().size(), 4);
    EXPECT_EQ(record.value("total").toArray().at(0).toDouble(), 1234.5);
    EXPECT_FALSE(sub.messages().back().payload.value("historical").toBool());
}

// Without a broker named the station is as it was: no part on the status line, no outbox rows.
TEST(Uplink, WithoutABrokerNothingIsKeptForOne) {
    LinkedStation s;
    s.clock.set(QDateTime(kDay, QTime(15, 50)));
    s.start();
    s.book(QTime(15, 55), {"1.0", "2.0", "3.0", "4.0"});
    QCoreApplication::processEvents();
    EXPECT_TRUE(s.part()->isHidden());
    EXPECT_EQ(s.outboxRows(), 0);
    EXPECT_FALSE(s.window->findChild<QObject*>(QStringLiteral("uplink")));
}

// An outbox past its bound drops nothing: the status line says it is full, a new booking still goes
// in, and all of it goes out once the broker is back.
TEST(Uplink, AFullOutboxKeepsEveryRecordAndSaysSo) {
    test::MosquittoBroker broker;
    test::Subscriber sub(broker, QStringLiteral("plant/blending/line3/booking"));
    broker.stop();
    LinkedStation s;
    s.configure(broker);
    {
        QFile f(s.env.settingsPath());
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("outbox_limit=1000\n");
    }
    // A station file at its version, holding a thousand bookings that did not go out yet.
    db::Database::open(s.folder.dbPath(), db::Database::Contents::Station, db::Database::Check::AtOpen,
                       s.env.storePath())
        ->exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                              "INSERT INTO station.outbox (kind, payload, created_ms) "
                              "SELECT 'booking', '{\"shifts\":[{\"shift\":1}]}', 0 FROM n"));
    s.clock.set(QDateTime(kDay, QTime(15, 50)));
    s.start();
    ASSERT_TRUE(s.waitForPart(QStringLiteral("上传 未连接 积压 1000 条（已满）"))) << s.part()->text().toStdString();
    s.book(QTime(15, 55), {"1.0", "2.0", "3.0", "4.0"});
    EXPECT_TRUE(s.waitForPart(QStringLiteral("上传 未连接 积压 100")));
    EXPECT_GE(s.outboxRows(), 1001);
    EXPECT_TRUE(s.part()->text().endsWith(QStringLiteral("（已满）")));
    EXPECT_TRUE(s.part()->toolTip().contains(QStringLiteral("新记录仍照样保存")));

    broker.start();
    // No more than a few hundred go out ahead of the historian's confirmations.
    const QDeadlineTimer deadline(60'000);
    while (!deadline.hasExpired() && !sub.waitFor(countOn(QStringLiteral("/booking"), 1001), 1000))
        confirmSeen(broker, sub);
    ASSERT_TRUE(sub.waitFor(countOn(QStringLiteral("/booking"), 1001), 1000));
    ASSERT_TRUE(confirmSeen(broker, sub));
    EXPECT_EQ(sub.messages().back().payload.value("record").toObject().value("shifts").toArray().at(0).toObject().value(
                  "shift"),
              2);
    EXPECT_TRUE(s.waitForPart(QStringLiteral("上传 已连接")));
    EXPECT_EQ(s.outboxRowsSettled(), 0);
}
