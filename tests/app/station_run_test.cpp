// What runStation decides before and after the console: the program folder's lock, the run marker
// after a reported start-up failure, and the notice after the service manager gave up.
#include "app/gave_up_notice.h"
#include "app/station.h"
#include "support/message_box_answerer.h"
#include "support/station_fixture.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFileInfo>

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
