/*
 * Runs record bindings against a real station database. A binding needs a database and a record
 * source, and then a refresh, which reads the result and puts it on the first row; fields are read
 * from that row and moveNext steps on. A write opens with edit or addNew, collects fields with
 * setField and is stored by update. An edit shows in the current row at once, an added row only
 * after the next refresh. The later tests cover refused calls, a second connection writing to the
 * same file, and transactions around several bindings on one connection.
 */
#include "db/binding.h"
#include "db/grid_model.h"

#include "support/station_folder.h"

#include <gtest/gtest.h>

namespace blend::db {
namespace {

// googletest makes a new fixture object for each test, so every test starts from its own station
// folder and no row carries over.
class BindingTest : public ::testing::Test {
protected:
    // Returns the binding already refreshed, on its first row or at the end if nothing matched.
    // The parameter stands for the ? in the source. Each binding made here is called Data1, the
    // name that error messages begin with.
    std::unique_ptr<Binding> bind(const QString& source, const QString& parameter = {}) {
        auto b = std::make_unique<Binding>(QStringLiteral("Data1"));
        b->setDatabase(db);
        b->setRecordSource(source, parameter);
        b->refresh();
        return b;
    }

    // Writes through a binding of its own, so the caller's result and current row stay as they
    // are. It shares the connection db, so the row belongs to any transaction open there. The
    // fields not set here stay Null.
    void addShift2(const QString& riqi, double ebyi) {
        auto b = bind("select * from banchan2");
        b->addNew();
        b->setField("riqi", Value::text(riqi));
        b->setField("ebyi", Value::real(ebyi));
        b->update();
    }

    // Reads from the current row onwards and leaves the binding at its end. A second call without
    // a refresh in between would return an empty list.
    QStringList column(Binding& b, const QString& field) {
        QStringList out;
        for (; !b.atEnd(); b.moveNext())
            out << b.field(field).toText();
        return out;
    }

