#pragma once

// The action log as blendstation.sqlite holds it, read on a connection of the test's own.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <vector>

namespace blend::test {

struct LogEntry {
    qint64 id = 0;
    QString time, account, action, details, outcome, message;
    QJsonObject values() const { return QJsonDocument::fromJson(details.toUtf8()).object(); }
};

inline std::vector<LogEntry> storedLog(const QString& storePath) {
    std::vector<LogEntry> out;
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(storePath.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << storePath.toStdString();
        sqlite3_close(raw);
        return out;
    }
    sqlite3_stmt* stmt = nullptr;
    const char* sql = "SELECT id, time, account, action, details, outcome, message FROM action_log ORDER BY id";
    EXPECT_EQ(sqlite3_prepare_v2(raw, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    auto text = [&](int i) { return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i))); };
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
        out.push_back({sqlite3_column_int64(stmt, 0), text(1), text(2), text(3), text(4), text(5), text(6)});
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    return out;
}

// Runs statements on the file with a connection of the test's own, as someone editing it by hand.
inline void editByHand(const QString& path, const QString& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &raw), SQLITE_OK);
    sqlite3_busy_timeout(raw, 5000);  // the running station's own reads may hold the file a moment
    char* message = nullptr;
    const int rc = sqlite3_exec(raw, sql.toUtf8().constData(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << sql.toStdString();
    sqlite3_free(message);
    sqlite3_close(raw);
}

}  // namespace blend::test
