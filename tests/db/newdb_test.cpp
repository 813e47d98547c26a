// The database builder, run as the installer and the tests run it.
#include "core/shift.h"
#include "db/binding.h"
#include "db/schema.h"
#include "db/station_store.h"
#include "password/password.h"

#include "support/station_folder.h"

#include <sqlite3.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <future>

namespace blend::db {
namespace {

// An exitCode of -1 stands for a builder that did not end normally.
struct BuilderRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the real program with the whole input on its standard input and collects both outputs. The
// checks are EXPECT because ASSERT cannot be used in a function that returns a value.
BuilderRun runBuilder(const QStringList& args, const QByteArray& input) {
    QProcess p;
    p.start(QStringLiteral(BLEND_NEWDB), args);
    EXPECT_TRUE(p.waitForStarted());
    p.write(input);
    // Ends the input, so a builder given fewer than four lines sees the end instead of waiting for
    // more.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
    // After a crash QProcess's exit code means nothing, so it is replaced by -1, which none of the
    // tests expects.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Hidden files are listed so that a leftover working file is noticed. Qt lists a link to a missing
// file only with the System filter, which the dangling link test relies on.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The mm rows in table order: name and stored password.
std::vector<std::pair<QString, QString>> accounts(const QString& path) {
    Binding data8("Data8");
    data8.setDatabase(Database::open(path));
    data8.setRecordSource("mm");
    data8.refresh();
    std::vector<std::pair<QString, QString>> out;
    for (; !data8.atEnd(); data8.moveNext())
        out.emplace_back(data8.field("yonghu").toText(), data8.field("mima").toText());
    return out;
}

// Every account holds a hashed form of its password, in the order 一班, 二班, 三班, 管理员.
void expectAccounts(const QString& path, const std::array<QString, 4>& passwords) {
    const auto rows = accounts(path);
    // Guards the indexing below. It ends only this function, not the test that called it.
    ASSERT_EQ(rows.size(), 4u);
    std::vector<std::future<bool>> checks;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i].first, kAccountNames[i]);
        EXPECT_TRUE(password::isHashedForm(rows[i].second)) << rows[i].second.toStdString();
        // The four verifications run side by side. Without launch::async the library may put the
        // work off until get(). The strings are captured as copies, so the threads do not share
        // rows or passwords, and the results are checked back on the test's own thread.
        checks.push_back(std::async(std::launch::async, [stored = rows[i].second, p = passwords[i]] {
            return password::verifyPassword(stored, p);
        }));
    }
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(checks[i].get()) << kAccountNames[i].toStdString();
}

