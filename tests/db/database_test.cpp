#include "db/database.h"

#include "db/alarm_log.h"
#include "db/binding.h"
#include "db/station_store.h"
#include "failing_vfs.h"
#include "support/lock_holder.h"
#include "support/station_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <functional>
#include <optional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace blend::db {
namespace {

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Opening never makes a file: a missing or foreign DB1.mdb stays as it was.
TEST(Database, OpenFailsWithoutCreatingAnything) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("DB1.mdb");
    EXPECT_THROW(Database::open(missing), DbError);
    EXPECT_TRUE(entries(dir.path()).isEmpty());

    const QString text = dir.filePath("text.mdb");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("Standard Jet DB, or anything else that is not SQLite\n").repeated(200));
    f.close();
    try {
        Database::open(text);
        ADD_FAILURE() << "a text file opened as a database";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(text)) << e.what();
    }
    EXPECT_EQ(entries(dir.path()), QStringList{"text.mdb"});

    EXPECT_THROW(Database::open(dir.path()), DbError);  // a folder in the file's place
}

// What the open of a read-only DB1.mdb reports, run in a child that drops root when needed: root
// writes any file whatever its mode.
TEST(Database, ReadOnlyFileFailsAtOpen) {
    test::StationFolder folder;
    ASSERT_EQ(::chmod(QFile::encodeName(folder.dbPath()).constData(), 0444), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    const QStringList before = entries(folder.path());

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        try {
            Database::open(folder.dbPath());
            ::_exit(1);
        } catch (const DbError& e) {
            ::_exit(e.message().contains(QStringLiteral("只读")) ? 0 : 3);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "running as root and cannot drop to an unprivileged user to make the file read-only";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened read-only without a word; 3: failed for another reason";
    EXPECT_EQ(entries(folder.path()), before);
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// Something delivered while the station waits for a lock (a timer, a finished hash job) must not
// use the connection the wait is on: it is refused as held, even where it would not need the lock.
TEST(Database, OperationStartedDuringALockWaitIsRefusedAsHeld) {
    test::StationFolder folder;
    auto db = folder.openDatabase();
    Binding reader("Data7");
    reader.setDatabase(db);
    reader.setRecordSource("cunchu");
    reader.refresh();

    // Another program reads: this connection's own reads go on, its commit waits.
    test::LockHolder holder(folder.dbPath(), test::LockHolder::Lock::Shared);
    std::optional<QString> nested;
    QTimer::singleShot(200, [&] {
        try {
            reader.refresh();
            nested = QStringLiteral("ran");
        } catch (const DbHeld& e) {
            nested = e.message();
        } catch (const DbError& e) {
            nested = QStringLiteral("other failure: ") + e.message();
        }
    });
    db->begin();
    db->exec("update cunchu set yihao = '1.0'");
    EXPECT_THROW(db->commit(), DbHeld);
    ASSERT_TRUE(nested.has_value()) << "the event loop did not run during the wait";
    EXPECT_TRUE(nested->contains(QStringLiteral("正被其他程序占用"))) << nested->toStdString();
    holder.release();

    // Nothing of the refused commit stayed, and the connection goes on.
    reader.refresh();
    EXPECT_EQ(reader.field("yihao").toText(), QStringLiteral("0"));
    Transaction tx(*db);
    db->exec("update cunchu set yihao = '2.0'");
    tx.commit();
    reader.refresh();
    EXPECT_EQ(reader.field("yihao").toText(), QStringLiteral("2.0"));
}

// A refusal names the file that was held, DB1.mdb or the station's own, whether another program
// or another connection of the station (the trend's reader) holds it; so does the refusal of an
// operation started during the wait.
TEST(Database, AHeldLockNamesTheFileHeld) {
    const auto update = [](Database& db) {
        Transaction tx(db);
        db.exec("update cunchu set yihao = '1.0'");
        tx.commit();
    };
    const auto alarm = [](Database& db) {
        core::AlarmTransition t;
        t.id = {core::AlarmKind::NoCoal, 2};
        t.to = core::AlarmState::ActiveUnacked;
        storeAlarmTransition(db, t);
    };
    const struct {
        const char* what;
        bool store;        // the station's own file held, else DB1.mdb
        bool thisProcess;  // held by a connection of this process, else by another program
        std::function<void(Database&)> operation;
    } cases[] = {
        {"another program reads DB1.mdb, a booking commits", false, false, update},
        {"another program reads the station's file, an alarm is stored", true, false, alarm},
        {"the station's own reader holds its file, an alarm is stored", true, true, alarm},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::StationFolder folder;
        const QString storePath = storePathBeside(folder.dbPath());
        const auto db = Database::open(folder.dbPath(), Database::Contents::Any, Database::Check::AtOpen, storePath);
        const QString held = c.store ? storePath : folder.dbPath();
        const QString free = c.store ? folder.dbPath() : storePath;

        std::unique_ptr<test::LockHolder> holder;
        sqlite3* reader = nullptr;
        if (c.thisProcess) {
            ASSERT_EQ(sqlite3_open_v2(held.toUtf8().constData(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr),
                      SQLITE_OK);
        } else {
            holder = std::make_unique<test::LockHolder>(held, test::LockHolder::Lock::Shared);
        }
        std::optional<QString> nested;
        QTimer::singleShot(200, [&] {
            try {
                db->exec("select 1");
                nested = QStringLiteral("ran");
            } catch (const DbError& e) {
                nested = e.message();
            }
        });
        QString refused;
        try {
            c.operation(*db);
        } catch (const DbHeld& e) {
            refused = e.message();
        }
        sqlite3_close(reader);
        ASSERT_TRUE(nested.has_value()) << "the event loop did not run during the wait";
        for (const QString& text : {refused, *nested}) {
            EXPECT_TRUE(text.contains(QStringLiteral("数据库 %1 正被其他程序占用").arg(held))) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("请关闭打开 %1 的程序").arg(QFileInfo(held).fileName())))
                << text.toStdString();
            EXPECT_FALSE(text.contains(QFileInfo(free).fileName())) << text.toStdString();
        }
    }
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The check of every page on its own thread: reads go on meanwhile, every way of writing waits for
// its verdict, and a damaged file refuses them all with the damage named, not one byte or mode bit
// changed. A sound file gets its mode narrowed once the check passed.
TEST(Database, BackgroundCheckHoldsEveryWriteUntilItsVerdict) {
    const std::pair<const char*, std::function<void(Database&, Binding&)>> writes[] = {
        {"exec", [](Database& db, Binding&) { db.exec("update cunchu set yihao = '1.0'"); }},
        {"transaction", [](Database& db, Binding&) { Transaction tx(db); }},
        {"binding update",
         [](Database&, Binding& b) {
             b.edit();
             b.setField("yihao", Value::text(QStringLiteral("1.0")));
             b.update();
         }},
    };
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "sound");
        test::StationFolder folder;
        const QString path = folder.dbPath();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
        if (damaged) {
            // The last page: neither the schema nor cunchu, which the open and the reader use.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.seek(f.size() - 4096));
            f.write(QByteArray(4096, '\0'));
        }
        const QByteArray before = bytesOf(path);
        auto db = Database::open(path, Database::Contents::Station, Database::Check::InBackground);
        Binding reader("Data7");
        reader.setDatabase(db);
        reader.setRecordSource("cunchu");
        reader.refresh();
        bool told = false;
        db->whenChecked([&] { told = true; });
        for (int i = 0; i < 2000 && !told; ++i) {
            QThread::msleep(1);
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(told) << "the verdict reaches the event loop";
        if (!damaged) {
            EXPECT_NO_THROW(db->awaitCheck());
            EXPECT_EQ(modeOf(path), 0660u);
            for (const auto& [what, write] : writes)
                EXPECT_NO_THROW(write(*db, reader)) << what;
            continue;
        }
        for (const auto& [what, write] : writes) {
            try {
                write(*db, reader);
                ADD_FAILURE() << what << " went through";
            } catch (const DbError& e) {
                EXPECT_TRUE(e.message().contains(QStringLiteral("已损坏"))) << what << ": " << e.what();
                EXPECT_TRUE(e.message().contains(QStringLiteral("备份"))) << what << ": " << e.what();
            }
        }
        EXPECT_EQ(bytesOf(path), before);
        EXPECT_EQ(modeOf(path), 0666u);
        EXPECT_FALSE(QFileInfo::exists(path + "-journal"));
    }
}

// With double-quoted texts allowed, SELECT "ybsi" on a table without that field reads the text
// "ybsi" in every row.
TEST(Database, AMissingFieldNeverReadsAsItsName) {
    test::StationFolder folder;
    {
        auto setup = folder.openDatabase();
        setup->exec("insert into banchan1 values ('2026-01-01', 1, 2, 3, 4)");
        setup->exec("alter table banchan1 drop column ybsi");
    }
    Binding b("Data2");
    b.setDatabase(Database::open(folder.dbPath(), Database::Contents::Any));
    b.setRecordSource("banchan1");
    try {
        b.refresh();
        ADD_FAILURE() << "read " << b.rowCount() << " rows, ybsi as " << b.field("ybsi").toText().toStdString();
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("ybsi"))) << e.what();
    }
}

