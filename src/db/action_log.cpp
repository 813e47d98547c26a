#include "db/action_log.h"

#include "db/database.h"
#include "db/regular_file.h"
#include "db/statement.h"
#include "db/station_store.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <limits>
#include <memory>
#include <vector>

namespace blend::db {

namespace {

QString hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

struct Row {
    qint64 id = 0;
    core::ActionFields fields;
    QString prevHash;
    QString hash;
};

Row readRow(sqlite3_stmt* stmt) {
    Row row;
    row.id = sqlite3_column_int64(stmt, 0);
    row.fields = {columnText(stmt, 1), columnText(stmt, 2), columnText(stmt, 3),
                  columnText(stmt, 4), columnText(stmt, 5), columnText(stmt, 6)};
    row.prevHash = columnText(stmt, 7);
    row.hash = columnText(stmt, 8);
    return row;
}

}  // namespace

qint64 appendAction(Database& db, const core::ActionFields& fields) {
    db.startOperation();
    db.awaitCheck();
    // With the engine's reason: whoever reads the message must learn why the file refused.
    const auto fail = [&db](int rc) {
        db.fail(rc, QStringLiteral("操作记录写入失败：%1").arg(QString::fromUtf8(sqlite3_errmsg(db.handle()))));
    };
    auto prepare = [&](const char* sql) {
        sqlite3_stmt* raw = nullptr;
        if (const int rc = sqlite3_prepare_v2(db.handle(), sql, -1, &raw, nullptr); rc != SQLITE_OK)
            fail(rc);
        return Statement(raw, sqlite3_finalize);
    };

    // The new entry chains onto whatever the last stored entry says, even one that no longer holds:
    // the verifier tells the break, and everything after it still chains.
    qint64 id = 1;
    QString previous = hex(core::genesisHash());
    {
        const Statement last = prepare("SELECT id, hash FROM station.action_log ORDER BY id DESC LIMIT 1");
        const int rc = sqlite3_step(last.get());
        if (rc == SQLITE_ROW) {
            id = sqlite3_column_int64(last.get(), 0) + 1;
            previous = columnText(last.get(), 1);
        } else if (rc != SQLITE_DONE) {
            fail(rc);
        }
    }
    const QString hash = hex(core::actionHash(QByteArray::fromHex(previous.toLatin1()), fields));

    const Statement insert = prepare(
        "INSERT INTO station.action_log (id, time, account, action, details, outcome, message, prev_hash, hash) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_bind_int64(insert.get(), 1, id);
    int index = 1;
    for (const QString* value :
         std::initializer_list<const QString*>{&fields.time, &fields.account, &fields.action, &fields.values,
                                               &fields.outcome, &fields.message, &previous, &hash})
        bindText(insert.get(), ++index, *value);
    if (const int rc = sqlite3_step(insert.get()); rc != SQLITE_DONE)
        fail(rc);
    // Once per file: from now on an empty log is one that was emptied.
    const Statement since = prepare("SELECT 1 FROM station.meta WHERE key = ?");
    bindText(since.get(), 1, kLoggingSinceKey);
    const int found = sqlite3_step(since.get());
    if (found == SQLITE_DONE) {
        const Statement mark = prepare("INSERT OR IGNORE INTO station.meta (key, value) VALUES (?, ?)");
        bindText(mark.get(), 1, kLoggingSinceKey);
        bindText(mark.get(), 2, fields.time);
        if (const int rc = sqlite3_step(mark.get()); rc != SQLITE_DONE)
            fail(rc);
    } else if (found != SQLITE_ROW) {
        fail(found);
    }
    return id;
}

namespace {

// The filter's terms, bound from ?1 to ?4.
constexpr char kFilterTerms[] =
    " time >= ?1 AND time < ?2 AND (?3 IS NULL OR account = ?3) AND (?4 IS NULL OR action = ?4)";

void bindFilter(sqlite3_stmt* stmt, const ActionFilter& filter) {
    const QString day = QStringLiteral("yyyy-MM-dd");
    // The day is the time text's date: a range on the text keeps to the index on time.
    bindText(stmt, 1, filter.from.toString(day));
    bindText(stmt, 2, filter.to.addDays(1).toString(day));
    if (!filter.account.isEmpty())
        bindText(stmt, 3, filter.account);
    if (!filter.action.isEmpty())
        bindText(stmt, 4, filter.action);
}

Statement prepareRead(Database& db, const QByteArray& sql, const QString& what) {
    sqlite3_stmt* raw = nullptr;
    if (const int rc = sqlite3_prepare_v2(db.handle(), sql.constData(), -1, &raw, nullptr); rc != SQLITE_OK)
        db.fail(rc, QStringLiteral("%1：%2").arg(what, QString::fromUtf8(sqlite3_errmsg(db.handle()))));
    return Statement(raw, sqlite3_finalize);
}

const QString kReadFailed = QStringLiteral("无法读取操作记录");

}  // namespace

qint64 countActions(Database& db, const ActionFilter& filter) {
    db.startOperation();
    const Statement stmt =
        prepareRead(db, QByteArray("SELECT count(*) FROM station.action_log WHERE") + kFilterTerms, kReadFailed);
    bindFilter(stmt.get(), filter);
    const int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW)
        db.fail(rc, QStringLiteral("%1：%2").arg(kReadFailed, QString::fromUtf8(sqlite3_errmsg(db.handle()))));
    return sqlite3_column_int64(stmt.get(), 0);
}

std::vector<ActionEntry> readActions(Database& db, const ActionFilter& filter, const ActionCursor& after, int limit) {
    db.startOperation();
    // One upper bound on time, the cursor's once there is one, so that the index's range starts at
    // the cursor: a block deep in a year reads no more of the index than the first one. A bound of
    // a day's date alone lies below every time of that day, so <= keeps the last day out.
    const Statement stmt = prepareRead(
        db,
        QByteArray("SELECT id, time, account, action, details, outcome, message FROM station.action_log"
                   " WHERE time >= ?1 AND time <= ?2 AND (?3 IS NULL OR account = ?3) AND (?4 IS NULL OR action = ?4)"
                   " AND (time, id) < (?2, ?6) ORDER BY time DESC, id DESC LIMIT ?7"),
        kReadFailed);
    sqlite3_stmt* s = stmt.get();
    bindFilter(s, filter);
    if (after.id > 0) {
        bindText(s, 2, after.time);
        sqlite3_bind_int64(s, 6, after.id);
    } else {
        sqlite3_bind_int64(s, 6, std::numeric_limits<qint64>::max());
    }
    sqlite3_bind_int(s, 7, limit);
    std::vector<ActionEntry> rows;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        rows.push_back({sqlite3_column_int64(s, 0), columnText(s, 1), columnText(s, 2), columnText(s, 3),
                        columnText(s, 4), columnText(s, 5), columnText(s, 6)});
    if (rc != SQLITE_DONE)
        db.fail(rc, QStringLiteral("%1：%2").arg(kReadFailed, QString::fromUtf8(sqlite3_errmsg(db.handle()))));
    return rows;
}

QStringList actionAccounts(Database& db) {
    db.startOperation();
    const Statement stmt =
        prepareRead(db, "SELECT DISTINCT account FROM station.action_log ORDER BY account", kReadFailed);
    QStringList accounts;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW)
        accounts << columnText(stmt.get(), 0);
    if (rc != SQLITE_DONE)
        db.fail(rc, QStringLiteral("%1：%2").arg(kReadFailed, QString::fromUtf8(sqlite3_errmsg(db.handle()))));
    return accounts;
}