    test::StationFolder folder;
    // Declared after the folder, because it is opened from it; destruction runs the other way, so
    // this reference to the connection goes before the folder does.
    std::shared_ptr<Database> db = folder.openDatabase();
};

TEST_F(BindingTest, EditStoresByRowAndUpdatesTheCurrentRow) {
    auto data1 = bind("select * from canshu where xuhao=2");
    ASSERT_FALSE(data1->atEnd());
    data1->edit();
    data1->setField("pzhi", Value::text("1.2"));  // field names are case-insensitive
    data1->setField("Izhi", Value::real(0.5));
    data1->setField("sheding", Value::integer(40));
    data1->update();
    // No refresh has run since the update: the current row itself must already show the new
    // values.
    EXPECT_EQ(data1->field("Pzhi").toText(), "1.2");
    EXPECT_EQ(data1->field("IZHI").toText(), "0.5");

    auto all = bind("select * from canshu");
    // Only the second of the four rows changed, so the edit was stored by row and did not touch
    // the whole table.
    EXPECT_EQ(column(*all, "Pzhi"), (QStringList{"1.0", "1.2", "1.0", "1.0"}));
    // column() has walked to the end; the refresh goes back to the first row.
    all->refresh();
    EXPECT_EQ(column(*all, "sheding"), (QStringList{"25", "40", "25", "25"}));

    // A totals reset sets a new source and edits before refreshing: the edit falls on the row of
    // the result still current.
    auto data2 = bind("cunchu");
    data2->setRecordSource("select * from cunchu ");
    data2->edit();
    data2->setField("yihao", Value::text("12.3"));
    data2->update();
    data2->refresh();
    EXPECT_EQ(data2->field("yihao").toText(), "12.3");
    EXPECT_EQ(data2->rowCount(), 1);
}

// Each value is read both ways after a refresh, so it has been through the file. Numbers are
// compared exactly, without a tolerance, which is why the 678.8 case repeats its subtraction as
// the expected number.
TEST_F(BindingTest, ValuesReadBackAsTextAndAsNumber) {
    const struct {
        const char* table;
        const char* field;
        Value written;
        const char* text;
        double number;
    } cases[] = {
        {"canshu", "Pzhi", Value::text("1.0"), "1.0", 1.0},
        {"canshu", "bizhi", Value::integer(3), "3", 3.0},
        {"cunchu", "yihao", Value::text("123.4"), "123.4", 123.4},
        {"cunchu", "erhao", Value::integer(0), "0", 0.0},
        {"cunchu", "sanhao", Value::real(1.5), "1.5", 1.5},
        {"cunchu2", "sihaoL", Value::text("0.0"), "0.0", 0.0},
        {"banchan1", "ybyi", Value::real(900.7 - 221.9), "678.8", 900.7 - 221.9},
        {"banchan1", "yber", Value::text("12.5"), "12.5", 12.5},
        {"banchan1", "ybsan", Value::integer(0), "0", 0.0},
        {"banchan1", "ybsi", Value::real(-0.5), "-0.5", -0.5},
        {"yuebao", "yihao", Value::real(2.0), "2", 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + "." + c.field);
        const QString table = QString::fromLatin1(c.table);
        auto b = bind(table);
        // canshu, cunchu and cunchu2 come with their rows, so a case edits the first one. The
        // other tables start empty and need a row added.
        const bool fixedRows = table == "canshu" || table.startsWith("cunchu");
        if (fixedRows) {
            b->edit();
        } else {
            b->addNew();
            b->setField("riqi", Value::text("2004-09-17"));
        }
        b->setField(c.field, c.written);
        b->update();
        b->refresh();
        // The rows of earlier cases are still there: the fourth banchan1 case finds 4 rows and
        // moves 3 times.
        for (int i = 1; !fixedRows && i < b->rowCount(); ++i)  // the row just added is the last one
            b->moveNext();
        EXPECT_EQ(b->field(c.field).toText(), QString::fromLatin1(c.text));
        EXPECT_EQ(b->field(c.field).toNumber(), c.number);
    }
}

TEST_F(BindingTest, AddedRowsComeAtTheNextRefreshInTheOrderAdded) {
    auto data5 = bind("banchan2");
    // Each column is a heading and the field it shows. The grid is declared after the binding it
    // points to, so it is destroyed first.
    GridModel grid(data5.get(), {{"日期", "riqi"}, {"一号秤", "ebyi"}, {"四号秤", "ebsi"}});
    int refreshes = 0;
    // Connected after bind() has done its own refresh, so the count starts with the next one. The
    // refreshes inside addShift2 belong to other bindings and are not counted.
    QObject::connect(data5.get(), &Binding::refreshed, [&] { ++refreshes; });
    EXPECT_EQ(grid.rowCount(), 0);

    data5->addNew();
    data5->setField("riqi", Value::text("2004-09-17"));
    data5->setField("ebyi", Value::real(10.5));
    data5->update();
    EXPECT_TRUE(data5->atEnd());  // not in the current result until the refresh
    EXPECT_EQ(grid.rowCount(), 0);
    addShift2("2004-09-16", 7);  // added later, dated earlier
    addShift2("2004-09-17", 3.25);

    data5->setRecordSource("select * from banchan2 where riqi='2004-09-17'");
    data5->refresh();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(column(*data5, "ebyi"), (QStringList{"10.5", "3.25"}));
    // column() has left data5 at its end, and the grid must still show both rows: it does not
    // depend on the current row.
    ASSERT_EQ(grid.rowCount(), 2);
    ASSERT_EQ(grid.columnCount(), 3);
    EXPECT_EQ(grid.headerData(0, Qt::Horizontal).toString(), "日期");
    EXPECT_EQ(grid.data(grid.index(1, 0)).toString(), "2004-09-17");
    EXPECT_EQ(grid.data(grid.index(1, 1)).toString(), "3.25");
    EXPECT_EQ(grid.data(grid.index(1, 2)).toString(), "");  // never written: Null
    EXPECT_FALSE(grid.flags(grid.index(0, 0)) & Qt::ItemIsEditable);

    data5->setRecordSource("select * from banchan2");
    data5->refresh();
    EXPECT_EQ(refreshes, 2);
    // 2004-09-16 stays in the middle, where it was added; sorting by date would put it first.
    EXPECT_EQ(column(*data5, "riqi"), (QStringList{"2004-09-17", "2004-09-16", "2004-09-17"}));
    EXPECT_EQ(grid.rowCount(), 3);
}

TEST_F(BindingTest, MonthBoundsOneToThirtyOneTakeExactlyTheMonth) {
    for (const char* riqi : {"2004-01-31", "2004-02-01", "2004-02-15", "2004-02-29", "2004-03-01", "2005-02-10"}) {
        auto b = bind("yuebao");
        b->addNew();
        b->setField("riqi", Value::text(riqi));
        b->update();
    }
    // 31 February is no date, but the bounds compare as text: "2004-02-29" sorts below
    // "2004-02-31" and "2004-03-01" above it. The same bounds therefore fit a month of any length,
    // and 2005-02-10 stays out by its year.
    auto data3 = bind("select * from yuebao where riqi>='2004-02-01' and riqi<='2004-02-31' ");
    EXPECT_EQ(column(*data3, "riqi"), (QStringList{"2004-02-01", "2004-02-15", "2004-02-29"}));

    auto range = bind("select * from yuebao where riqi>='2004-01-31' and riqi<='2004-02-01'");
    EXPECT_EQ(column(*range, "riqi"), (QStringList{"2004-01-31", "2004-02-01"}));  // both bounds inclusive
}

// yihao is a field of both yuebao and cunchu. Each binding must write to the table of its own
// source, so 5.5 and 99.9 may not overwrite each other.
TEST_F(BindingTest, TotalsAndDayRowsShareFieldNamesButNotStorage) {
    auto data3 = bind("yuebao");
    data3->addNew();
    data3->setField("riqi", Value::text("2004-09-17"));
    data3->setField("yihao", Value::real(5.5));
    data3->update();

    auto data7 = bind("cunchu");
    data7->edit();
    data7->setField("yihao", Value::text("99.9"));
    data7->update();

    data3->refresh();
    EXPECT_EQ(data3->rowCount(), 1);
    EXPECT_EQ(data3->field("yihao").toText(), "5.5");
    data7->refresh();
    EXPECT_EQ(data7->field("yihao").toText(), "99.9");
}

// The name must match exactly, so a trailing space finds nobody. The text with quotes would make
// the condition true for every row if it were pasted into the statement; bound as a value it is
// just a name that no user has.
TEST_F(BindingTest, UserLookupBindsTheNameAsAValue) {
    const struct {
        QString name;
        bool found;
    } cases[] = {
        {"管理员", true}, {"一班", true}, {"管理员 ", false}, {"' or '1'='1", false}, {"", false},
    };
    for (const auto& c : cases) {
        auto data8 = bind("select * from mm where yonghu= ?", c.name);
        EXPECT_EQ(!data8->atEnd(), c.found) << c.name.toStdString();
        // Reading a field without a current row throws, so the name is compared only where a row
        // is expected.
        if (c.found) {
            EXPECT_EQ(data8->field("yonghu").toText(), c.name);
        }
    }
}

TEST_F(BindingTest, MisuseIsRefusedWithAMessage) {
    // With no row there is nothing to read, edit or step over, and with neither edit nor addNew
    // open there is nothing to set or store.
    auto empty = bind("select * from banchan1 where riqi='1999-01-01'");
    EXPECT_TRUE(empty->atEnd());
    EXPECT_EQ(empty->rowCount(), 0);
    EXPECT_THROW(empty->field("riqi"), DbError);
    EXPECT_THROW(empty->edit(), DbError);
    EXPECT_THROW(empty->moveNext(), DbError);
    EXPECT_THROW(empty->update(), DbError);  // neither edit nor add
    EXPECT_THROW(empty->setField("riqi", Value::text("x")), DbError);

    auto data7 = bind("cunchu");
    EXPECT_THROW(data7->field("riqi"), DbError);
    data7->edit();
    EXPECT_THROW(data7->setField("yihaoL", Value::integer(0)), DbError);  // a cunchu2 field
    // cunchu has a single row, so one step reaches the end, and the field read below has no row to
    // come from.
    data7->moveNext();
    EXPECT_TRUE(data7->atEnd());
    // Caught by hand instead of with EXPECT_THROW, because the message must begin with the name of
    // the binding.
    try {
        data7->field("yihao");
        ADD_FAILURE() << "read past the last row";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().startsWith("Data1")) << e.what();
    }