// The station's file, whatever the umask: the builder makes it 0660, SQLite gives the journal the
// same, and an open narrows a wider mode.
TEST(Database, FileAndJournalAreForTheAccountAndGroupOnly) {
    const mode_t saved = ::umask(0);
    QTemporaryDir dir;
    const QString path = dir.filePath("DB1.mdb");
    QProcess builder;
    builder.start(QStringLiteral(BLEND_NEWDB), {path});
    builder.write("p1\np2\np3\np4\n");
    builder.closeWriteChannel();
    ASSERT_TRUE(builder.waitForFinished(60000));
    EXPECT_EQ(builder.exitCode(), 0) << builder.readAllStandardError().toStdString();
    EXPECT_EQ(modeOf(path), 0660u);
    {
        auto db = Database::open(path);
        Transaction tx(*db);
        db->exec("update cunchu set yihao = '1.0'");
        EXPECT_EQ(modeOf(path + "-journal"), 0660u);
    }
    for (const mode_t wider : {0666u, 0664u, 0770u}) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), wider), 0);
        Database::open(path);
        EXPECT_EQ(modeOf(path), wider & 0660u) << std::oct << wider;
    }
    ::umask(saved);
}

// Deleted, moved or replaced under the running station: the next operation is refused, a later one
// reads what is at the path then, once that passes the checks.
TEST(Database, AFileReplacedWhileOpenIsRefusedOnceThenReopened) {
    test::StationFolder folder;
    const QString path = folder.dbPath();
    const QString spare = path + ".spare";
    ASSERT_TRUE(QFile::copy(path, spare));
    Database::open(spare, Database::Contents::Any)->exec("insert into banchan1 values ('2026-01-01', 1, 2, 3, 4)");
    auto db = Database::open(path);
    Binding b("Data2");
    b.setDatabase(db);
    b.setRecordSource("banchan1");
    b.refresh();
    ASSERT_EQ(b.rowCount(), 0);

    const auto refused = [&](const char* part) {
        try {
            b.refresh();
            ADD_FAILURE() << "not refused; rows " << b.rowCount();
        } catch (const DbError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(part))) << e.what();
            EXPECT_TRUE(e.message().contains(path)) << e.what();
        }
    };
    // Deleted: refused, and refused again while nothing usable is there.
    ASSERT_TRUE(QFile::rename(path, path + ".moved"));
    refused("删除、移动或替换");
    refused("不能重新打开");
    // A file without a table the station reads is no replacement.
    ASSERT_TRUE(QFile::copy(spare, path));
    Database::open(path, Database::Contents::Any)->exec("drop table yuebao");
    refused("yuebao");
    // A good file put in its place is read, through the binding's statement prepared anew.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::copy(spare, path));
    b.refresh();
    EXPECT_EQ(b.rowCount(), 1);

    // Replaced by a rename while open: the write goes into neither file.
    ASSERT_TRUE(QFile::copy(spare, path + ".other"));
    ASSERT_EQ(::rename(QFile::encodeName(path + ".other").constData(), QFile::encodeName(path).constData()), 0);
    EXPECT_THROW(db->exec("insert into banchan1 values ('2026-01-02', 1, 2, 3, 4)"), DbError);
    db->exec("insert into banchan1 values ('2026-01-03', 1, 2, 3, 4)");
    b.refresh();
    ASSERT_EQ(b.rowCount(), 2);
    EXPECT_EQ(b.at(1, 0).toText(), QStringLiteral("2026-01-03"));
}

