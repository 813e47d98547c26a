#include "db/station_store.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace blend::db {

const std::vector<QStringList>& storeSteps() {
    static const std::vector<QStringList> steps = {
        // 1: what the file is and since when.
        {QStringLiteral("CREATE TABLE station.meta (key TEXT PRIMARY KEY NOT NULL, value TEXT)"),
         QStringLiteral("INSERT INTO station.meta VALUES ('created', strftime('%Y-%m-%d %H:%M:%S', 'now', "
                        "'localtime'))")},
        // 2: the flow history, one row per minute with the four bins as columns. The minute (epoch
        // seconds) is the rowid, so the table is its own index on the time.
        {QStringLiteral("CREATE TABLE station.flow_minute (minute INTEGER PRIMARY KEY NOT NULL,"
                        " flow1 REAL, set1 INTEGER NOT NULL, total1 REAL, ran1 INTEGER NOT NULL,"
                        " flow2 REAL, set2 INTEGER NOT NULL, total2 REAL, ran2 INTEGER NOT NULL,"
                        " flow3 REAL, set3 INTEGER NOT NULL, total3 REAL, ran3 INTEGER NOT NULL,"
                        " flow4 REAL, set4 INTEGER NOT NULL, total4 REAL, ran4 INTEGER NOT NULL)")},
        // 3: every alarm transition (raised, acknowledged, cleared) with the figures it was judged on.
        {QStringLiteral(
             "CREATE TABLE station.alarm_event (id INTEGER PRIMARY KEY, at TEXT NOT NULL, kind TEXT NOT NULL, "
             "object INTEGER NOT NULL, from_state TEXT NOT NULL, to_state TEXT NOT NULL, flow REAL, "
             "set_flow REAL, share_percent REAL, set_share_percent REAL, window_ms INTEGER, "
             "silent_ms INTEGER, port_open INTEGER, device_present INTEGER, account TEXT, "
             "text TEXT NOT NULL)"),
         QStringLiteral("CREATE INDEX station.alarm_event_at ON alarm_event (at)")},
        // 4: the operator action log, a hash chain (db/action_log.h). Entries are only ever added.
        {QStringLiteral("CREATE TABLE station.action_log (id INTEGER PRIMARY KEY, time TEXT NOT NULL, "
                        "account TEXT NOT NULL, action TEXT NOT NULL, details TEXT NOT NULL, outcome TEXT NOT NULL, "
                        "message TEXT NOT NULL, prev_hash TEXT NOT NULL, hash TEXT NOT NULL)"),
         QStringLiteral("CREATE TRIGGER station.action_log_no_update BEFORE UPDATE ON action_log "
                        "BEGIN SELECT RAISE(ABORT, '操作记录只能添加，不能修改'); END"),
         QStringLiteral("CREATE TRIGGER station.action_log_no_delete BEFORE DELETE ON action_log "
                        "BEGIN SELECT RAISE(ABORT, '操作记录只能添加，不能删除'); END")},
        // 5: the log window reads a year of entries newest first by time, and lists the accounts.
        {QStringLiteral("CREATE INDEX station.action_log_time ON action_log (time)"),
         QStringLiteral("CREATE INDEX station.action_log_account ON action_log (account)")},
        // 6: what the historian link has still to hand to its broker (db/outbox.h). AUTOINCREMENT:
        // an id is part of a message id, so it is never given twice.
        {QStringLiteral("CREATE TABLE station.outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, "
                        "source_id INTEGER, payload TEXT, created_ms INTEGER NOT NULL)")},
        // 7: this file's own name in message ids. Row numbers start again in a new file (a new PC, a
        // file made afresh), and a historian that kept the old file's ids would take the new
        // records for resends and drop them.
        {QStringLiteral("INSERT OR IGNORE INTO station.meta VALUES ('instance', lower(hex(randomblob(8))))")},
        // 8: since when a bin's stored totals count, where not from the last booking (db/total_basis.h).
        {QStringLiteral("CREATE TABLE station.total_basis (store TEXT NOT NULL, bin INTEGER NOT NULL, "
                        "since_ms INTEGER NOT NULL, PRIMARY KEY (store, bin))")},
        // 9 (action log, no overwriting): INSERT OR REPLACE over a stored id deletes the old entry
        // without firing the DELETE trigger; an entry can only take an id past the last one.
        {QStringLiteral("CREATE TRIGGER station.action_log_no_replace BEFORE INSERT ON action_log "
                        "WHEN NEW.id <= (SELECT max(id) FROM action_log) "
                        "BEGIN SELECT RAISE(ABORT, '操作记录只能添加，不能覆盖'); END")},
        // 10: the bins a booking wrote as 0 for a reason, by date and row (db/zero_bookings.h); the
        // reports read a day or a month of them.
        {QStringLiteral("CREATE TABLE station.zero_booking (riqi TEXT NOT NULL, row INTEGER NOT NULL, "
                        "bin INTEGER NOT NULL, verdict TEXT NOT NULL, at_ms INTEGER NOT NULL)"),
         QStringLiteral("CREATE INDEX station.zero_booking_riqi ON zero_booking (riqi)")},
    };
    return steps;
}

QStringList storeTableNames() {
    static const QStringList names = [] {
        static const QRegularExpression create(QStringLiteral("^CREATE TABLE station\\.(\\w+)"));
        QStringList out;
        for (const QStringList& step : storeSteps())
            for (const QString& statement : step)
                if (const auto match = create.match(statement); match.hasMatch())
                    out << match.captured(1);
        return out;
    }();
    return names;
}

QString storePathBeside(const QString& databasePath) {
    return QFileInfo(databasePath).absolutePath() + u'/' + kStoreFileName;
}

}  // namespace blend::db