    // A refused text leaves the previous record source in force.
    EXPECT_THROW(data7->setRecordSource("select * from cunchu; delete from mm"), DbError);
    EXPECT_EQ(data7->recordSource(), "cunchu");
    data7->refresh();
    EXPECT_FALSE(data7->atEnd());

    // Supplies what a binding needs one piece at a time: first no source, then a source without a
    // database, then both but no refresh. Each stage must refuse.
    Binding unset("Data9");
    EXPECT_TRUE(unset.atEnd());
    EXPECT_THROW(unset.refresh(), DbError);
    unset.setRecordSource("mm");
    EXPECT_THROW(unset.refresh(), DbError);  // no database
    unset.setDatabase(db);
    EXPECT_THROW(unset.addNew(), DbError);  // no result yet
}

// A refresh reads to the end and resets: another connection can write at once, without waiting
// out the busy timeout.
TEST_F(BindingTest, ARefreshedBindingHoldsNoLock) {
    auto reader = bind("banchan1");
    // A second connection to the same file; two bindings on one connection would not show a lock
    // held between them.
    auto other = folder.openDatabase();
    Binding writer("Data2");
    writer.setDatabase(other);
    writer.setRecordSource("banchan1");
    writer.refresh();
    // Makes the reader's read the latest thing before the write. A read left unfinished here would
    // keep a shared lock, and the writer's commit would have to wait for it.
    reader->refresh();
    writer.addNew();
    writer.setField("riqi", Value::text("2004-09-17"));
    writer.update();
    reader->refresh();
    EXPECT_EQ(reader->rowCount(), 1);
}

TEST_F(BindingTest, TransactionKeepsAllOrNothing) {
    try {
        // addShift2 writes through db, so its rows fall under this transaction although it never
        // sees the object.
        Transaction tx(*db);
        addShift2("2004-09-17", 1);
        // Leaving the try block destroys tx without a commit, which undoes the added row before
        // the handler is entered.
        throw std::runtime_error("failed midway");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(bind("banchan2")->rowCount(), 0);
    {
        Transaction tx(*db);
        addShift2("2004-09-17", 1);
        addShift2("2004-09-18", 2);
        // Both rows become permanent here together; without this call the end of the scope would
        // undo them, as above.
        tx.commit();
    }
    EXPECT_EQ(bind("banchan2")->rowCount(), 2);
}

}  // namespace
}  // namespace blend::db
