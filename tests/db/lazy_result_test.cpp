// A binding over a long table reads only the rows asked for: the grid over it shows any row, the
// count and the ends; writers are never blocked by it; and what a refresh reads does not grow with
// the table.
#include "db/binding.h"
#include "db/grid_model.h"

#include "support/lock_holder.h"
#include "support/read_counter.h"
#include "support/station_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTableView>

#include <cstdio>

namespace blend::db {
namespace {

// banchan2 with days d00001 .. d<days>, every seventh one deleted again: rowids with gaps, as after
// rows removed by hand.
void fillDays(Database& db, int days) {
    db.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                           "INSERT INTO banchan2 (riqi, ebyi) SELECT printf('d%05d', i), i FROM n")
                .arg(days));
    db.exec(QStringLiteral("DELETE FROM banchan2 WHERE ebyi % 7 = 0"));
}

// The riqi of every row in rowid order, read on a connection of its own.
QStringList days(const QString& path, const QString& where = {}) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    const QString sql = QStringLiteral("SELECT riqi FROM banchan2 %1 ORDER BY rowid").arg(where);
    QStringList out;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK)
        while (sqlite3_step(stmt) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

// A write on a connection that does not wait at all: fails at once if anything holds the file.
int writeWithoutWaiting(const QString& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 0);
    const int rc = sqlite3_exec(db, "INSERT INTO banchan2 (riqi) VALUES ('later')", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
}

class LazyResultTest : public ::testing::Test {
protected:
    std::unique_ptr<Binding> bind(const QString& source) {
        auto b = std::make_unique<Binding>(QStringLiteral("Data5"));
        b->setDatabase(db);
        b->setRecordSource(source);
        b->refresh();
        return b;
    }
    static QString riqiAt(QAbstractItemModel& model, int row) { return model.index(row, 0).data().toString(); }

    test::StationFolder folder;
    std::shared_ptr<Database> db = folder.openDatabase();
};

TEST_F(LazyResultTest, GridShowsAnyRowOfALongTableInRowidOrder) {
    fillDays(*db, 20000);
    const QStringList all = days(folder.dbPath());
    ASSERT_EQ(all.size(), 20000 - 20000 / 7);
    auto data5 = bind("banchan2");
    GridModel model(data5.get(), {{"日期", "riqi"}, {"一号秤", "ebyi"}});
    QTableView view;
    view.setModel(&model);
    view.resize(400, 300);
    view.show();
    QApplication::processEvents();

    EXPECT_EQ(model.rowCount(), all.size());
    EXPECT_EQ(riqiAt(model, 0), "d00001");
    EXPECT_EQ(riqiAt(model, model.rowCount() - 1), all.last());
    // Jumps far and near, both ways, from either end and from the rows last read.
    for (int row : {17142, 17000, 16950, 1, 8571, 8572, 8400, 9000, 120, 0, 17100, 5000}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(riqiAt(model, row), all[row]);
        EXPECT_EQ(data5->at(row, 0).toText(), all[row]);
    }
    // Scrolled to the bottom, the view paints the last rows.
    view.scrollToBottom();
    QApplication::processEvents();
    const int lastShown = view.rowAt(view.viewport()->height() - 2);
    EXPECT_EQ(lastShown, model.rowCount() - 1);
    EXPECT_EQ(riqiAt(model, lastShown), all.last());

    // A walk over the whole result, as a report walks one, sees every row once.
    QStringList walked;
    for (; !data5->atEnd(); data5->moveNext())
        walked << data5->field("riqi").toText();
    EXPECT_EQ(walked, all);
}

TEST_F(LazyResultTest, FilteredResultsCountAndReadOnlyTheirRows) {
    fillDays(*db, 3000);
    struct Case {
        const char* source;
        const char* where;
    };
    const Case cases[] = {
        {"select * from banchan2 where riqi='d00100'", "WHERE riqi = 'd00100'"},
        {"select * from banchan2 where riqi='d00007'", "WHERE riqi = 'd00007'"},  // deleted: none
        {"select * from banchan2 where riqi>='d00100' and riqi<='d02500'",
         "WHERE riqi >= 'd00100' AND riqi <= 'd02500'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const QStringList expected = days(folder.dbPath(), QString::fromLatin1(c.where));
        auto b = bind(QString::fromLatin1(c.source));
        ASSERT_EQ(b->rowCount(), expected.size());
        EXPECT_EQ(b->atEnd(), expected.isEmpty());
        for (int row : {0, 1, 500, 1700, 10, static_cast<int>(expected.size()) - 1}) {
            if (row >= 0 && row < expected.size()) {
                EXPECT_EQ(b->at(row, 0).toText(), expected[row]) << row;
            }
        }
    }
}

// Rows added after a refresh, by this station or another program, belong to the next refresh.
TEST_F(LazyResultTest, RowsAddedAfterTheRefreshWaitForTheNext) {
    fillDays(*db, 300);
    auto b = bind("banchan2");
    const int before = b->rowCount();
    ASSERT_EQ(writeWithoutWaiting(folder.dbPath()), SQLITE_OK);
    b->addNew();
    b->setField("riqi", Value::text("mine"));
    b->update();
    EXPECT_EQ(b->rowCount(), before);
    EXPECT_EQ(b->at(before - 1, 0).toText(), days(folder.dbPath()).at(before - 1));
    b->refresh();
    ASSERT_EQ(b->rowCount(), before + 2);
    EXPECT_EQ(b->at(before, 0).toText(), "later");
    EXPECT_EQ(b->at(before + 1, 0).toText(), "mine");
}

// A refresh refused (a lock held past the wait) leaves the result it had, read as before.
TEST_F(LazyResultTest, ARefusedRefreshKeepsTheResultItHad) {
    fillDays(*db, 300);
    const QStringList all = days(folder.dbPath());
    auto data5 = bind("banchan2");
    {
        test::LockHolder holder(folder.dbPath(), test::LockHolder::Lock::Exclusive);
        data5->setRecordSource("select * from banchan1");
        EXPECT_THROW(data5->refresh(), DbHeld);
    }
    ASSERT_EQ(data5->rowCount(), all.size());
    EXPECT_EQ(data5->at(150, 0).toText(), all[150]);
    EXPECT_EQ(data5->field("riqi").toText(), all[0]);
}

// The file replaced and reopened (through another binding) between the refresh and the reads.
TEST_F(LazyResultTest, RowsAreReadFromTheFileReopenedSinceTheRefresh) {
    fillDays(*db, 300);
    const QStringList all = days(folder.dbPath());
    auto data5 = bind("banchan2");
    auto data7 = bind("cunchu");
    const QString copy = folder.dbPath() + ".copy";
    ASSERT_TRUE(QFile::copy(folder.dbPath(), copy));
    ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(folder.dbPath()).constData()), 0);
    EXPECT_THROW(data7->refresh(), DbError);  // refused once, then reopened
    data7->refresh();
    EXPECT_EQ(data5->at(150, 0).toText(), all[150]);
    EXPECT_EQ(data5->field("riqi").toText(), all[0]);
}

