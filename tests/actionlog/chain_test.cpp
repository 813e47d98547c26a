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
#include "support/lock_holder.h"
#include "support/manual_clock.h"
#include "support/message_box_answerer.h"
#include "support/station_fixture.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <functional>
#include <optional>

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

const QString kNoTriggers = QStringLiteral(
    "DROP TRIGGER action_log_no_update; DROP TRIGGER action_log_no_delete; DROP TRIGGER action_log_no_replace;");

// The hash an entry at the end of a chain gets from its predecessor's hash (hex) and its fields.
QString chainedHash(const QString& prevHex, const core::ActionFields& fields) {
    return QString::fromLatin1(core::actionHash(QByteArray::fromHex(prevHex.toLatin1()), fields).toHex());
}

// One column of one stored entry, read with a connection of the test's own.
QString storedText(const QString& store, const char* sql) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(store.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw, sql, -1, &stmt, nullptr);
    QString text;
    if (sqlite3_step(stmt) == SQLITE_ROW)
        text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    return text;
}

// Entry 5's fields changed, and its hash made anew from them so that it holds in itself.
QString rehashedFifth(const QString& store) {
    const auto log = test::storedLog(store);
    const auto& e = log.at(4);
    const QString changed = QStringLiteral(R"({"set_flow":[99,20,30,40]})");
    const QString hash = chainedHash(storedText(store, "SELECT prev_hash FROM action_log WHERE id = 5"),
                                     {e.time, e.account, e.action, changed, e.outcome, e.message});
    return QStringLiteral("UPDATE action_log SET details = '%1', hash = '%2' WHERE id = 5").arg(changed, hash);
}

// An entry of the editor's own put in after entry 3, chained onto it and holding in itself, the
// later entries moved up one to make room.
QString forgedAfterThird(const QString& store) {
    const auto log = test::storedLog(store);
    const auto& e = log.at(2);
    const QString forged = QStringLiteral(R"({"set_flow":[77,20,30,40]})");
    const QString hash = chainedHash(storedText(store, "SELECT hash FROM action_log WHERE id = 3"),
                                     {e.time, e.account, e.action, forged, e.outcome, e.message});
    return QStringLiteral(
               "UPDATE action_log SET id = -id WHERE id >= 4; UPDATE action_log SET id = 1 - id WHERE id < 0;"
               "INSERT INTO action_log SELECT 4, time, account, action, '%1', outcome, message, hash, '%2' "
               "FROM action_log WHERE id = 3")
        .arg(forged, hash);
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

TEST(ActionLogChain, UpdateDeleteAndOverwriteAreRefusedByTheFile) {
    test::StationFolder folder;
    writeEntries(folder);
    const auto before = test::storedLog(storeOf(folder));
    auto db = db::Database::open(folder.dbPath(), db::Database::Contents::Station, db::Database::Check::AtOpen,
                                 storeOf(folder));
    // A REPLACE deletes the stored entry without firing the DELETE trigger, so it has its own refusal.
    const QString columns = QStringLiteral("id, time, account, action, details, outcome, message, prev_hash, hash");
    const QString replaced = QStringLiteral(
        "%1 INTO station.action_log (%2) SELECT %3, time, '二班', action, details, "
        "outcome, message, prev_hash, hash FROM station.action_log WHERE id = %4");
    const QString statements[] = {
        QStringLiteral("UPDATE station.action_log SET account = '二班' WHERE id = 3"),
        QStringLiteral("DELETE FROM station.action_log WHERE id = 8"),
        QStringLiteral("DELETE FROM station.action_log"),
        replaced.arg(QStringLiteral("INSERT OR REPLACE"), columns, QStringLiteral("id")).arg(3),
        replaced.arg(QStringLiteral("REPLACE"), columns, QStringLiteral("id")).arg(8),
        replaced.arg(QStringLiteral("INSERT OR REPLACE"), columns, QStringLiteral("1")).arg(5),
        replaced.arg(QStringLiteral("INSERT"), columns, QStringLiteral("id")).arg(4) +
            QStringLiteral(" ON CONFLICT (id) DO UPDATE SET account = excluded.account"),
        // No trigger fires on these: the station's connection refuses them itself.
        QStringLiteral("DROP TABLE station.action_log"),
        QStringLiteral("DROP TRIGGER station.action_log_no_delete"),
        QStringLiteral("ALTER TABLE station.action_log RENAME TO old_log"),
        QStringLiteral("DROP TABLE station.meta"),
    };
    for (const QString& sql : statements) {
        try {
            db->exec(sql);
            ADD_FAILURE() << "not refused: " << sql.toStdString();
        } catch (const db::DbError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("只能添加"))) << e.message().toStdString();
        }
    }
    const auto after = test::storedLog(storeOf(folder));
    ASSERT_EQ(after.size(), static_cast<std::size_t>(kEntries));
    for (std::size_t n = 0; n < after.size(); ++n) {
        EXPECT_EQ(after[n].id, before[n].id);
        EXPECT_EQ(after[n].account, before[n].account) << "entry " << after[n].id;
        EXPECT_EQ(after[n].details, before[n].details) << "entry " << after[n].id;
    }
    EXPECT_EQ(verify(folder.path()).status, 0);
    // The next entry still goes on the end.
    EXPECT_EQ(
        db::appendAction(*db, {QStringLiteral("2026-12-22T09:00:00.000+08:00"), QStringLiteral("一班"),
                               QStringLiteral("logout"), QStringLiteral("{}"), QStringLiteral("done"), QString()}),
        kEntries + 1);
    db.reset();
    EXPECT_EQ(verify(folder.path()).status, 0);
}

