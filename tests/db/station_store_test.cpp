// The station's own file attached on DB1.mdb's connection: made when missing, brought to the
// station's version, refused when newer or damaged, and committed together with DB1.mdb.
#include "db/station_store.h"
#include "db/database.h"

#include "support/power_cut_vfs.h"
#include "support/station_folder.h"

#include <sqlite3.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <functional>
#include <optional>

#include <sys/stat.h>

namespace blend::db {
namespace {

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// One value on the connection (nullopt when the statement fails).
std::optional<QString> one(Database& db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    std::optional<QString> out;
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return out;
}

// Runs sql on a file of its own, outside the station (a file as another program left it).
void prepare(const QString& path, const QString& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &raw), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(raw, sql.toUtf8().constData(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(raw);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(StationStore, OpenMakesMigratesOrRefuses) {
    const int current = storeVersion();
    const struct {
        const char* what;
        std::function<void(const QString& store)> before;  // nothing: no file there
        const char* refusal;                               // nullptr: opens at the current version
        QString created;                                   // the meta row expected ("" keeps any)
    } cases[] = {
        {"missing: made at the current version", nullptr, nullptr, {}},
        {"empty file (version 0): brought up", [](const QString& s) { writeFile(s, {}); }, nullptr, {}},
        {"current version: kept as it is",
         [](const QString& s) {
             prepare(s, QStringLiteral("CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value TEXT);"
                                       "INSERT INTO meta VALUES ('created', '2020-01-02 03:04:05');"
                                       "PRAGMA user_version=%1")
                            .arg(storeVersion()));
         },
         nullptr, QStringLiteral("2020-01-02 03:04:05")},
        {"in WAL mode: back to the rollback journal",
         [](const QString& s) {
             prepare(s, QStringLiteral("PRAGMA journal_mode=WAL; CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, "
                                       "value TEXT); INSERT INTO meta VALUES ('created', 'x'); PRAGMA user_version=1"));
         },
         nullptr,
         {}},
        // Another database in its place is told apart from an earlier station's file (no id yet).
        {"a copy of DB1.mdb",
         [](const QString& s) { ASSERT_TRUE(QFile::copy(QFileInfo(s).path() + QStringLiteral("/DB1.mdb"), s)); },
         "不是操作站数据文件（含有数据表 canshu",
         {}},
        {"another program's file, by its application id",
         [](const QString& s) {
             prepare(s, QStringLiteral("CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value TEXT);"
                                       "INSERT INTO meta VALUES ('created', 'x'); PRAGMA user_version=1;"
                                       "PRAGMA application_id=1234"));
         },
         "应用标识为 0x000004d2",
         {}},
        {"the station's tables without the mark of its file",
         [](const QString& s) {
             prepare(s, QStringLiteral("CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value TEXT); "
                                       "PRAGMA user_version=1"));
         },
         "没有操作站数据文件的标记",
         {}},
        {"newer than the station knows",
         [current](const QString& s) {
             prepare(s, QStringLiteral("CREATE TABLE later(a); PRAGMA user_version=%1").arg(current + 1));
         },
         "本程序只认识到版本",
         {}},
        {"not a database",
         [](const QString& s) { writeFile(s, QByteArray("not SQLite at all\n").repeated(300)); },
         "已损坏或不是数据库",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::StationFolder folder;
        const QString store = storePathBeside(folder.dbPath());
        if (c.before)
            c.before(store);
        const QByteArray before = bytesOf(store);
        const QByteArray dbBefore = bytesOf(folder.dbPath());
        const mode_t umaskWas = ::umask(0);  // the station's mode whatever the umask
        std::shared_ptr<Database> db;
        try {
            db = Database::open(folder.dbPath(), Database::Contents::Station, Database::Check::AtOpen, store);
        } catch (const DbError& e) {
            ::umask(umaskWas);
            ASSERT_TRUE(c.refusal) << e.what();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.refusal))) << e.what();
            EXPECT_TRUE(e.message().contains(store)) << e.what();
            EXPECT_EQ(bytesOf(store), before) << "a refused file is left as it was";
            EXPECT_EQ(bytesOf(folder.dbPath()), dbBefore);
            continue;
        }
        ::umask(umaskWas);
        ASSERT_FALSE(c.refusal) << "opened";
        EXPECT_EQ(one(*db, "PRAGMA station.user_version"), QString::number(current));
        EXPECT_EQ(one(*db, "PRAGMA station.application_id"), QString::number(kStoreApplicationId)) << "stamped";
        EXPECT_EQ(one(*db, "PRAGMA station.journal_mode"), QStringLiteral("delete"));
        EXPECT_EQ(one(*db, "PRAGMA station.synchronous"), one(*db, "PRAGMA main.synchronous"));
        const std::optional<QString> created = one(*db, "SELECT value FROM station.meta WHERE key = 'created'");
        ASSERT_TRUE(created);
        if (!c.created.isEmpty()) {
            EXPECT_EQ(*created, c.created);
        }
        // Made: the station's mode; found: narrowed to it, as DB1.mdb is.
        if (c.before) {
            EXPECT_EQ(modeOf(store) & ~0660u, 0u);
        } else {
            EXPECT_EQ(modeOf(store), 0660u);
        }
        EXPECT_FALSE(QFileInfo::exists(store + "-wal"));
        db.reset();
        // A second open finds nothing left to do.
        const QByteArray opened = bytesOf(store);
        Database::open(folder.dbPath(), Database::Contents::Station, Database::Check::AtOpen, store);
        EXPECT_EQ(bytesOf(store), opened);
    }
}

// A damaged page found by the check of every page, at the open or beside the start: every write
// is refused with the file named, and nothing is written to either file.
TEST(StationStore, DamageIsRefusedAtOpenOrBeforeTheFirstWrite) {
    for (const auto check : {Database::Check::AtOpen, Database::Check::InBackground}) {
        SCOPED_TRACE(check == Database::Check::AtOpen ? "at open" : "in the background");
        test::StationFolder folder;
        const QString store = storePathBeside(folder.dbPath());
        Database::open(folder.dbPath(), Database::Contents::Station, Database::Check::AtOpen, store);
        // Pages enough that the last one is neither the schema nor meta's root.
        prepare(store, QStringLiteral("CREATE TABLE filler(a); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                      "FROM n WHERE i < 2000) INSERT INTO filler SELECT randomblob(100) FROM n"));
        {
            QFile f(store);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.seek(f.size() - 4096));
            f.write(QByteArray(4096, '\x5a'));
        }
        const QByteArray before = bytesOf(store);
        const QByteArray dbBefore = bytesOf(folder.dbPath());
        try {
            auto db = Database::open(folder.dbPath(), Database::Contents::Station, check, store);
            ASSERT_EQ(check, Database::Check::InBackground) << "opened at once over a damaged file";
            db->exec(QStringLiteral("INSERT INTO station.meta VALUES ('x', 'y')"));
            ADD_FAILURE() << "a write went into a damaged file";
        } catch (const DbError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("已损坏"))) << e.what();
            EXPECT_TRUE(e.message().contains(store)) << e.what();
        }
        EXPECT_EQ(bytesOf(store), before);
        EXPECT_EQ(bytesOf(folder.dbPath()), dbBefore);
    }
}