TEST(NewDatabase, HoldsTheTablesAndFixedRows) {
    test::StationFolder folder;
    expectAccounts(folder.dbPath(), test::StationFolder::passwords());

    auto db = folder.openDatabase();
    // One binding serves all the tables: a new record source takes effect with the refresh after
    // it.
    Binding b("Data1");
    b.setDatabase(db);
    for (int xuhao = 1; xuhao <= 4; ++xuhao) {
        b.setRecordSource(QStringLiteral("select * from canshu where xuhao= %1").arg(xuhao));
        b.refresh();
        ASSERT_EQ(b.rowCount(), 1);
        const QStringList values{b.field("sheding").toText(), b.field("Pzhi").toText(), b.field("Izhi").toText(),
                                 b.field("bizhi").toText(), b.field("zongliang").toText()};
        // Compared as text, so the stored form counts too: "1.0" for Pzhi and Izhi, but "1" for
        // bizhi.
        EXPECT_EQ(values, (QStringList{"25", "1.0", "1.0", "1", "100"}));
    }
    for (const char* table : {"cunchu", "cunchu2"}) {
        b.setRecordSource(table);
        b.refresh();
        ASSERT_EQ(b.rowCount(), 1);
        for (int c = 0; c < 4; ++c) {
            // The text alone would not tell a number 0 from a stored string "0".
            EXPECT_TRUE(b.at(0, c).isInteger());
            EXPECT_EQ(b.at(0, c).toText(), "0");
        }
    }
    for (const char* table : {"banchan1", "banchan2", "banchan3", "yuebao"}) {
        b.setRecordSource(table);
        b.refresh();
        // At the end straight after a refresh means that the table has no rows.
        EXPECT_TRUE(b.atEnd()) << table;
    }

    // Each table with exactly its fields, and the dated ones indexed on riqi.
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db->handle(), "SELECT name FROM pragma_table_info(?1)", -1, &stmt, nullptr),
              SQLITE_OK);
    for (const QString& table : tableNames()) {
        const QByteArray name = table.toUtf8();
        sqlite3_bind_text(stmt, 1, name.constData(), -1, SQLITE_TRANSIENT);
        QStringList fields;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            fields << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        // A statement that has been stepped must be reset before the next name can be bound to it.
        sqlite3_reset(stmt);
        // The lists are compared in order, so a column in the wrong place fails as well.
        EXPECT_EQ(fields, fieldNames(table)) << name.constData();
    }
    // The one table of shifts that the booking, the queries and the reports go by names them.
    for (auto shift : core::kShifts) {
        const QString& table = core::shiftRecord(shift).table;
        // SQLITE_TRANSIENT makes SQLite copy the name, which is needed here: the temporary byte
        // array is gone before the first step.
        sqlite3_bind_text(stmt, 1, table.toUtf8().constData(), -1, SQLITE_TRANSIENT);
        QStringList fields;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            fields << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_reset(stmt);
        EXPECT_EQ(fields, (QStringList{"riqi", core::shiftField(shift, 1), core::shiftField(shift, 2),
                                       core::shiftField(shift, 3), core::shiftField(shift, 4)}))
            << table.toStdString();
    }
    sqlite3_finalize(stmt);
    // The pattern takes indexes whose SQL ends in (riqi), so on that column alone; those SQLite
    // makes by itself have no SQL and drop out. The inner ORDER BY fixes the order of the joined
    // names.
    ASSERT_EQ(sqlite3_prepare_v2(db->handle(),
                                 "SELECT group_concat(tbl_name) FROM (SELECT tbl_name FROM sqlite_master "
                                 "WHERE type = 'index' AND sql LIKE '%(riqi)' ORDER BY tbl_name)",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "banchan1,banchan2,banchan3,yuebao");
    sqlite3_finalize(stmt);
}

// Both kinds of line end are taken off, CR LF and LF, but spaces belong to the password: "one "
// keeps its last one and " two" its first.
TEST(NewDatabase, ReadsFourLinesStrippingOnlyTheLineEnd) {
    QTemporaryDir dir;
    const QString path = dir.filePath("DB1.mdb");
    const BuilderRun run = runBuilder({path}, "one \r\n two\n三班\n管理员 密码");  // last line without a line end
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    // The complete listing, so a working file left behind would fail here.
    EXPECT_EQ(entries(dir.path()), (QStringList{"DB1.mdb", "blendstation.ini", "blendstation.sqlite"}));
    expectAccounts(path, {"one ", " two", "三班", "管理员 密码"});
}

// A refusal has three parts: the exit code, a message on the error output that says what is wrong,
// and a folder as empty as before.
TEST(NewDatabase, RefusesBadInputAndLeavesNothing) {
    const struct {
        const char* why;
        // Put after the database path, so "secret" arrives as a second argument.
        QStringList args;
        QByteArray input;
        const char* message;
        // Cases that give no fifth value expect 1.
        int exitCode = 1;  // 2: the command line itself is wrong
    } cases[] = {
        {"three lines", {}, "a\nb\nc\n", "只读到 3 行"},
        {"no input", {}, "", "只读到 0 行"},
        {"an empty password", {}, "a\n\nc\nd\n", "二班的密码为空"},
        {"a password on the command line", {"secret"}, "a\nb\nc\nd\n", "用法", 2},
        {"an unknown option", {"--force"}, "a\nb\nc\nd\n", "用法", 2},
        {"invalid UTF-8", {}, "a\nb\n\xff\xfe\nd\n", "三班的密码不是有效的 UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        QTemporaryDir dir;
        const BuilderRun run = runBuilder(QStringList{dir.filePath("DB1.mdb")} << c.args, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.message))) << run.err.toStdString();
        EXPECT_TRUE(entries(dir.path()).isEmpty());
    }
}