// A COMMIT the disk refuses ends the operation with a message and leaves the file as it was, even
// when the ROLLBACK fails too (the connection is closed then, and the next operation reopens it,
// the reopen rolling back what the journal holds).
TEST(Database, FailedCommitIsReportedAndLeavesTheFileAsItWas) {
    const struct {
        const char* what;
        std::atomic<bool> test::FailingVfs::*fault;
    } cases[] = {
        {"journal sync fails", &test::FailingVfs::failSyncs},
        {"journal write fails", &test::FailingVfs::failWrites},
        {"journal delete fails, after the file was written", &test::FailingVfs::failDeletes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::StationFolder folder;
        test::FailingVfs disk;
        auto db = Database::open(folder.dbPath());
        Binding reader("Data7");
        reader.setDatabase(db);
        reader.setRecordSource("cunchu");
        reader.refresh();

        db->begin();
        db->exec("update cunchu set yihao = '1.0'");
        db->exec("insert into banchan1 values ('2026-01-01', 1, 2, 3, 4)");
        disk.*c.fault = true;
        try {
            db->commit();
            ADD_FAILURE() << "commit reported success";
        } catch (const DbHeld& e) {
            ADD_FAILURE() << "reported as a held lock: " << e.what();
        } catch (const DbError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("保存失败"))) << e.what();
        }
        db->rollback();  // what Transaction does on the way out
        disk.*c.fault = false;

        reader.refresh();
        EXPECT_EQ(reader.field("yihao").toText(), QStringLiteral("0"));
        EXPECT_FALSE(QFileInfo::exists(folder.dbPath() + "-journal"));
        {
            Transaction tx(*db);
            db->exec("update cunchu set yihao = '2.0'");
            tx.commit();
        }
        Binding other("Data2");
        other.setDatabase(Database::open(folder.dbPath()));
        other.setRecordSource("cunchu");
        other.refresh();
        EXPECT_EQ(other.field("yihao").toText(), QStringLiteral("2.0"));
        other.setRecordSource("banchan1");
        other.refresh();
        EXPECT_EQ(other.rowCount(), 0);
    }
}

