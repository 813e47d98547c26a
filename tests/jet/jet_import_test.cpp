// blendstation-newdb --import on Jet 3 and Jet 4 files made by the test writer (old_station.py),
// then the station on what it made.
#include "app/station.h"
#include "support/access_steps.h"
#include "support/console_access.h"
#include "support/message_box_answerer.h"
#include "support/shift_station.h"
#include "ui_form_zhu.h"

#include "password/password.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <unistd.h>
#include <cstdio>

using namespace blend;

namespace {

struct Ran {
    int status = -1;
    QString out, err;
};

Ran run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(120000)) << program.toStdString();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// An old station's Jet file in dir; the rows the import must make of it come back as JSON.
QJsonObject oldStation(const QString& path, int version, const QStringList& faults = {}) {
    const QString expect = path + QStringLiteral(".expect.json");
    const Ran made = run(QStringLiteral("python3"), QStringList{QStringLiteral(BLEND_JET_TESTS "/old_station.py"), path,
                                                                QStringLiteral("--version"), QString::number(version),
                                                                QStringLiteral("--expect"), expect} +
                                                        faults);
    EXPECT_EQ(made.status, 0) << made.err.toStdString();
    QFile f(expect);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(f.readAll()).object();
}

Ran import(const QStringList& args) {
    return run(QStringLiteral(BLEND_NEWDB), QStringList{QStringLiteral("--import")} + args);
}

QByteArray fileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

}  // namespace

TEST(JetImport, CopiesEveryTableOfBothFormats) {
    for (int version : {4, 3}) {
        SCOPED_TRACE(version);
        QTemporaryDir dir;
        const QString old = dir.filePath(QStringLiteral("old.mdb"));
        const QJsonObject expect = oldStation(old, version);
        const QString target = dir.filePath(QStringLiteral("new/DB1.mdb"));
        QDir(dir.path()).mkdir(QStringLiteral("new"));
        const Ran r = import({old, target});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();

        for (const char* table : {"banchan1", "banchan2", "banchan3", "yuebao", "canshu", "cunchu", "cunchu2"}) {
            QStringList want;
            for (const auto& row : expect[QLatin1String(table)].toArray())
                want << row.toString();
            // Spot the rows the fixture built to catch faults: a double that is no short decimal,
            // two bookings of shift 2 on one date, a leap day.
            EXPECT_EQ(test::tableRows(target, QLatin1String(table)), want) << table;
        }
        const QStringList shift1 = test::tableRows(target, QStringLiteral("banchan1"));
        EXPECT_EQ(shift1.front(), QStringLiteral("text:2022-01-01|real:0.30000000000000004|real:1000000000000000.5|"
                                                 "real:2.5e-07|real:123456.789"));
        EXPECT_EQ(shift1.filter(QRegularExpression(QStringLiteral("^text:2024-02-29\\|"))).size(), 1);
        EXPECT_EQ(test::tableRows(target, QStringLiteral("banchan2")).filter(QStringLiteral("text:2023-02-15|")).size(),
                  2);

        // Accounts: names intact, no plain value left, each hash verifying the old password.
        const QStringList mm = test::tableRows(target, QStringLiteral("mm"));
        const QJsonArray accounts = expect[QStringLiteral("mm")].toArray();
        ASSERT_EQ(mm.size(), accounts.size());
        for (int i = 0; i < mm.size(); ++i) {
            const QJsonObject a = accounts[i].toObject();
            const QString name = mm[i].section(u'|', 0, 0).mid(5), stored = mm[i].section(u'|', 1).mid(5);
            EXPECT_EQ(name, a[QStringLiteral("yonghu")].toString());
            EXPECT_TRUE(password::isHashedForm(stored)) << name.toStdString();
            EXPECT_TRUE(password::verifyPassword(stored, a[QStringLiteral("plain")].toString())) << name.toStdString();
            if (a[QStringLiteral("hash")].isString()) {
                EXPECT_EQ(stored, a[QStringLiteral("hash")].toString());
            }
        }

        // The summary: rows per table, the dates each dated table spans, the hashed passwords.
        EXPECT_TRUE(r.out.contains(QStringLiteral("banchan2   806 行，2022-01-01 至 2024-03-13")))
            << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("canshu     4 行"))) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("明文密码转为散列：3 个"))) << r.out.toStdString();
        EXPECT_FALSE(r.out.contains(QStringLiteral("跳过"))) << r.out.toStdString();
    }
}

