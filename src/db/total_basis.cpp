/*
 * Reads and writes the start times of stored totals in station.total_basis, addressed by store and
 * bin. Setting and clearing differ only in their SQL and share perBin, which runs one prepared
 * statement for each marked bin. Without a station file, reading gives empty entries and writing
 * does nothing. Bins count from 1 in the table and from 0 in the arrays.
 */
#include "db/total_basis.h"

#include "db/statement.h"

#include <algorithm>

namespace blend::db {

namespace {

// These texts are stored in the rows and matched again on reading, so changing one would orphan
// the rows already written.
const char* storeName(TotalStore store) {
    return store == TotalStore::Shift ? "shift" : store == TotalStore::Day ? "day" : "day_aside";
}

}  // namespace

std::array<BinTimes, 3> totalBases(Database& db) {
    std::array<BinTimes, 3> out;
    if (!db.hasStore())
        return out;
    const QString what = QStringLiteral("无法读取累计量起点");
    const Statement stmt = prepareOperation(db, "SELECT store, bin, since_ms FROM station.total_basis", what);
    while (step(db, stmt.get(), what) == SQLITE_ROW) {
        const QString store = columnText(stmt.get(), 0);
        const int bin = sqlite3_column_int(stmt.get(), 1);
        // A row with an unknown store or a bin outside 1 to 4 is passed over; "day" with bin 3
        // lands at index 2 of the Day entry.
        for (const TotalStore s : {TotalStore::Shift, TotalStore::Day, TotalStore::DayAside})
            if (store == QLatin1String(storeName(s)) && bin >= 1 && bin <= 4)
                out[std::size_t(s)][bin - 1] = QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(stmt.get(), 2));
    }
    return out;
}

namespace {

// Runs sql once for each bin of the mask, bound to the store, the bin and since (?3, where sql has it).
void perBin(Database& db, const char* sql, TotalStore store, const std::array<bool, 4>& bins,
            const QDateTime& since = {}) {
    if (!db.hasStore() || std::none_of(bins.begin(), bins.end(), [](bool b) { return b; }))
        return;
    const QString what = QStringLiteral("无法记录累计量起点");
    const Statement stmt = prepareOperation(db, sql, what);
    for (int b = 0; b < 4; ++b) {
        if (!bins[b])
            continue;
        sqlite3_reset(stmt.get());
        sqlite3_bind_text(stmt.get(), 1, storeName(store), -1, SQLITE_STATIC);
        sqlite3_bind_int(stmt.get(), 2, b + 1);
        // The DELETE has two parameters and gets no time.
        if (sqlite3_bind_parameter_count(stmt.get()) >= 3)
            sqlite3_bind_int64(stmt.get(), 3, since.toMSecsSinceEpoch());
        step(db, stmt.get(), what);
    }
}

}  // namespace

void clearTotalBasis(Database& db, TotalStore store, const std::array<bool, 4>& bins) {
    perBin(db, "DELETE FROM station.total_basis WHERE store = ?1 AND bin = ?2", store, bins);
}

void setTotalBasis(Database& db, TotalStore store, const std::array<bool, 4>& bins, const QDateTime& since) {
    perBin(db, "INSERT OR REPLACE INTO station.total_basis (store, bin, since_ms) VALUES (?1, ?2, ?3)", store, bins,
           since);
}

}  // namespace blend::db