// One transaction over a DB1.mdb row and a station row, the power failing at each of its sync
// points in turn: after the restart both rows are there or neither is, never one alone.
TEST(StationStore, ATransactionOverBothFilesSurvivesAPowerCutWhole) {
    const auto write = [](Database& db) {
        Transaction tx(db);
        db.exec(QStringLiteral("UPDATE cunchu SET yihao = '4321.5'"));
        db.exec(QStringLiteral("INSERT INTO station.meta VALUES ('booked', '4321.5')"));
        tx.commit();
    };
    const auto both = [](const test::StationFolder& folder) {
        auto db = Database::open(folder.dbPath(), Database::Contents::Station, Database::Check::AtOpen,
                                 storePathBeside(folder.dbPath()));
        EXPECT_EQ(one(*db, "PRAGMA quick_check"), QStringLiteral("ok"));
        const bool inMain = one(*db, "SELECT yihao FROM cunchu") == QStringLiteral("4321.5");
        const bool inStore = one(*db, "SELECT count(*) FROM station.meta WHERE key = 'booked'") == QStringLiteral("1");
        return std::pair{inMain, inStore};
    };
    int syncPoints = 0;
    {
        test::StationFolder folder;
        Database::open(folder.dbPath(), Database::Contents::Station, Database::Check::AtOpen,
                       storePathBeside(folder.dbPath()));
        test::PowerCutVfs vfs;
        auto db = Database::open(folder.dbPath(), Database::Contents::Station, Database::Check::AtOpen,
                                 storePathBeside(folder.dbPath()));
        vfs.cutAt(0);
        write(*db);
        syncPoints = vfs.syncPoints();
        db.reset();
        vfs.restoreDisk();
        EXPECT_EQ(both(folder), std::pair(true, true));
    }
    // Two files and a super journal: more sync points than one file's commit has.
    ASSERT_GT(syncPoints, 4);
    int committed = 0;
    for (int cut = 1; cut <= syncPoints; ++cut) {
        SCOPED_TRACE(cut);
        test::StationFolder folder;
        Database::open(folder.dbPath(), Database::Contents::Station, Database::Check::AtOpen,
                       storePathBeside(folder.dbPath()));
        {
            test::PowerCutVfs vfs;
            auto db = Database::open(folder.dbPath(), Database::Contents::Station, Database::Check::AtOpen,
                                     storePathBeside(folder.dbPath()));
            vfs.cutAt(cut);
            try {
                write(*db);
            } catch (const DbError&) {
            }
            EXPECT_TRUE(vfs.powerCut());
            db.reset();
            vfs.restoreDisk();
        }
        const auto [inMain, inStore] = both(folder);
        EXPECT_EQ(inMain, inStore) << "one file has the transaction, the other not";
        committed += inMain ? 1 : 0;
    }
    // The cut at the last sync points comes after the commit point; the first ones before it.
    EXPECT_GT(committed, 0);
    EXPECT_LT(committed, syncPoints);
}

}  // namespace
}  // namespace blend::db