TEST_F(LazyResultTest, AShownGridAndAWalkHalfwayNeverBlockAWriter) {
    fillDays(*db, 5000);
    auto data5 = bind("banchan2");
    GridModel model(data5.get(), {{"日期", "riqi"}});
    QTableView view;
    view.setModel(&model);
    view.resize(400, 300);
    view.show();
    QApplication::processEvents();
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    QApplication::processEvents();
    for (int i = 0; i < 150; ++i)
        data5->moveNext();
    EXPECT_EQ(data5->field("riqi").toText(), days(folder.dbPath()).at(150));

    EXPECT_EQ(writeWithoutWaiting(folder.dbPath()), SQLITE_OK);
    data5->moveNext();
    EXPECT_EQ(writeWithoutWaiting(folder.dbPath()), SQLITE_OK);
}

// A paint while another program holds the file shows empty cells at once, without a wait and
// without an exception, and the rows come once the file is free again.
TEST_F(LazyResultTest, AHeldLockLeavesCellsEmptyUntilItIsGone) {
    fillDays(*db, 1000);
    auto data5 = bind("banchan2");
    GridModel model(data5.get(), {{"日期", "riqi"}});
    EXPECT_EQ(riqiAt(model, 0), "d00001");  // the first block is read

    test::LockHolder holder(folder.dbPath(), test::LockHolder::Lock::Exclusive);
    QElapsedTimer waited;
    waited.start();
    EXPECT_EQ(riqiAt(model, 0), "d00001");  // cached
    EXPECT_EQ(riqiAt(model, 800), "");
    EXPECT_LT(waited.elapsed(), Database::kLockWaitMs / 2) << "the paint waited for the lock";

    int changed = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changed; });
    holder.release();
    QElapsedTimer retry;
    retry.start();
    while (changed == 0 && retry.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_GT(changed, 0) << "the grid did not ask again";
    EXPECT_EQ(riqiAt(model, 800), days(folder.dbPath()).at(800));
}

// What the booking does to its shift table (refresh, add a row, refresh), and a grid painting the
// top: the same rows and about the same engine steps over 200 rows as over 20 000.
TEST_F(LazyResultTest, ABookingsRefreshReadsAsMuchOnALongTableAsOnAShortOne) {
    const auto booking = [](int rows) {
        test::StationFolder folder;
        auto db = folder.openDatabase();
        fillDays(*db, rows);
        Binding data5(QStringLiteral("Data5"));
        data5.setDatabase(db);
        GridModel model(&data5, {{"日期", "riqi"}, {"一号秤", "ebyi"}});
        test::ReadCounter counter(db->handle());
        data5.setRecordSource("select * from banchan2");
        data5.refresh();
        data5.addNew();
        data5.setField("riqi", Value::text("2026-12-22"));
        data5.update();
        data5.refresh();
        for (int row = 0; row < 30; ++row)
            model.index(row, 1).data();
        return std::pair{counter.rows, counter.steps};
    };
    const auto [shortRows, shortSteps] = booking(200);
    const auto [longRows, longSteps] = booking(20000);
    EXPECT_LE(longRows, 200);
    EXPECT_EQ(longRows, shortRows);
    EXPECT_LE(longSteps, shortSteps + shortSteps / 10);
}

}  // namespace
}  // namespace blend::db