// Each fault is refused before anything is written, saying what is wrong.
TEST(JetImport, RefusesAFaultyFileAndWritesNothing) {
    constexpr qint64 kNotJet = -1;
    const struct {
        const char* what;
        QStringList faults;
        // Bytes kept of the file; 0 keeps it whole; below 0, that page is zeroed; kNotJet: the file
        // becomes a SQLite file.
        qint64 cutTo;
        const char* said;
        int version = 4;
        QStringList options = {};
    } cases[] = {
        {"not a Jet file", {}, kNotJet, "不是 Jet（Access 97/2000）数据库文件"},
        {"cut at a page boundary", {}, 40 * 4096, "文件已损坏"},
        {"cut inside a page", {}, 40 * 4096 + 100, "不是整页"},
        // A data page of banchan1 lost: libmdb passes over it; the table's own row count tells.
        {"a zeroed data page", {}, -6, "表 banchan1 应有 803 行，只读到"},
        {"no cunchu2", {QStringLiteral("--without"), QStringLiteral("cunchu2")}, 0, "缺少表 cunchu2"},
        {"three canshu rows",
         {QStringLiteral("--canshu-rows"), QStringLiteral("3")},
         0,
         "表 canshu 应有 4 行，文件中有 3 行"},
        {"an unreadable date",
         {QStringLiteral("--bad-date"), QStringLiteral("banchan2:17")},
         0,
         "表 banchan2 第 17 行的 riqi“2024-13-45”：不是可识别的日期"},
        // Damage the Jet library itself does not survive: a map of pages that is not there (read
        // through the catalogue and through a table's rows), and a Double given 4 bytes, which the
        // library reads 8 bytes of, past the row.
        {"catalogue without its map of pages",
         {QStringLiteral("--null-usage-map"), QStringLiteral("MSysObjects")},
         0,
         "文件已损坏",
         4},
        {"catalogue without its map of pages, Jet 3",
         {QStringLiteral("--null-usage-map"), QStringLiteral("MSysObjects")},
         0,
         "文件已损坏",
         3},
        {"a table without its map of pages",
         {QStringLiteral("--null-usage-map"), QStringLiteral("banchan1")},
         0,
         "文件已损坏",
         4},
        {"a double of 4 bytes",
         {QStringLiteral("--short-double"), QStringLiteral("cunchu2")},
         0,
         "表 cunchu2 第 1 行的字段 sihaoL 只有 4 个字节",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString old = dir.filePath(QStringLiteral("old.mdb"));
        oldStation(old, c.version, c.faults);
        if (c.cutTo == kNotJet) {
            QFile f(old);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray("SQLite format 3\0", 16) + QByteArray(3 * 4096, '\0'));
        } else if (c.cutTo > 0) {
            ASSERT_TRUE(QFile::resize(old, c.cutTo));
        } else if (c.cutTo < 0) {
            QFile f(old);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.seek(-c.cutTo * 4096));
            f.write(QByteArray(4096, '\0'));
        }
        const QString target = dir.filePath(QStringLiteral("DB1.mdb"));
        const Ran r = import(QStringList{old} + c.options + QStringList{target});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.said))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("导入失败，未写入任何文件"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(old)) << r.err.toStdString();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{QStringLiteral("old.mdb"), QStringLiteral("old.mdb.expect.json")}));
    }
}

// A field the new file has no place for is said in the summary, and the exit status is not 0.
TEST(JetImport, SaysWhatItLeftOut) {
    QTemporaryDir dir;
    const QString old = dir.filePath(QStringLiteral("old.mdb"));
    oldStation(old, 4, {QStringLiteral("--extra-field")});
    const QString target = dir.filePath(QStringLiteral("DB1.mdb"));
    const Ran r = import({old, target});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("跳过：表 banchan1 的字段 beizhu：新数据库没有这个字段，未导入")))
        << r.out.toStdString();
    EXPECT_EQ(test::tableRows(target, QStringLiteral("banchan1")).size(), 803);
}