// A rollback that cannot write the old pages back (the engine reports no failure for it) still
// leaves nothing of the transaction: the journal stays and is played back at the next operation.
TEST(Database, RollbackThatCannotWriteLeavesNothingOnceTheDiskWorksAgain) {
    test::StationFolder folder;
    test::FailingVfs disk;
    auto db = Database::open(folder.dbPath());
    Binding reader("Data2");
    reader.setDatabase(db);
    reader.setRecordSource("banchan1");
    reader.refresh();
    try {
        Transaction tx(*db);
        // A cache too small for the transaction: its pages go into the file before the commit, so
        // the rollback has to write them back.
        db->exec("pragma cache_size = 2");
        db->exec(
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < 2000) "
            "insert into banchan1 select '2026-01-01', i, i, i, i from n");
        disk.failWrites = true;
        throw std::runtime_error("the operation fails midway");
    } catch (const std::runtime_error&) {
    }
    disk.failWrites = false;

    reader.refresh();
    EXPECT_EQ(reader.rowCount(), 0);
    Transaction tx(*db);
    db->exec("insert into banchan1 values ('2026-01-02', 1, 2, 3, 4)");
    tx.commit();
    reader.refresh();
    EXPECT_EQ(reader.rowCount(), 1);
}

}  // namespace
}  // namespace blend::db
