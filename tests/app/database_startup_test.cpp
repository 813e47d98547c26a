// What the console's start-up does with DB1.mdb before it shows: waits a little for a lock another
// program holds, refuses a damaged or incomplete file without touching it, and hashes the plain
// passwords an older installation left.
#include "app/form_zhu.h"
#include "password/password.h"
#include "support/access_steps.h"
#include "support/lock_holder.h"
#include "support/station_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <vector>

using namespace blend;

namespace {

using test::startupFailure;

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Overwrites page n (1-based) of the file with zeros.
void zeroPage(const QString& path, int n) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QByteArray header = f.read(18);
    const int pageSize = (static_cast<unsigned char>(header[16]) << 8) | static_cast<unsigned char>(header[17]);
    ASSERT_GT(f.size(), qint64(pageSize) * n);
    ASSERT_TRUE(f.seek(qint64(pageSize) * (n - 1)));
    f.write(QByteArray(pageSize, '\0'));
}

}  // namespace

// A refused file: the message names it and what is wrong with it, says to restore the backup, and
// not one byte of the file changes.
TEST(StartupDatabase, DamagedOrIncompleteFileIsRefusedUntouched) {
    const struct {
        const char* what;
        std::function<void(test::StationFixture&)> breakIt;
        std::vector<const char*> named;
    } cases[] = {
        {"dropped field",
         [](test::StationFixture& s) { s.sql("alter table banchan2 drop column ebsi"); },
         {"banchan2", "ebsi"}},
        {"dropped field of the account table",
         [](test::StationFixture& s) { s.sql("alter table mm drop column mima"); },
         {"mm", "mima"}},
        {"missing table", [](test::StationFixture& s) { s.sql("drop table cunchu2"); }, {"cunchu2"}},
        {"zeroed page", [](test::StationFixture& s) { zeroPage(s.folder.dbPath(), 3); }, {"损坏"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::StationFixture s;
        s.sql("update mm set mima='plain' where yonghu='一班'");  // would be written if start-up went on
        ASSERT_EQ(::chmod(QFile::encodeName(s.folder.dbPath()).constData(), 0666), 0);
        c.breakIt(s);
        const QByteArray before = bytesOf(s.folder.dbPath());

        const QString message = startupFailure(s.env);
        EXPECT_TRUE(message.contains(s.folder.dbPath())) << message.toStdString();
        for (const char* part : c.named)
            EXPECT_TRUE(message.contains(QString::fromUtf8(part))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("备份"))) << message.toStdString();
        EXPECT_EQ(bytesOf(s.folder.dbPath()), before);
        EXPECT_EQ(QFileInfo(s.folder.dbPath()).permissions() & QFileDevice::WriteOther, QFileDevice::WriteOther)
            << "not even the mode of a refused file is changed";
        EXPECT_FALSE(QFileInfo::exists(s.folder.dbPath() + "-journal"));
    }
}

// Either file held by another program: start-up waits, then stops naming the file that is held.
TEST(StartupDatabase, HeldLockIsWaitedForThenStopsStartup) {
    for (const bool store : {false, true}) {
        SCOPED_TRACE(store ? "blendstation.sqlite" : "DB1.mdb");
        test::StationFixture s;
        if (store) {
            ASSERT_EQ(startupFailure(s.env), QString()) << "the station file is made at the first start";
        }
        const QString held = store ? s.env.storePath() : s.folder.dbPath();
        const QByteArray before = bytesOf(held);
        test::LockHolder holder(held, test::LockHolder::Lock::Exclusive);
        const QString message = startupFailure(s.env);
        holder.release();
        EXPECT_TRUE(message.contains(QStringLiteral("正被其他程序占用"))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("请关闭打开 %1 的程序").arg(QFileInfo(held).fileName())))
            << message.toStdString();
        EXPECT_EQ(bytesOf(held), before);
        EXPECT_EQ(startupFailure(s.env), QString()) << "starts once the lock is gone";
    }
}