ChainVerdict verifyActionLogFile(const QString& path, const std::atomic<bool>* stop) {
    const QFileInfo info(path);
    if (const QString kind = notRegularFile(path); !kind.isEmpty())
        throw NotAStationFile(QStringLiteral("%1：它%2，不打开").arg(path, kind));
    if (!info.isFile())
        throw NotAStationFile(QStringLiteral("%1：没有这个文件").arg(path));
    guardEngineOpens();
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    if (opened != SQLITE_OK)
        throw NotAStationFile(QStringLiteral("%1：无法打开（%2）").arg(path, QString::fromUtf8(sqlite3_errmsg(raw))));
    // Another writer (the station) may hold the lock for a commit: wait for it a little.
    sqlite3_busy_timeout(raw, 3000);

    // A file held past the wait is the station's file all the same: it was not read, that is all.
    auto unread = [&](int rc, const QString& what) {
        const QString why = QString::fromUtf8(sqlite3_errmsg(raw));
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            return NotAStationFile(QStringLiteral("%1：文件被其他程序占用，等待后仍无法读取（%2）").arg(path, why));
        return NotAStationFile(QStringLiteral("%1：%2（%3）").arg(path, what, why));
    };
    auto prepare = [&](const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        if (const int rc = sqlite3_prepare_v2(raw, sql, -1, &stmt, nullptr); rc != SQLITE_OK)
            throw unread(rc, QStringLiteral("不是操作站数据文件"));
        return Statement(stmt, sqlite3_finalize);
    };
    // Since when this station logs actions; empty when the file does not say.
    const auto loggingSince = [&]() -> QString {
        sqlite3_stmt* stmt = nullptr;
        QString since;
        if (sqlite3_prepare_v2(raw, "SELECT value FROM meta WHERE key = ?", -1, &stmt, nullptr) == SQLITE_OK) {
            bindText(stmt, 1, kLoggingSinceKey);
            if (sqlite3_step(stmt) == SQLITE_ROW)
                since = columnText(stmt, 0);
        }
        sqlite3_finalize(stmt);
        return since;
    };
    ChainVerdict verdict;
    {
        sqlite3_stmt* stmt = nullptr;
        int present = 0;
        if (sqlite3_prepare_v2(raw, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'action_log'",
                               -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            present = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        if (present == 0) {
            if (const QString since = loggingSince(); !since.isEmpty()) {
                verdict.broken = ChainBreak{1, ChainFault::LogEmptied,
                                            QStringLiteral("操作记录表 action_log 已不存在（被删除），"
                                                           "而本操作站自 %1 起记有操作记录")
                                                .arg(since)};
                return verdict;
            }
        }
    }
    const Statement page = prepare(
        "SELECT id, time, account, action, details, outcome, message, prev_hash, hash FROM action_log "
        "WHERE id > ? ORDER BY id LIMIT 2000");
    const Statement byHash = prepare("SELECT id FROM action_log WHERE hash = ? ORDER BY id LIMIT 1");
    {
        // Another program's file that happens to have such a table is not the station's log.
        const Statement id = prepare("PRAGMA application_id");
        const int rc = sqlite3_step(id.get());
        if (rc != SQLITE_ROW)
            throw unread(rc, QStringLiteral("不是操作站数据文件"));
        const qint64 applicationId = sqlite3_column_int64(id.get(), 0);
        if (applicationId != 0 && applicationId != kStoreApplicationId)
            throw NotAStationFile(QStringLiteral("%1：不是操作站数据文件（应用标识为 0x%2）")
                                      .arg(path)
                                      .arg(applicationId, 8, 16, QLatin1Char('0')));
    }

    qint64 lastId = 0;
    QString lastHash = hex(core::genesisHash());
    auto brokenAt = [&](qint64 id, ChainFault fault, const QString& text) {
        verdict.broken = ChainBreak{id, fault, text};
        return verdict;
    };
    for (;;) {
        if (stop && stop->load())
            return verdict;
        sqlite3_bind_int64(page.get(), 1, lastId);
        int rows = 0;
        int rc = SQLITE_OK;
        std::vector<Row> batch;
        while ((rc = sqlite3_step(page.get())) == SQLITE_ROW)
            batch.push_back(readRow(page.get()));
        // Each batch is its own short read, so the station's next commit never waits for the walk.
        sqlite3_reset(page.get());
        if (rc != SQLITE_DONE)
            throw unread(rc, QStringLiteral("读取操作记录失败"));
        for (const Row& row : batch) {
            ++rows;
            const qint64 expected = lastId + 1;
            const QString computed = hex(core::actionHash(QByteArray::fromHex(row.prevHash.toLatin1()), row.fields));
            if (computed != row.hash)
                return brokenAt(row.id, ChainFault::ContentChanged,
                                QStringLiteral("第 %1 条记录的内容被改动：内容与它的散列值不符").arg(row.id));
            if (row.prevHash != lastHash) {
                // What the entry chains to: a later entry means the two changed places.
                qint64 holder = 0;
                bindText(byHash.get(), 1, row.prevHash);
                const int found = sqlite3_step(byHash.get());
                if (found == SQLITE_ROW)
                    holder = sqlite3_column_int64(byHash.get(), 0);
                sqlite3_reset(byHash.get());
                // Not read is not "held by none": that would blame the entry before.
                if (found != SQLITE_ROW && found != SQLITE_DONE)
                    throw unread(found, QStringLiteral("读取操作记录失败"));
                if (holder > row.id)
                    return brokenAt(
                        row.id, ChainFault::OrderChanged,
                        QStringLiteral("第 %1 条记录的顺序被改动：它应排在第 %2 条记录之后").arg(row.id).arg(holder));
                if (row.id != expected)
                    return brokenAt(
                        expected, ChainFault::EntryMissing,
                        row.id - expected == 1
                            ? QStringLiteral("第 %1 条记录缺失（被删除）").arg(expected)
                            : QStringLiteral("第 %1 至 %2 条记录缺失（被删除）").arg(expected).arg(row.id - 1));
                if (lastId == 0)
                    return brokenAt(row.id, ChainFault::EntryMissing,
                                    QStringLiteral("第 %1 条记录之前的记录缺失（被删除后重新编号）").arg(row.id));
                if (holder > 0) {
                    // Two entries chain to the same one: one of them was put in, or moved there.
                    verdict.entries = holder;
                    return brokenAt(holder + 1, ChainFault::OrderChanged,
                                    QStringLiteral("第 %1 条记录与第 %2 条记录都接在第 %3 条记录之后："
                                                   "其间的记录是插入的，或顺序被改动")
                                        .arg(holder + 1)
                                        .arg(row.id)
                                        .arg(holder));
                }
                // The entry before holds in itself and chains to its own predecessor, yet this one
                // chains to no stored entry. The chain cannot tell which of two edits made that: the
                // entry before was changed and its hash made anew, or entries after it were deleted
                // and the later ones renumbered to close the gap. Neither vouches for the entry before.
                --verdict.entries;
                return brokenAt(lastId, ChainFault::ChangedOrMissing,
                                QStringLiteral("第 %1 条记录接不上第 %2 条记录：第 %2 条记录的内容被改动并重新计算了"
                                               "散列值，或第 %2 条之后的记录被删除、后面的记录被重新编号")
                                    .arg(row.id)
                                    .arg(lastId));
            }
            if (row.id != expected)
                return brokenAt(expected, ChainFault::OrderChanged,
                                QStringLiteral("记录编号被改动：第 %1 条之后是第 %2 条").arg(lastId).arg(row.id));
            lastId = row.id;
            lastHash = row.hash;
            ++verdict.entries;
        }
        if (rows == 0) {
            if (lastId == 0)
                if (const QString since = loggingSince(); !since.isEmpty())
                    return brokenAt(1, ChainFault::LogEmptied,
                                    QStringLiteral("操作记录为空，而本操作站自 %1 起记有操作记录："
                                                   "全部记录已被删除")
                                        .arg(since));
            return verdict;
        }
    }
}

}  // namespace blend::db
