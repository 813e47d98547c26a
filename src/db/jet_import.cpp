/*
 * Turns an old station's Jet file into a new station database. The old file is read and checked in
 * full first, plain passwords in the rows are then replaced by hashes in memory, and only after
 * that is the target built, so a fault in reading or hashing surfaces before any insert. The rows
 * go in through a callback handed to buildStationDatabase, table by table in the order of
 * oldStationTables(), which also fixes the order of values within each row.
 */
#include "db/jet_import.h"

#include "db/database.h"
#include "db/jet_read.h"
#include "db/schema.h"
#include "password/password.h"

#include <sqlite3.h>

#include <QFile>

#include <sys/stat.h>
#include <cerrno>
#include <future>
#include <map>
#include <optional>
#include <variant>

namespace blend::db {

namespace {

using Value = JetValue;

// Binds a whole row to the statement; SQLite counts parameters from 1, so values[0] goes to
// parameter 1. A value holding none of the three types is bound as NULL.
void bindAll(sqlite3_stmt* stmt, const std::vector<Value>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int at = static_cast<int>(i + 1);
        const Value& v = values[i];
        if (const auto* n = std::get_if<qint64>(&v)) {
            sqlite3_bind_int64(stmt, at, *n);
        } else if (const auto* d = std::get_if<double>(&v)) {
            sqlite3_bind_double(stmt, at, *d);
        } else if (const auto* t = std::get_if<QString>(&v)) {
            const QByteArray utf8 = t->toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, since utf8 is gone before the
            // statement is stepped.
            sqlite3_bind_text(stmt, at, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(stmt, at);
        }
    }
}

}  // namespace

JetImportSummary importJetDatabase(const QString& jetPath, const QString& target, int jet3CodePage, bool replace) {
    struct stat st;
    // lstat does not follow links, so a dangling link at target also counts as existing. An error
    // other than ENOENT, such as a directory that may not be searched, refuses too, because
    // absence was not shown.
    if (!replace && (::lstat(QFile::encodeName(target).constData(), &st) == 0 || errno != ENOENT))
        throw DbError(QStringLiteral("%1 已存在，不覆盖（确要替换时加 --force）").arg(target));

    OldStationContents contents = readOldStation(jetPath, jet3CodePage);
    auto& tables = contents.tables;
    JetImportSummary summary;
    summary.jetVersion = contents.jetVersion;
    summary.skipped = contents.skipped;

    // Plain passwords are hashed with the station's own form; the hashes run side by side.
    std::vector<std::pair<std::size_t, std::future<QString>>> hashing;
    auto& accounts = tables["mm"];
    // Index 1 is mima, the second field of mm. NULL, empty and already hashed values stay as they
    // were read.
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const auto* stored = std::get_if<QString>(&accounts[i][1]);
        if (stored && !stored->isEmpty() && !password::isHashedForm(*stored)) {
            const QString plain = *stored;
            hashing.emplace_back(i,
                                 std::async(std::launch::async, [plain] { return password::encodePassword(plain); }));
        }
    }
    // get() rethrows a failure from its task, and it does so before the build starts.
    for (auto& [i, hash] : hashing)
        accounts[i][1] = hash.get();
    summary.hashedPasswords = static_cast<int>(hashing.size());

    buildStationDatabase(
        target,
        [&](Database& db) {
            for (const OldTableShape& shape : oldStationTables()) {
                // No column names are given, so the field order of the shape must match the column
                // order of the table in the new database.
                QString sql = QStringLiteral("INSERT INTO %1 VALUES (").arg(QLatin1String(shape.name));
                for (std::size_t c = 0; c < shape.fields.size(); ++c)
                    sql += c == 0 ? QStringLiteral("?") : QStringLiteral(", ?");
                sql += u')';
                sqlite3_stmt* stmt = nullptr;
                if (sqlite3_prepare_v2(db.handle(), sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
                    throw DbError(QStringLiteral("写入表 %1 失败：%2")
                                      .arg(QLatin1String(shape.name), QString::fromUtf8(sqlite3_errmsg(db.handle()))));
                JetImportSummary::Table counted{QLatin1String(shape.name), 0, {}, {}};
                for (const auto& row : tables[shape.name]) {
                    bindAll(stmt, row);
                    if (sqlite3_step(stmt) != SQLITE_DONE) {
                        // The message is taken before the finalize, as a later call on the
                        // connection may replace it.
                        const QString err = QString::fromUtf8(sqlite3_errmsg(db.handle()));
                        sqlite3_finalize(stmt);
                        throw DbError(QStringLiteral("写入表 %1 失败：%2").arg(QLatin1String(shape.name), err));
                    }
                    // A reset keeps the old bindings; that is harmless because bindAll sets every
                    // parameter again for the next row.
                    sqlite3_reset(stmt);
                    ++counted.rows;
                    if (shape.dated) {
                        // The first field of a dated table is text here, since a row without a
                        // readable date made the reading throw. The zero-padded form lets plain
                        // string comparison follow the calendar: "2009-12-31" < "2010-01-01".
                        const QString& date = std::get<QString>(row[0]);
                        if (counted.firstDate.isEmpty() || date < counted.firstDate)
                            counted.firstDate = date;
                        if (counted.lastDate.isEmpty() || date > counted.lastDate)
                            counted.lastDate = date;
                    }
                }
                sqlite3_finalize(stmt);
                summary.tables.push_back(counted);
            }
        },
        replace);
    return summary;
}

}  // namespace blend::db
