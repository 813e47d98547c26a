// Backups taken while bookings go on, their checks, their refusals and their restore.
#include "db/backup.h"
#include "app/single_instance.h"
#include "core/backup_state.h"
#include "db/action_log.h"
#include "db/database.h"
#include "db/outbox.h"
#include "db/station_store.h"
#include "support/lock_holder.h"
#include "support/station_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

namespace blend {
namespace {

// Backups and restores run here against real SQLite files in temporary folders, and the outcome is
// judged by comparing contents. A fixture lays out a station folder with both databases, a report
// and an ini file; row dumps tell whether two databases hold the same records, and hashed folder
// trees show that a refusal changed nothing. Times count from this noon because a backup's folder
// is named after the second it is given. Where a timer must fire during a backup, the backup runs
// on a worker thread while the main thread pumps events. The last two tests work on state values
// alone, without files.
const QDateTime kNoon(QDate(2026, 12, 22), QTime(12, 0));

// Every row of every table of a file, in rowid order, as text: what "the same records" means.
QStringList dump(const QString& path) {
    // Opened read-only, so taking a dump cannot change the file that is being compared.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    QStringList rows;
    QStringList tables;
    sqlite3_stmt* st = nullptr;
    // Tables come in name order and each row starts with its table's name, so two dumps are equal
    // only when the same rows sit in the same tables.
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        tables << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    for (const QString& table : tables) {
        sqlite3_prepare_v2(db, QStringLiteral("SELECT * FROM \"%1\"").arg(table).toUtf8().constData(), -1, &st,
                           nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList cells{table};
            // A NULL cell has no text and becomes an empty string, so a dump does not tell NULL
            // from empty text.
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                cells << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
            rows << cells.join(u'|');
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

// Runs a query for a single number. The result is -1 when the query gives no row or cannot be
// prepared, which keeps a failure apart from a true count of 0.
qint64 count(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    const qint64 n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

// Every file under a folder with its hash: a folder "never touched" keeps exactly this.
QMap<QString, QByteArray> tree(const QString& folder) {
    // Files and folders are keyed by their path relative to the folder, links by their bare name
    // with the target as value. An added, removed, renamed or altered file therefore makes two
    // trees unequal; a folder, or a file that cannot be opened, is recorded as "dir".
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QFile file(path);
        if (info.isSymLink())  // the port links: to a pseudo-terminal, never read
            files[info.fileName()] = info.symLinkTarget().toUtf8();
        else if (info.isFile() && file.open(QIODevice::ReadOnly))
            files[QDir(folder).relativeFilePath(path)] =
                QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
        else
            files[QDir(folder).relativeFilePath(path)] = "dir";
    }
    return files;
}

// A booking as the station writes one: a shift row in DB1.mdb and its log entry in the station's
// file, in one transaction over both files.
void book(db::Database& db, int n) {
    // Both inserts lie between one begin and one commit, so a copy of the two files that matches
    // must show equal numbers of shift rows and shift_booked entries. The number n goes into the
    // row and the entry alike and moves the entry's time n seconds past noon.
    db.begin();
    db.exec(QStringLiteral("INSERT INTO banchan1 VALUES ('2026-12-22', %1, 0, 0, 0)").arg(n));
    db::appendAction(db, {kNoon.addSecs(n).toString(Qt::ISODateWithMs),
                          QStringLiteral("一班"),
                          QStringLiteral("shift_booked"),
                          QStringLiteral("{\"n\":%1}").arg(n),
                          QStringLiteral("done"),
                          {}});
    db.commit();
}

// Opens DB1.mdb together with the station's own file beside it. The connection lasts as long as
// the returned pointer: a caller that drops the result closes it at the end of that statement, and
// one that keeps it must let go before a restore replaces the files.
std::shared_ptr<db::Database> openStation(const test::StationFolder& folder) {
    return db::Database::open(folder.dbPath(), db::Database::Contents::Station, db::Database::Check::AtOpen,
                              folder.path() + u'/' + db::kStoreFileName);
}

// Gives each test a fresh station folder and an empty destination. A failed ASSERT in SetUp keeps
// the test body from running on a half-built folder.
class Backup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dest.isValid());
        QDir(fixture.folder.path()).mkpath(QStringLiteral("reports/2026-12"));
        QFile report(fixture.folder.path() + QStringLiteral("/reports/2026-12/day-2026-12-22.pdf"));
        ASSERT_TRUE(report.open(QIODevice::WriteOnly));
        report.write("%PDF-1.4 day report");
        QFile ini(fixture.folder.path() + QStringLiteral("/blendstation.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[backup]\nkeep=3\n");
        // The result is dropped at once, so the file exists afterwards but no connection of the
        // fixture stays open to it.
        openStation(fixture.folder);  // the station's own file, as its first start makes it
    }
    QString programFolder() const { return fixture.folder.path(); }

    // The station under test: its folder with the databases, and the environment a start is tried
    // with.
    test::StationFixture fixture;
    // Where backups go. It lies outside the program folder, so a tree of one never includes the
    // other, and it is deleted with the test.
    QTemporaryDir dest;
};

// Bookings commit on the main thread from a 1 ms timer while a worker takes four backups, so
// commits compete with the copying. The second backup is then restored and the station started on
// it.
TEST_F(Backup, TakenDuringBookingsHoldsBothFilesTogetherAndRestoresToAStationThatStarts) {
    auto db = openStation(fixture.folder);
    int booked = 0;
    QTimer bookings;
    // The handler runs on the main thread, inside processEvents, so the connection and the counter
    // stay on one thread and need no lock.
    QObject::connect(&bookings, &QTimer::timeout, [&] { book(*db, ++booked); });
    bookings.start(1);

    std::atomic<bool> done = false;
    std::vector<db::BackupReport> reports;
    QString failure;
    std::thread worker([&] {
        try {
            for (int i = 0; i < 4; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                // The pause before each backup lets more bookings in. The added seconds give the
                // four folders different names, ending in 120000 to 120003, and keeping 10 means
                // that none of the four is pruned before it is checked.
                reports.push_back(db::takeBackup(programFolder(), dest.path(), 10, kNoon.addSecs(i)));
            }
        } catch (const db::BackupRefused& e) {
            // Gtest's ASSERT only returns from the function it stands in, so the refusal is
            // carried out as text and asserted on the main thread after the join.
            failure = e.message();
        }
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The worker writes the reports and the failure text without a lock; joining first is what
    // makes reading them here sound.
    worker.join();
    bookings.stop();
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    ASSERT_EQ(reports.size(), 4u);
    // Guards the test itself: with few bookings, equal counts in the backups would prove little
    // about commits during the copy.
    ASSERT_GT(booked, 20);

    // Each backup holds as many shift rows as booking entries: no commit fell between the copies.
    for (const db::BackupReport& r : reports) {
        const qint64 rows = count(r.folder + QStringLiteral("/DB1.mdb"), "SELECT count(*) FROM banchan1");
        const qint64 entries = count(r.folder + QStringLiteral("/blendstation.sqlite"),
                                     "SELECT count(*) FROM action_log WHERE action = 'shift_booked'");
        EXPECT_EQ(rows, entries) << r.folder.toStdString();
        EXPECT_EQ(r.actionEntries, entries);
        EXPECT_TRUE(QFile::exists(r.folder + QStringLiteral("/reports/2026-12/day-2026-12-22.pdf")));
        EXPECT_TRUE(QFile::exists(r.folder + QStringLiteral("/blendstation.ini")));
    }
    // The second of four is used, so bookings made after it are in the live file and the restore
    // has something to set aside.
    const db::BackupReport& taken = reports.at(1);
    const qint64 rowsTaken = count(taken.folder + QStringLiteral("/DB1.mdb"), "SELECT count(*) FROM banchan1");
    EXPECT_GT(booked, rowsTaken);

    // Back to the second backup: the later bookings go aside with the files they are in.
    const QStringList before = dump(fixture.folder.dbPath());
    // Closes the station's connection before its files are replaced. The booking timer was stopped
    // earlier, and must be, because its handler uses this pointer.
    db.reset();
    const db::RestoreReport restored = db::restoreBackup(taken.folder, programFolder(), kNoon.addDays(1));
    EXPECT_EQ(dump(fixture.folder.dbPath()), dump(taken.folder + QStringLiteral("/DB1.mdb")));
    EXPECT_EQ(dump(programFolder() + QStringLiteral("/blendstation.sqlite")),
              dump(taken.folder + QStringLiteral("/blendstation.sqlite")));
    // The replaced database is kept, not lost: the aside folder holds the rows the live file had
    // just before the restore.
    EXPECT_EQ(dump(restored.asideFolder + QStringLiteral("/DB1.mdb")), before);
    EXPECT_TRUE(QFile::exists(programFolder() + QStringLiteral("/reports/2026-12/day-2026-12-22.pdf")));

    // An empty text means that the start succeeded. The count after it shows that starting added
    // or dropped no shift row.
    EXPECT_EQ(test::startupFailure(fixture.env), QString());
    EXPECT_EQ(count(fixture.folder.dbPath(), "SELECT count(*) FROM banchan1"), rowsTaken);
}

TEST_F(Backup, RefusalsLeaveNoHalfBackupAndTouchNoEarlierOne) {
    // One good backup exists before the refusals, so the test can see whether any of them damages
    // or prunes it.
    db::takeBackup(programFolder(), dest.path(), 5, kNoon);
    QFile file(dest.path() + QStringLiteral("/a-file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Taken after a-file is made, so that file is part of the expected state. The blocking file
    // comes later and is filtered out before comparing.
    const auto withFile = tree(dest.path());
    // A file where the unfinished backup's folder would be made: its creation fails as on a
    // read-only or full destination, even for root.
    const QString blocked = QStringLiteral(".blendstation-backup-20261222-130000.partial");

    struct Case {
        const char* name;
        QString destination;
        std::function<void()> arrange;
        QString says;
    };
    // Each case names a piece of the message that belongs to its own cause, so a refusal for
    // another reason fails the test. The blocking file is made only when its case is reached.
    const std::vector<Case> cases = {
        {"no destination", QString(), [] {}, QStringLiteral("没有备份目标")},
        {"missing", dest.path() + QStringLiteral("/stick"), [] {}, QStringLiteral("不存在")},
        {"a file", dest.path() + QStringLiteral("/a-file"), [] {}, QStringLiteral("不是文件夹")},
        {"unwritable", dest.path(),
         [&] {
             QFile f(dest.path() + u'/' + blocked);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         QStringLiteral("无法写入")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        try {
            // Noon plus 3600 seconds is 13:00:00, which gives the 130000 in the blocked name;
            // another time would miss the blocking file. Keeping just 1 would expose a run that
            // prunes the earlier backup before its own is complete.
            db::takeBackup(programFolder(), c.destination, 1, kNoon.addSecs(3600));
            ADD_FAILURE() << "taken";
        } catch (const db::BackupRefused& e) {
            EXPECT_TRUE(e.message().contains(c.says)) << e.message().toStdString();
        }
        auto now = tree(dest.path());
        // Erasing returns the next position, so the loop steps forward only when it keeps an
        // entry; stepping after an erase would use an iterator that is no longer valid.
        for (auto it = now.begin(); it != now.end();)
            it = it.key().startsWith(blocked) ? now.erase(it) : std::next(it);
        EXPECT_EQ(now, withFile);
    }
    EXPECT_EQ(db::backupFolders(dest.path()).size(), 1);
}

// Both databases are tried in turn, since a lock on either one must stop the backup. The refusal
// has to name the held file, come only after the full wait, and leave the destination as it was.
TEST_F(Backup, AHeldDatabaseIsWaitedForThenRefused) {
    db::takeBackup(programFolder(), dest.path(), 1, kNoon);
    const auto kept = tree(dest.path());
    for (const QString& file : {fixture.folder.dbPath(), programFolder() + QStringLiteral("/blendstation.sqlite")}) {
        SCOPED_TRACE(file.toStdString());
        test::LockHolder holder(file, test::LockHolder::Lock::Exclusive);
        QElapsedTimer waited;
        waited.start();
        try {
            db::takeBackup(programFolder(), dest.path(), 1, kNoon.addSecs(60));
            ADD_FAILURE() << "taken";
        } catch (const db::BackupRefused& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("被另一程序占用"))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QFileInfo(file).fileName())) << e.message().toStdString();
        }
        // The 100 ms of slack allows for timer coarseness; a refusal without waiting still fails.
        EXPECT_GE(waited.elapsed(), db::Database::kLockWaitMs - 100);
        EXPECT_EQ(tree(dest.path()), kept);
    }
    // Held only a moment: waited for, and taken.
    auto holder = std::make_unique<test::LockHolder>(fixture.folder.dbPath(), test::LockHolder::Lock::Exclusive);
    // The release fires from the main thread's event loop. The backup must therefore run on the
    // worker: on this thread it would block the loop and the lock would outlast the wait.
    QTimer::singleShot(500, [&] { holder->release(); });
    std::atomic<bool> done = false;
    std::thread worker([&] {
        EXPECT_NO_THROW(db::takeBackup(programFolder(), dest.path(), 1, kNoon.addSecs(120)));
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    // Noon plus 120 seconds is 12:02:00. With 1 to keep, the finished backup replaces the one from
    // noon, so a single name is left.
    EXPECT_EQ(db::backupFolders(dest.path()), QStringList{QStringLiteral("blendstation-backup-20261222-120200")});
}

TEST_F(Backup, KeepsTheLastNOnlyOnceANewOneIsComplete) {
    for (int i = 0; i < 3; ++i)
        db::takeBackup(programFolder(), dest.path(), 5, kNoon.addDays(i));
    QDir(dest.path()).mkpath(QStringLiteral("blendstation-photos"));  // not a backup: never pruned
    QDir(dest.path()).mkpath(QStringLiteral(".blendstation-backup-20261201-020000.partial"));  // a run that died
    // Backups from the 22nd, 23rd and 24th exist and this one is from the 25th. Keeping 2 leaves
    // the 25th and 24th and removes the 23rd and 22nd, reported newest first.
    const db::BackupReport report = db::takeBackup(programFolder(), dest.path(), 2, kNoon.addDays(3));
    EXPECT_EQ(report.removed, (QStringList{QStringLiteral("blendstation-backup-20261223-120000"),
                                           QStringLiteral("blendstation-backup-20261222-120000")}));
    EXPECT_EQ(db::backupFolders(dest.path()), (QStringList{QStringLiteral("blendstation-backup-20261225-120000"),
                                                           QStringLiteral("blendstation-backup-20261224-120000")}));
    EXPECT_TRUE(QFileInfo(dest.path() + QStringLiteral("/blendstation-photos")).isDir());
    EXPECT_FALSE(QFileInfo::exists(dest.path() + QStringLiteral("/.blendstation-backup-20261201-020000.partial")));
}

TEST_F(Backup, RestoreRefusesARunningStationAndABackupThatFailsItsChecks) {
    const db::BackupReport good = db::takeBackup(programFolder(), dest.path(), 5, kNoon);
    // Booked after the backup, so the live files differ from it and a restore that went through
    // would show in the tree. The temporary connection closes at the end of the statement, before
    // the tree is read.
    book(*openStation(fixture.folder), 1);
    const auto live = tree(programFolder());

    // Makes a separate copy of the two databases for each kind of breakage, so the good backup
    // stays intact for the running-station case.
    const auto copyOf = [&](const QString& name) {
        const QString to = dest.path() + u'/' + name;
        QDir().mkpath(to);
        for (const QString& f : {QStringLiteral("DB1.mdb"), QStringLiteral("blendstation.sqlite")})
            QFile::copy(good.folder + u'/' + f, to + u'/' + f);
        return to;
    };
    // Changes a copy through plain SQLite, past the station's own code, and expects the statement
    // to succeed so that the breakage is known to be in place.
    const auto rewrite = [](const QString& path, const char* sql) {
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    };
    const QString damaged = copyOf(QStringLiteral("damaged"));
    {
        QFile f(damaged + QStringLiteral("/DB1.mdb"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(4096);  // the second page's header: no longer a b-tree page
        f.write(QByteArray(8, '\xff'));
    }
    const QString noTable = copyOf(QStringLiteral("no-table"));
    // Dropping a table leaves a well-formed database, so an integrity check alone would pass it;
    // the refusal must come from looking for the table by name.
    rewrite(noTable + QStringLiteral("/DB1.mdb"), "DROP TABLE yuebao");
    const QString changedLog = copyOf(QStringLiteral("changed-log"));
    {
        // Adds one entry through the normal path, so the log is valid before it is altered. The
        // connection is a temporary and is closed before the rewrites open the file.
        book(*db::Database::open(changedLog + QStringLiteral("/DB1.mdb"), db::Database::Contents::Station,
                                 db::Database::Check::AtOpen, changedLog + QStringLiteral("/blendstation.sqlite")),
             7);
        // The trigger goes first, since one that refuses updates would make the next statement
        // fail. The update then alters every entry, so the check must already object at entry 1.
        rewrite(changedLog + QStringLiteral("/blendstation.sqlite"), "DROP TRIGGER IF EXISTS action_log_no_update");
        rewrite(changedLog + QStringLiteral("/blendstation.sqlite"), "UPDATE action_log SET account = '二班'");
    }

    struct Case {
        const char* name;
        QString folder;
        bool stationRuns;
        QString says;
    };
    const std::vector<Case> cases = {
        {"station runs", good.folder, true, QStringLiteral("操作站正在运行")},
        {"no backup", dest.path() + QStringLiteral("/none"), false, QStringLiteral("不存在")},
        {"damaged", damaged, false, QStringLiteral("DB1.mdb")},
        {"a table gone", noTable, false, QStringLiteral("yuebao")},
        {"log changed", changedLog, false, QStringLiteral("操作记录在第 1 条处")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new lock object for each case, acquired only in the first. It ends with its pass, so
        // the later cases are refused for the backup's faults and not for a running station.
        app::StationLock station(programFolder());
        if (c.stationRuns) {
            ASSERT_EQ(station.acquire(), app::StationLock::Outcome::Acquired);
        }
        try {
            db::restoreBackup(c.folder, programFolder(), kNoon.addDays(1));
            ADD_FAILURE() << "restored";
        } catch (const db::BackupRefused& e) {
            EXPECT_TRUE(e.message().contains(c.says)) << e.message().toStdString();
        }
        auto now = tree(programFolder());
        // The lock file is taken out of both trees: it marks who is running and is no part of the
        // station's records, and acquiring the lock may create it.
        now.remove(QStringLiteral("blendstation.lock"));
        auto was = live;
        was.remove(QStringLiteral("blendstation.lock"));
        EXPECT_EQ(now, was);
    }
}

// The historian's message id is <station>:<file instance>:<kind>:<row>:<stored ms>. A restored file
// keeps its instance and gives the rows and positions lost with the restore again: the stored time
// is what keeps a new record's id from an old one's.
TEST_F(Backup, ARestoredFileGivesPositionsAgainButNeverAnEarlierIdentity) {
    const db::BackupReport taken = db::takeBackup(programFolder(), dest.path(), 5, kNoon);
    QString instance;
    db::OutboxEntry lost;
    {
        auto db = openStation(fixture.folder);
        instance = db::storeInstance(*db);
        db::addToOutbox(*db, QStringLiteral("booking"), QStringLiteral("{\"lost\":true}"));
        // Reads up to 10 entries from the start and takes the last, which is the one just added as
        // long as the outbox holds no more than that.
        lost = db::outboxAfter(*db, 0, 10).back();
    }
    db::restoreBackup(taken.folder, programFolder(), kNoon.addDays(1));
    // Stored times count in milliseconds, so the pause makes sure the new entry's time is later
    // than the lost one's.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto db = openStation(fixture.folder);
    db::addToOutbox(*db, QStringLiteral("booking"), QStringLiteral("{\"new\":true}"));
    const db::OutboxEntry fresh = db::outboxAfter(*db, 0, 10).back();
    EXPECT_EQ(db::storeInstance(*db), instance);
    EXPECT_EQ(fresh.id, lost.id);  // the same position again
    EXPECT_GT(fresh.createdMs, lost.createdMs);
}

TEST(BackupState, OverdueAfterAFailureOrTwoDaysWithoutOne) {
    const QDateTime now(QDate(2026, 12, 22), QTime(9, 0));
    struct Case {
        const char* name;
        core::BackupState state;
        std::optional<int> days;
    };
    // Days are whole ones since the last good backup: 49 hours gives 2, while 47 hours is still
    // within the limit. A failed run counts at once and as at least 1, even 60 seconds after a
    // good one. With no good one ever, the days run from the failed attempt, here 3.
    const std::vector<Case> cases = {
        {"never ran", {}, std::nullopt},
        {"good this morning", {now.addSecs(-7 * 3600), true, now.addSecs(-7 * 3600), {}}, std::nullopt},
        {"good 47 hours ago", {now.addSecs(-47 * 3600), true, now.addSecs(-47 * 3600), {}}, std::nullopt},
        {"good 49 hours ago", {now.addSecs(-49 * 3600), true, now.addSecs(-49 * 3600), {}}, 2},
        {"failed today after yesterday's", {now.addSecs(-3600), false, now.addDays(-1), {}}, 1},
        {"failed within the hour of the last good one", {now, false, now.addSecs(-60), {}}, 1},
        {"failed, none ever good", {now.addDays(-3), false, {}, {}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::backupOverdueDays(c.state, now), c.days);
        // Writing the state out as text and reading it back must give the same answer, including
        // for a state that is still empty.
        EXPECT_EQ(core::backupOverdueDays(core::parseBackupState(core::formatBackupState(c.state)), now), c.days);
    }
    EXPECT_EQ(core::backupOverdueText(3), QStringLiteral("备份 3 天未完成"));
}

TEST(BackupState, TheHourlyRunBacksUpOnceADayFromItsHour) {
    const QDate day(2026, 12, 22);
    // Builds a time from a day offset and an hour: at(-1, 2) is 02:00 on 21 December.
    const auto at = [&](int dayOffset, int h, int m = 0) { return QDateTime(day.addDays(dayOffset), QTime(h, m)); };
    struct Case {
        const char* name;
        core::BackupState state;
        QDateTime now;
        bool due;
    };
    // The backup hour is 2. At 01:00 yesterday's 02:00 run still counts, and from 02:00 a new one
    // is due. A failure at 02:10 is not repeated at 02:40 but is at 03:10. A last run at 05:00
    // seen from 03:00 lies in the future and must not hold the backup back.
    const std::vector<Case> cases = {
        {"never ran, before the hour", {}, at(0, 1), true},  // yesterday's is missing
        {"yesterday's taken, before the hour", {at(-1, 2), true, at(-1, 2), {}}, at(0, 1), false},
        {"yesterday's taken, the hour has come", {at(-1, 2), true, at(-1, 2), {}}, at(0, 2), true},
        {"today's taken", {at(0, 2), true, at(0, 2), {}}, at(0, 5), false},
        {"failed in this hour", {at(0, 2, 10), false, at(-1, 2), {}}, at(0, 2, 40), false},
        {"failed an hour ago", {at(0, 2, 10), false, at(-1, 2), {}}, at(0, 3, 10), true},
        {"clock set back before the last run", {at(0, 5), false, at(-1, 2), {}}, at(0, 3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::backupDue(c.state, 2, c.now), c.due);
    }
}

}  // namespace
}  // namespace blend
