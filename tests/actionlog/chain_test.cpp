// The chain as stored: entries cannot be changed through the engine, and what is changed around the
// triggers is found by blendstation-verify-log at the entry where it was done. Also what the station
// says at start when its chain does not hold.
#include "actionlog/action_log.h"
#include "actionlog/log_reading.h"
#include "app/form_zhu.h"
#include "core/action_chain.h"
#include "db/action_log.h"
#include "db/database.h"
#include "status/status_line.h"
#include "support/access_steps.h"
#include "support/message_box_answerer.h"
#include "support/station_fixture.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QLabel>
#include <QProcess>

using namespace blend;

namespace {

const QString kVerifier = QStringLiteral(BLEND_PROGRAM_DIR "/blendstation-verify-log");
constexpr int kEntries = 8;

QString storeOf(const test::StationFolder& folder) {
    return folder.path() + QStringLiteral("/blendstation.sqlite");
}

// A station file holding kEntries entries, written as the station writes them.
void writeEntries(const test::StationFolder& folder) {
    auto db = db::Database::open(folder.dbPath(), db::Database::Contents::Station, db::Database::Check::AtOpen,
                                 storeOf(folder));
    for (int n = 1; n <= kEntries; ++n)
        db::appendAction(
            *db, {QStringLiteral("2026-12-22T08:00:%1.000+08:00").arg(n, 2, 10, QChar(u'0')), QStringLiteral("一班"),
                  QStringLiteral("parameters_written"), QStringLiteral(R"({"set_flow":[%1,20,30,40]})").arg(n),
                  QStringLiteral("done"), QString()});
}

const QString kNoTriggers = QStringLiteral("DROP TRIGGER action_log_no_update; DROP TRIGGER action_log_no_delete;");

// Entry 5's fields changed, and its hash made anew from them so that it holds in itself.
QString rehashedFifth(const QString& store) {
    const auto log = test::storedLog(store);
    const auto& e = log.at(4);
    sqlite3* raw = nullptr;
    sqlite3_open_v2(store.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw, "SELECT prev_hash FROM action_log WHERE id = 5", -1, &stmt, nullptr);
    sqlite3_step(stmt);
    const QByteArray prev = QByteArray::fromHex(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    const QString changed = QStringLiteral(R"({"set_flow":[99,20,30,40]})");
    const QByteArray hash = core::actionHash(prev, {e.time, e.account, e.action, changed, e.outcome, e.message});
    return QStringLiteral("UPDATE action_log SET details = '%1', hash = '%2' WHERE id = 5")
        .arg(changed, QString::fromLatin1(hash.toHex()));
}

// What the walk at start said: entries, and the break (empty when it held).
std::optional<std::pair<qint64, QString>> walkAtStart(app::FormZhu& window) {
    std::optional<std::pair<qint64, QString>> said;
    QObject::connect(&window.actionLog(), &actionlog::ActionLog::verified,
                     [&said](qint64 entries, const QString& broken) { said.emplace(entries, broken); });
    EXPECT_TRUE(test::processEventsUntil([&] { return said.has_value(); }, 20000)) << "no walk at start";
    return said;
}

struct Verified {
    int status = -1;
    QString out, err;
};

Verified verify(const QString& target) {
    QProcess p;
    p.start(kVerifier, {target});
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

}  // namespace

TEST(ActionLogChain, UpdateAndDeleteAreRefusedByTheFile) {
    test::StationFolder folder;
    writeEntries(folder);
    auto db = db::Database::open(folder.dbPath(), db::Database::Contents::Station, db::Database::Check::AtOpen,
                                 storeOf(folder));
    for (const char* sql : {"UPDATE station.action_log SET account = '二班' WHERE id = 3",
                            "DELETE FROM station.action_log WHERE id = 8", "DELETE FROM station.action_log"}) {
        try {
            db->exec(QString::fromLatin1(sql));
            ADD_FAILURE() << "not refused: " << sql;
        } catch (const db::DbError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("只能添加"))) << e.message().toStdString();
        }
    }
    EXPECT_EQ(test::storedLog(storeOf(folder)).size(), static_cast<std::size_t>(kEntries));
    EXPECT_EQ(verify(folder.path()).status, 0);
}