TEST(ActionLogChain, VerifierFindsEachEditAtTheEntryWhereItWasMade) {
    using Edit = std::function<QString(const QString& store)>;
    const auto sql = [](const char* statements) {
        return Edit([statements](const QString&) { return QString::fromUtf8(statements); });
    };
    const struct Case {
        const char* what;
        Edit edit;  // run with a connection of its own after the triggers were dropped
        int status;
        qint64 id;
        db::ChainFault fault;
        const char* says;
        qint64 holding;  // the entries vouched for, from the first
    } cases[] = {
        {"intact", {}, 0, 0, {}, "全部 8 条操作记录完好", 8},
        {"values of entry 5 edited", sql("UPDATE action_log SET details = '{\"set_flow\":[99,20,30,40]}' WHERE id = 5"),
         1, 5, db::ChainFault::ContentChanged, "第 5 条记录的内容被改动", 4},
        {"account of entry 2 edited", sql("UPDATE action_log SET account = '管理员' WHERE id = 2"), 1, 2,
         db::ChainFault::ContentChanged, "第 2 条记录的内容被改动", 1},
        // Both leave entry 5 holding in itself and entry 6 chained to no stored entry: the file
        // cannot tell them apart, so neither is laid on entry 5 alone, nor is it vouched for.
        {"entry 5 edited and its hash made anew", rehashedFifth, 1, 5, db::ChainFault::ChangedOrMissing,
         "第 6 条记录接不上第 5 条记录：第 5 条记录的内容被改动并重新计算了散列值，或第 5 条之后的记录被删除", 4},
        {"entry 5 deleted and the later ones renumbered",
         sql("DELETE FROM action_log WHERE id = 5; UPDATE action_log SET id = id - 1 WHERE id > 5"), 1, 4,
         db::ChainFault::ChangedOrMissing, "或第 4 条之后的记录被删除、后面的记录被重新编号", 3},
        {"an entry put in after entry 3", forgedAfterThird, 1, 4, db::ChainFault::OrderChanged,
         "第 4 条记录与第 5 条记录都接在第 3 条记录之后", 3},
        {"entry 5 deleted", sql("DELETE FROM action_log WHERE id = 5"), 1, 5, db::ChainFault::EntryMissing,
         "第 5 条记录缺失", 4},
        {"entries 3 and 4 deleted", sql("DELETE FROM action_log WHERE id IN (3, 4)"), 1, 3,
         db::ChainFault::EntryMissing, "第 3 至 4 条记录缺失", 2},
        {"first entry deleted", sql("DELETE FROM action_log WHERE id = 1"), 1, 1, db::ChainFault::EntryMissing,
         "第 1 条记录缺失", 0},
        {"entries 5 and 6 swapped",
         sql("UPDATE action_log SET id = -5 WHERE id = 5; UPDATE action_log SET id = 5 WHERE id = 6;"
             "UPDATE action_log SET id = 6 WHERE id = -5"),
         1, 5, db::ChainFault::OrderChanged, "第 5 条记录的顺序被改动", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::StationFolder folder;
        writeEntries(folder);
        const QString store = storeOf(folder);
        if (c.edit)
            test::editByHand(store, kNoTriggers + c.edit(store));

        const db::ChainVerdict verdict = db::verifyActionLogFile(store);
        EXPECT_EQ(verdict.broken.has_value(), c.status == 1);
        EXPECT_EQ(verdict.entries, c.holding);
        if (verdict.broken) {
            EXPECT_EQ(verdict.broken->id, c.id);
            EXPECT_EQ(verdict.broken->fault, c.fault);
        }
        // The command, on the folder and on the file.
        for (const QString& target : {folder.path(), store}) {
            const Verified run = verify(target);
            EXPECT_EQ(run.status, c.status) << run.out.toStdString() << run.err.toStdString();
            EXPECT_TRUE(run.out.contains(QString::fromUtf8(c.says))) << run.out.toStdString();
            if (c.status == 1) {
                EXPECT_TRUE(run.out.contains(QStringLiteral("操作记录在第 %1 条处不完整").arg(c.id)))
                    << run.out.toStdString();
                EXPECT_TRUE(run.out.contains(QStringLiteral("前 %1 条记录完好").arg(c.holding)))
                    << run.out.toStdString();
            }
            EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        }
    }
}

// A log with no entry is whole on a station that never logged one, and is said to be emptied on one
// that did: cleared around the triggers, or its table dropped by another program.
TEST(ActionLogChain, AnEmptiedLogIsToldNotPassedAsWhole) {
    const struct {
        const char* what;
        bool logged;
        QString edit;
        int status;
        const char* said;
    } cases[] = {
        {"never logged", false, {}, 0, "全部 0 条操作记录完好"},
        {"cleared", true, kNoTriggers + QStringLiteral("DELETE FROM action_log"), 1, "操作记录为空，而本操作站自"},
        {"table dropped", true, QStringLiteral("DROP TABLE action_log"), 1, "操作记录表 action_log 已不存在（被删除）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::StationFolder folder;
        if (c.logged)
            writeEntries(folder);
        else
            db::Database::open(folder.dbPath(), db::Database::Contents::Station, db::Database::Check::AtOpen,
                               storeOf(folder));
        if (!c.edit.isEmpty())
            test::editByHand(storeOf(folder), c.edit);
        const Verified run = verify(folder.path());
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(QString::fromUtf8(c.said))) << run.out.toStdString();
        if (c.logged) {
            EXPECT_TRUE(run.out.contains(QStringLiteral("2026-12-22T08:00:01"))) << run.out.toStdString();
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
        {"another program's file with such a table", folder.path() + QStringLiteral("/other.sqlite")},
    };
    QDir(folder.path()).mkdir(QStringLiteral("reports"));
    test::editByHand(folder.path() + QStringLiteral("/other.sqlite"),
                     QStringLiteral("CREATE TABLE action_log (id INTEGER PRIMARY KEY, time, account, action, details, "
                                    "outcome, message, prev_hash, hash); PRAGMA application_id = 7"));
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

// Only a walk that read the chain through says it was changed: one that could not read the file
// (held by another program past its wait, not a database) says the log could not be checked.
TEST(ActionLogChain, AWalkThatCannotReadTheFileIsNotTakenForABreak) {
    const struct {
        const char* what;
        std::function<void(const QString& store)> spoil;
        QString shown;
        QString why;
        const char* state;
    } cases[] = {
        {"held past the wait", {}, QStringLiteral("操作记录无法校验"), QStringLiteral("文件被其他程序占用"), "warn"},
        {"not a database",
         [](const QString& store) {
             QFile file(store);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write(QByteArray(4096, 'x'));
         },
         QStringLiteral("操作记录无法校验"), QStringLiteral("不是操作站数据文件"), "warn"},
        {"an entry deleted",
         [](const QString& store) {
             test::editByHand(store, kNoTriggers + QStringLiteral("DELETE FROM action_log WHERE id = 4"));
         },
         QStringLiteral("操作记录被改动"), QStringLiteral("第 4 条记录缺失"), "off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::StationFolder folder;
        writeEntries(folder);
        const QString store = storeOf(folder);
        std::optional<test::LockHolder> holder;
        if (c.spoil)
            c.spoil(store);
        else
            holder.emplace(store, test::LockHolder::Lock::Exclusive);

        events::StationEvents hub;
        status::StatusLine line(hub);
        const test::ManualClock clock;
        actionlog::ActionLog log(
            hub, clock, [] { return nullptr; }, store);
        bool done = false;
        QObject::connect(&log, &actionlog::ActionLog::verified, [&done] { done = true; });
        log.startVerification();
        EXPECT_TRUE(test::processEventsUntil([&] { return done; }, 20000)) << "no walk";
        holder.reset();

        EXPECT_FALSE(line.actionLog()->isHidden());
        EXPECT_EQ(line.actionLog()->text(), c.shown);
        EXPECT_TRUE(line.actionLog()->toolTip().contains(c.why)) << line.actionLog()->toolTip().toStdString();
        EXPECT_EQ(line.actionLog()->property("state").toString(), QString::fromLatin1(c.state));
    }
}