TEST(NewDatabase, NeverReplacesWhatIsThere) {
    QTemporaryDir dir;
    const QString path = dir.filePath("DB1.mdb");
    QFile existing(path);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("the plant's records");
    existing.close();
    // Both ways of running are tried, with four good lines on the input, so the existing file is
    // the only reason to refuse.
    for (const QStringList& args : {QStringList{path}, QStringList{"--generate", path}}) {
        const BuilderRun run = runBuilder(args, "a\nb\nc\nd\n");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains("已存在")) << run.err.toStdString();
        // Passwords printed for a database that was not made would mislead whoever ran the
        // builder.
        EXPECT_TRUE(run.out.isEmpty());
    }
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), "the plant's records");
    // No station file or settings file was made beside the old database either.
    EXPECT_EQ(entries(dir.path()), QStringList{"DB1.mdb"});

    // A dangling link counts as something there too: writing through it would make a file elsewhere.
    const QString link = dir.filePath("link.mdb");
    // An existence check that follows links reports a dangling one as missing, so this case needs
    // a test of its own.
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere.mdb"), link));
    EXPECT_EQ(runBuilder({link}, "a\nb\nc\nd\n").exitCode, 1);
    // The function is called directly too, so the refusal does not rest on the program's own
    // checks alone.
    EXPECT_THROW(createStationDatabase(link, {"a", "b", "c", "d"}), DbError);
    // nowhere.mdb is not in the list: nothing was written through the link.
    EXPECT_EQ(entries(dir.path()), (QStringList{"DB1.mdb", "link.mdb"}));
}

TEST(NewDatabase, GeneratePrintsFourPasswordsOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath("DB1.mdb");
    const BuilderRun run = runBuilder({"--generate", path}, {});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << run.out.toStdString();
    std::array<QString, 4> passwords;
    const QRegularExpression form(QStringLiteral("^(\\S+): ([A-HJ-NP-Za-km-np-z2-9]{10})$"));
    for (int i = 0; i < 4; ++i) {
        const auto m = form.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(m.captured(1), kAccountNames[static_cast<std::size_t>(i)]);
        passwords[static_cast<std::size_t>(i)] = m.captured(2);
    }
    // The passwords belong on the standard output; the first one is looked for among the messages.
    EXPECT_FALSE(run.err.contains(passwords[0]));
    // Proves that the printed passwords are the ones stored, in the order printed.
    expectAccounts(path, passwords);
}

// Beside the new DB1.mdb: the station's own file at its version, and the settings file with every
// default, which is never written over (it holds the plant's choices) while the file beside it is
// made again for a new DB1.mdb.
TEST(NewDatabase, MakesTheStationFileAndKeepsExistingSettings) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("blendstation.ini");
    const QByteArray plantChoice = "[meter_line]\nnoisy_intervals=7\n";
    {
        // The inner block closes the file, so the text is on disk before the builder starts.
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(plantChoice);
    }
    const BuilderRun run = runBuilder({dir.filePath("DB1.mdb")}, "a\nb\nc\nd\n");
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Kept settings are reported but are no failure: the exit code is still 0.
    EXPECT_TRUE(run.err.contains("blendstation.ini 已存在")) << run.err.toStdString();
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), plantChoice);

    sqlite3* raw = nullptr;
    // A plain read-only connection shows the file as the builder left it, with no Database in
    // between.
    ASSERT_EQ(
        sqlite3_open_v2(dir.filePath("blendstation.sqlite").toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr),
        SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // Reads the version and the number of meta rows in one row; count(*) gives a row even for an
    // empty table.
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT (SELECT user_version FROM pragma_user_version), count(*) FROM meta", -1,
                                 &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), storeVersion());
    EXPECT_EQ(sqlite3_column_int(stmt, 1), 2);  // created, instance
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
}

}  // namespace
}  // namespace blend::db