TEST(JetImport, ReplacesAnExistingFileOnlyWithForce) {
    QTemporaryDir dir;
    const QString old = dir.filePath(QStringLiteral("old.mdb"));
    oldStation(old, 3);
    const QString target = dir.filePath(QStringLiteral("DB1.mdb"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the plant's current file");
    }
    const QByteArray before = fileHash(target);
    const Ran refused = import({old, target});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("已存在，不覆盖（确要替换时加 --force）")))
        << refused.err.toStdString();
    EXPECT_EQ(fileHash(target), before);

    // A forced import that fails leaves the current file as it was.
    const QString faulty = dir.filePath(QStringLiteral("faulty.mdb"));
    oldStation(faulty, 3, {QStringLiteral("--without"), QStringLiteral("cunchu2")});
    const Ran failed = import({faulty, QStringLiteral("--force"), target});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(fileHash(target), before);

    const Ran forced = import({old, QStringLiteral("--force"), target});
    EXPECT_EQ(forced.status, 0) << forced.err.toStdString();
    EXPECT_EQ(test::tableRows(target, QStringLiteral("cunchu")).size(), 1);
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden), QStringList{});
}

// The station on an imported file: a shift account logs in with its old password, a day query
// finds the old rows (both of a date booked twice), and a booking goes on after them.
TEST(JetImport, StationWorksOnTheImportedFile) {
    test::ShiftStation s;
    QTemporaryDir dir;
    const QString old = dir.filePath(QStringLiteral("old.mdb"));
    oldStation(old, 3);
    const Ran r = import({old, QStringLiteral("--force"), s.folder.dbPath()});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    const QDate day(2024, 3, 13);
    s.clock.set(QDateTime(day, QTime(15, 50)));
    s.start();
    auto& ui = test::consoleUi(*s.window);
    test::MessageBoxAnswerer answerer;
    test::pressLogin(*s.window, QStringLiteral("二班"), QStringLiteral("二班的密码"));
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_TRUE(answerer.seen().front().text.startsWith(QStringLiteral("欢迎")))
        << answerer.seen().front().text.toStdString();
    EXPECT_TRUE(ui.Frame16->isEnabled());

    ui.Option2->click();
    ui.DTPicker1->setDate({2024, 2, 15});
    ui.Command6->click();
    EXPECT_EQ(ui.DBGrid4->model()->rowCount(), 2);
    EXPECT_EQ(ui.DBGrid5->model()->rowCount(), 1);

    const int before = static_cast<int>(s.rows("banchan2").size());
    s.setTotals({"1245.06", "20005.0001", "10.0", "987660.321"});
    s.tickAt(day, QTime(15, 56));
    s.press();
    const QStringList after = s.rows("banchan2");
    ASSERT_EQ(after.size(), before + 1);
    // Shown totals minus the imported currency totals of cunchu.
    EXPECT_EQ(after.back(), QStringLiteral("text:2024-03-13|real:10.5|real:5|real:10|real:6"));
}

// Started on a folder whose DB1.mdb is still the old Jet file: the station says what to run, in a
// message box and on standard error, and leaves the file byte for byte as it was.
TEST(JetImport, StationRefusesAJetFileUntouched) {
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        test::StationFixture s;
        ASSERT_TRUE(QFile::remove(s.folder.dbPath()));
        oldStation(s.folder.dbPath(), version);
        const QByteArray before = fileHash(s.folder.dbPath());
        const QDateTime modified = QFileInfo(s.folder.dbPath()).lastModified();

        test::MessageBoxAnswerer answerer;
        QTemporaryFile err;
        ASSERT_TRUE(err.open());
        std::fflush(stderr);
        const int saved = ::dup(STDERR_FILENO);
        ::dup2(err.handle(), STDERR_FILENO);
        const int status = app::runStation(*qApp, s.env);
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        EXPECT_EQ(status, 1);

        const QString command = QStringLiteral("blendstation-newdb --import ") + s.folder.dbPath().chopped(4) +
                                QStringLiteral("-jet.mdb --force ") + s.folder.dbPath();
        ASSERT_EQ(answerer.seen().size(), 1u);
        const QString shown = answerer.seen()[0].text;
        EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("启动失败"));
        EXPECT_TRUE(shown.contains(QStringLiteral("旧操作站的 Jet（Access）格式数据库"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(command)) << shown.toStdString();
        err.seek(0);
        const QString said = QString::fromLocal8Bit(err.readAll());
        EXPECT_TRUE(said.contains(command)) << said.toStdString();

        EXPECT_EQ(fileHash(s.folder.dbPath()), before);
        EXPECT_EQ(QFileInfo(s.folder.dbPath()).lastModified(), modified);
        EXPECT_FALSE(QFileInfo::exists(s.folder.dbPath() + QStringLiteral("-journal")));
    }
}
