// What runStation decides before and after the console: the program folder's lock, the run marker
// after a reported start-up failure, and the notice after the service manager gave up.
#include "app/gave_up_notice.h"
#include "app/station.h"
#include "support/message_box_answerer.h"
#include "support/station_fixture.h"

#include <sqlite3.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

using namespace blend;

namespace {

TEST(StationRun, LockThatCannotBeMadeStopsTheStartWithAMessage) {
    test::StationFixture s;
    ASSERT_TRUE(QDir(s.folder.path()).mkdir(QStringLiteral("blendstation.lock")));
    test::MessageBoxAnswerer answerer;
    EXPECT_EQ(app::runStation(*qApp, s.env), 1);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("启动失败"));
    EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("blendstation.lock")))
        << answerer.seen()[0].text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(s.folder.path() + QStringLiteral("/blendstation.running")));
}

// A start-up failure was told on the screen: the next start is no restart after an abnormal end.
TEST(StationRun, ReportedStartupFailureLeavesNoRunMarker) {
    test::StationFixture s;
    QFile::remove(s.folder.dbPath());
    test::MessageBoxAnswerer answerer;
    EXPECT_EQ(app::runStation(*qApp, s.env), 1);
    EXPECT_EQ(answerer.seen().size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(s.folder.path() + QStringLiteral("/blendstation.running")));
}

// A damaged page the start itself does not read is found by the check that runs on after the
// console showed: the same one message as a start that failed before it, status 1, nothing written.
TEST(StationRun, DamageFoundAfterTheConsoleShowedEndsTheStartUnwritten) {
    test::StationFixture s;
    s.sql("update mm set mima='plain' where yonghu='一班'");  // would be written if the start went on
    {
        QFile f(s.folder.dbPath());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(f.size() - 4096));
        f.write(QByteArray(4096, '\0'));
    }
    const auto bytes = [&] {
        QFile f(s.folder.dbPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = bytes();
    test::MessageBoxAnswerer answerer;
    EXPECT_EQ(app::runStation(*qApp, s.env), 1);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("启动失败"));
    EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("已损坏"))) << answerer.seen()[0].text.toStdString();
    EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("备份"))) << answerer.seen()[0].text.toStdString();
    EXPECT_EQ(bytes(), before);
    EXPECT_FALSE(QFileInfo::exists(s.folder.path() + QStringLiteral("/blendstation.running")));
}

// Rows of a table of the station's own file; -1 when it cannot be read.
int storeRows(const QString& storePath, const char* table) {
    sqlite3* raw = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(storePath.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        const QByteArray sql = QByteArray("SELECT count(*) FROM ") + table;
        if (sqlite3_prepare_v2(raw, sql.constData(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            rows = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(raw);
    return rows;
}

// A refused start held at its message: the clock runs on for minutes while the box waits for the
// operator, and nothing is written, wherever in the start the refusal came from.
TEST(StationRun, ARefusedStartWritesNothingWhileItsMessageWaits) {
    const struct {
        const char* what;
        std::function<void(test::StationFixture&)> breakIt;
    } cases[] = {
        {"in the load step", [](test::StationFixture& s) { s.sql("delete from canshu where xuhao=2"); }},
        {"at the start", [](test::StationFixture& s) { s.sql("update cunchu set yihao=1e308"); }},
        {"by the check after the console showed",
         [](test::StationFixture& s) {
             QFile f(s.folder.dbPath());
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             ASSERT_TRUE(f.seek(f.size() - 4096));
             f.write(QByteArray(4096, '\0'));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::StationFixture s;
        s.clock.set(QDateTime(QDate(2026, 3, 1), QTime(10, 0, 30)));
        s.sql("update mm set mima='plain' where yonghu='一班'");  // a start that went on would hash it
        c.breakIt(s);
        const auto bytes = [&] {
            QFile f(s.folder.dbPath());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray before = bytes();

        // The box stays open for two seconds of the event loop while the clock moves five minutes.
        QElapsedTimer open;
        QStringList seen;
        QTimer holder;
        QObject::connect(&holder, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            if (!open.isValid()) {
                open.start();
                seen << box->text();
                s.clock.set(s.clock.now().addSecs(5 * 60));
            } else if (open.elapsed() > 2000) {
                open.invalidate();
                box->button(QMessageBox::Ok)->click();
            }
        });
        holder.start(50);
        EXPECT_EQ(app::runStation(*qApp, s.env), 1);
        holder.stop();
        ASSERT_EQ(seen.size(), 1) << seen.join(u'|').toStdString();

        EXPECT_EQ(bytes(), before);
        for (const char* table : {"station.flow_minute", "station.alarm_event", "station.action_log", "station.outbox"})
            EXPECT_LE(storeRows(s.env.storePath(), table + 8), 0) << table;
    }
}

TEST(StationRun, GaveUpNoticeNamesTheLastEnd) {
    struct Case {
        const char* result;
        const char* code;
        const char* status;
        const char* says;
    };
    const Case cases[] = {
        {"core-dump", "dumped", "SEGV", "被信号 SIGSEGV 终止"},
        {"signal", "killed", "ABRT", "被信号 SIGABRT 终止"},
        {"exit-code", "exited", "1", "退出状态 1"},
        {"start-limit-hit", "", "", "start-limit-hit"},
    };
    for (const Case& c : cases) {
        const QString text =
            app::gaveUpText(QString::fromLatin1(c.result), QString::fromLatin1(c.code), QString::fromLatin1(c.status));
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.says))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("已停止自动重新启动"))) << text.toStdString();
    }
    EXPECT_FALSE(app::gaveUpText({}, {}, {}).contains(QStringLiteral("最后一次")));
}

}  // namespace
