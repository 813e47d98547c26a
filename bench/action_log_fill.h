/*
 * Fills the station's action log in a single pass: one prepared insert is reused for each entry,
 * and the hash carried from entry to entry links the rows into a chain.
 */
#pragma once

// A long action log for the benches, written as appendAction chains it but in one transaction for
// speed: entry(n) gives entry n's fields, 1 to entries.
#include "core/action_chain.h"
#include "db/database.h"

#include <sqlite3.h>

#include <functional>

namespace blend::bench {

inline void fillActionLog(db::Database& db, qint64 entries, const std::function<core::ActionFields(qint64)>& entry) {
    db.exec(QStringLiteral("BEGIN"));
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db.handle(),
                       "INSERT INTO station.action_log (id, time, account, action, details, outcome, message, "
                       "prev_hash, hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &insert, nullptr);
    // The chain starts at the genesis hash, not at a last stored entry, so the log must be empty
    // beforehand.
    QByteArray previous = core::genesisHash();
    for (qint64 n = 1; n <= entries; ++n) {
        const core::ActionFields f = entry(n);
        const QByteArray hash = core::actionHash(previous, f);
        sqlite3_bind_int64(insert, 1, n);
        // Parameter 1 is the id, so the pre-increment below puts time at 2 and hash at 9, in the
        // column order of the INSERT.
        int i = 1;
        for (const QString& text : {f.time, f.account, f.action, f.values, f.outcome, f.message,
                                    QString::fromLatin1(previous.toHex()), QString::fromLatin1(hash.toHex())}) {
            const QByteArray utf8 = text.toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, as utf8 is gone before the step runs.
            sqlite3_bind_text(insert, ++i, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
        }
        sqlite3_step(insert);
        sqlite3_reset(insert);
        previous = hash;
    }
    sqlite3_finalize(insert);
    db.exec(QStringLiteral("COMMIT"));
}

}  // namespace blend::bench
