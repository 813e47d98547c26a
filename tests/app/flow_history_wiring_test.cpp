// The console keeps the flow history: readings it announces become the minute's row, and the
// retention read from blendstation.ini decides what the next day's pruning removes.
#include "db/alarm_log.h"
#include "events/station_events.h"
#include "support/station_fixture.h"

#include <sqlite3.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

namespace blend::app {
namespace {

QString one(const QString& storePath, const char* sql) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(storePath.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    QString out;
    if (sqlite3_prepare_v2(raw, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW &&
        sqlite3_column_type(stmt, 0) != SQLITE_NULL)
        out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    return out;
}

void exec(const QString& storePath, const QString& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(storePath.toUtf8().constData(), &raw), SQLITE_OK);
    sqlite3_busy_timeout(raw, 5000);  // the running station's own reads may hold the file a moment
    EXPECT_EQ(sqlite3_exec(raw, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
}

bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

TEST(FlowHistoryWiring, ConsoleWritesMinutesAndPrunesWithTheIniRetention) {
    test::StationFixture s;
    s.clock.set(QDateTime(QDate(2026, 3, 1), QTime(23, 58, 10)));
    {
        QFile ini(s.env.settingsPath());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[history]\nretention_days=7\n[alarm]\nretention_days=90\n");
    }
    auto window = s.startedConsole();
    window->finishStartupChecks();
    const QString store = s.env.storePath();
    // A minute nine days back and one six days back, as an earlier run left them.
    const qint64 nineDays = QDateTime(QDate(2026, 2, 21), QTime(12, 0)).toSecsSinceEpoch();
    const qint64 sixDays = QDateTime(QDate(2026, 2, 24), QTime(12, 0)).toSecsSinceEpoch();
    for (qint64 m : {nineDays, sixDays})
        exec(store, QStringLiteral("INSERT INTO flow_minute VALUES (%1, NULL, 0, NULL, 0,"
                                   " NULL, 0, NULL, 0, NULL, 0, NULL, 0, NULL, 0, NULL, 0)")
                        .arg(m));

    // Alarm records 102 and 82 days back: the alarms keep their own 90 days.
    const QString oldAlarm = db::alarmTimeText(QDateTime(QDate(2025, 11, 20), QTime(12, 0)).toMSecsSinceEpoch());
    const QString keptAlarm = db::alarmTimeText(QDateTime(QDate(2025, 12, 10), QTime(12, 0)).toMSecsSinceEpoch());
    for (const QString& at : {oldAlarm, keptAlarm})
        exec(store, QStringLiteral("INSERT INTO alarm_event (at, kind, object, from_state, to_state, text)"
                                   " VALUES ('%1', 'no_coal', 1, 'normal', 'active_unacked', 'x')")
                        .arg(at));

    emit window->events().meterRead({2, QStringLiteral("31.0"), QStringLiteral("12.5")});
    emit window->events().meterRead({2, QStringLiteral("33.0"), QStringLiteral("12.9")});
    // Past midnight: 23:58's row, and the new day's pruning.
    s.clock.set(QDateTime(QDate(2026, 3, 2), QTime(0, 0, 3)));
    const qint64 written = QDateTime(QDate(2026, 3, 1), QTime(23, 58)).toSecsSinceEpoch();
    const QByteArray row =
        QStringLiteral("SELECT flow2 || '/' || total2 FROM flow_minute WHERE minute = %1").arg(written).toUtf8();
    ASSERT_TRUE(waitFor([&] { return !one(store, row.constData()).isEmpty(); }));
    EXPECT_EQ(one(store, row.constData()), QStringLiteral("32.0/12.9"));
    ASSERT_TRUE(waitFor([&] { return one(store, "SELECT min(minute) FROM flow_minute") == QString::number(sixDays); }));
    ASSERT_TRUE(waitFor([&] { return one(store, "SELECT min(at) FROM alarm_event") == keptAlarm; }));
}

}  // namespace
}  // namespace blend::app