// All plain values go at start-up, in one transaction: a refused write leaves every one as it was.
TEST(StartupDatabase, PlainPasswordsAreAllHashedAtStartInOneTransaction) {
    {
        test::StationFixture s;
        const auto hashedBefore = test::storedMima(s, QStringLiteral("二班"));
        s.sql("update mm set mima='one' where yonghu='一班'");
        s.sql("update mm set mima='' where yonghu='三班'");
        s.sql("update mm set mima='管理 员' where yonghu='管理员'");
        ASSERT_EQ(startupFailure(s.env), QString());
        const std::pair<const char*, const char*> plain[] = {{"一班", "one"}, {"三班", ""}, {"管理员", "管理 员"}};
        for (const auto& [account, password] : plain) {
            const auto stored = test::storedMima(s, QString::fromUtf8(account));
            ASSERT_TRUE(stored) << account;
            EXPECT_TRUE(password::isHashedForm(*stored)) << account;
            EXPECT_TRUE(password::verifyPassword(stored, QString::fromUtf8(password))) << account;
        }
        EXPECT_EQ(test::storedMima(s, QStringLiteral("二班")), hashedBefore);
    }
    {
        test::StationFixture s;
        s.sql("update mm set mima='one' where yonghu='一班'");
        s.sql("update mm set mima='two' where yonghu='二班'");
        s.sql("update mm set mima=NULL where yonghu='三班'");
        s.sql(
            "create trigger refuse before update on mm when old.yonghu='二班' begin select raise(abort, 'refused'); "
            "end");
        const QString message = startupFailure(s.env);
        EXPECT_TRUE(message.contains(QStringLiteral("mm"))) << message.toStdString();
        EXPECT_EQ(test::storedMima(s, QStringLiteral("一班")), QStringLiteral("one"));
        EXPECT_EQ(test::storedMima(s, QStringLiteral("二班")), QStringLiteral("two"));
        EXPECT_EQ(test::storedMima(s, QStringLiteral("三班")), std::nullopt);
    }
}

// The station's own file beside DB1.mdb gets the same start: missing, it is made; newer than the
// station or damaged, the start stops with the file named and neither file changes.
TEST(StartupDatabase, TheStationFileIsMadeOrRefusedUntouched) {
    const struct {
        const char* what;
        const char* sql;                 // run on blendstation.sqlite before the start; nullptr: no file
        bool damage;                     // then its last page overwritten
        std::vector<const char*> named;  // empty: the start goes on
    } cases[] = {
        {"missing", nullptr, false, {}},
        {"newer", "create table later(a); pragma user_version=99", false, {"版本为 99", "较新的操作站程序"}},
        {"damaged page",
         "create table meta(key text primary key not null, value text); pragma user_version=1; create table f(a); "
         "with recursive n(i) as (select 1 union all select i + 1 from n where i < 2000) insert into f select "
         "randomblob(100) from n",
         true,
         {"已损坏", "备份"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::StationFixture s;
        const QString store = s.env.storePath();
        if (c.sql) {
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open(store.toUtf8().constData(), &raw), SQLITE_OK);
            sqlite3_busy_timeout(raw, 5000);  // the running station's own reads may hold the file a moment
            EXPECT_EQ(sqlite3_exec(raw, c.sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
            sqlite3_close(raw);
        }
        if (c.damage) {
            QFile f(store);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.seek(f.size() - 4096));
            f.write(QByteArray(4096, '\x5a'));
        }
        const QByteArray before = bytesOf(store);
        const QByteArray dbBefore = bytesOf(s.folder.dbPath());
        const QString message = startupFailure(s.env);
        if (c.named.empty()) {
            EXPECT_TRUE(message.isEmpty()) << message.toStdString();
            EXPECT_TRUE(QFileInfo::exists(store));
            continue;
        }
        EXPECT_TRUE(message.contains(store)) << message.toStdString();
        for (const char* part : c.named)
            EXPECT_TRUE(message.contains(QString::fromUtf8(part))) << message.toStdString();
        EXPECT_EQ(bytesOf(store), before);
        EXPECT_EQ(bytesOf(s.folder.dbPath()), dbBefore);
    }
}