TEST(ActionLogChain, VerifierFindsEachEditAtTheEntryWhereItWasMade) {
    const struct Case {
        const char* what;
        QString edit;  // run with a connection of its own after the triggers were dropped
        int status;
        qint64 id;
        db::ChainFault fault;
        const char* says;
    } cases[] = {
        {"intact", QString(), 0, 0, {}, "全部 8 条操作记录完好"},
        {"values of entry 5 edited",
         QStringLiteral("UPDATE action_log SET details = '{\"set_flow\":[99,20,30,40]}' WHERE id = 5"), 1, 5,
         db::ChainFault::ContentChanged, "第 5 条记录的内容被改动"},
        {"account of entry 2 edited", QStringLiteral("UPDATE action_log SET account = '管理员' WHERE id = 2"), 1, 2,
         db::ChainFault::ContentChanged, "第 2 条记录的内容被改动"},
        {"entry 5 edited and its hash made anew", QString(), 1, 5, db::ChainFault::ContentChanged,
         "第 5 条记录的内容被改动"},
        {"entry 5 deleted", QStringLiteral("DELETE FROM action_log WHERE id = 5"), 1, 5, db::ChainFault::EntryMissing,
         "第 5 条记录缺失"},
        {"entries 3 and 4 deleted", QStringLiteral("DELETE FROM action_log WHERE id IN (3, 4)"), 1, 3,
         db::ChainFault::EntryMissing, "第 3 至 4 条记录缺失"},
        {"first entry deleted", QStringLiteral("DELETE FROM action_log WHERE id = 1"), 1, 1,
         db::ChainFault::EntryMissing, "第 1 条记录缺失"},
        {"entries 5 and 6 swapped",
         QStringLiteral("UPDATE action_log SET id = -5 WHERE id = 5; UPDATE action_log SET id = 5 WHERE id = 6;"
                        "UPDATE action_log SET id = 6 WHERE id = -5"),
         1, 5, db::ChainFault::OrderChanged, "第 5 条记录的顺序被改动"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::StationFolder folder;
        writeEntries(folder);
        const QString store = storeOf(folder);
        QString edit = c.edit;
        if (std::string(c.what).find("made anew") != std::string::npos)
            edit = rehashedFifth(store);
        if (!edit.isEmpty())
            test::editByHand(store, kNoTriggers + edit);

        const db::ChainVerdict verdict = db::verifyActionLogFile(store);
        EXPECT_EQ(verdict.broken.has_value(), c.status == 1);
        if (verdict.broken) {
            EXPECT_EQ(verdict.broken->id, c.id);
            EXPECT_EQ(verdict.broken->fault, c.fault);
        }
        // The command, on the folder and on the file.
        for (const QString& target : {folder.path(), store}) {
            const Verified run = verify(target);
            EXPECT_EQ(run.status, c.status) << run.out.toStdString() << run.err.toStdString();
            EXPECT_TRUE(run.out.contains(QString::fromUtf8(c.says))) << run.out.toStdString();
            EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        }
    }
}

TEST(ActionLogChain, VerifierTellsAFileItCannotReadApartFromABrokenChain) {
    test::StationFolder folder;
    const struct {
        const char* what;
        QString target;
    } cases[] = {
        {"no such file", folder.path() + QStringLiteral("/nothing.sqlite")},
        {"a database without the log", folder.dbPath()},
        {"a folder without the station's file", folder.path() + QStringLiteral("/reports")},
    };
    QDir(folder.path()).mkdir(QStringLiteral("reports"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Verified run = verify(c.target);
        EXPECT_EQ(run.status, 3);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("blendstation-verify-log："))) << run.err.toStdString();
    }
}

// A chain broken before this start: the status line and standard error say so, and the station goes
// on logging, its new entries chained onto the last stored one.
TEST(ActionLogChain, BreakFoundAtStartIsToldAndTheStationGoesOnLogging) {
    test::StationFixture s;
    writeEntries(s.folder);
    test::editByHand(s.env.storePath(), kNoTriggers + QStringLiteral("DELETE FROM action_log WHERE id = 4"));

    auto window = s.startedConsole();
    const auto said = walkAtStart(*window);
    ASSERT_TRUE(said);
    EXPECT_EQ(said->second, QStringLiteral("操作记录校验不通过：第 4 条记录缺失（被删除）"));
    auto* mark = window->findChild<QLabel*>(QStringLiteral("StatusLog"));
    ASSERT_NE(mark, nullptr);
    EXPECT_FALSE(mark->isHidden());
    EXPECT_EQ(mark->text(), QStringLiteral("操作记录被改动"));
    EXPECT_TRUE(mark->toolTip().contains(QStringLiteral("第 4 条记录缺失")));

    test::MessageBoxAnswerer answerer;  // the welcome box
    test::pressLogin(*window, QStringLiteral("一班"), test::StationFolder::passwords()[0]);
    const auto log = test::storedLog(s.env.storePath());
    ASSERT_EQ(log.size(), static_cast<std::size_t>(kEntries));  // 7 left, and the login
    EXPECT_EQ(log.back().id, kEntries + 1);
    EXPECT_EQ(log.back().action, QStringLiteral("login"));
    // Still the one break: the new entry chains onto the last stored one.
    const db::ChainVerdict verdict = db::verifyActionLogFile(s.env.storePath());
    ASSERT_TRUE(verdict.broken);
    EXPECT_EQ(verdict.broken->id, 4);
    test::editByHand(s.env.storePath(), QStringLiteral("DELETE FROM action_log WHERE id < 5"));
    const db::ChainVerdict rest = db::verifyActionLogFile(s.env.storePath());
    ASSERT_TRUE(rest.broken);
    EXPECT_EQ(rest.broken->id, 1) << "entries 5 to 9 hold among themselves";
    EXPECT_EQ(rest.broken->fault, db::ChainFault::EntryMissing);
}

// A chain that holds: nothing is shown.
TEST(ActionLogChain, AnIntactChainShowsNothingAtStart) {
    test::StationFixture s;
    writeEntries(s.folder);
    auto window = s.startedConsole();
    const auto said = walkAtStart(*window);
    ASSERT_TRUE(said);
    EXPECT_EQ(said->first, kEntries);
    EXPECT_TRUE(said->second.isEmpty()) << said->second.toStdString();
    EXPECT_TRUE(window->findChild<QLabel*>(QStringLiteral("StatusLog"))->isHidden());
}
