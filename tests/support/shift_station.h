#pragma once

// A started console for the shift accounting tests, and a plain read of DB1.mdb to compare with.
#include "app/form_zhu.h"
#include "shift/shift_accounting.h"
#include "support/station_fixture.h"

#include <QLabel>
#include <QPushButton>

#include <sqlite3.h>
#include <QLocale>
#include <QStringList>

namespace blend::test {

// Every row of a table as "typeof:value|typeof:value|...", in rowid order: what was stored, and in
// which type (a stored total is the label text, a production value a number).
inline QStringList tableRows(const QString& dbPath, const QString& table) {
    QStringList rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << dbPath.toStdString();
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* stmt = nullptr;
    const QString sql = QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table);
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db);
    } else {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList fields;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const char* type = "null";
                QString value;
                switch (sqlite3_column_type(stmt, c)) {
                    case SQLITE_INTEGER:
                        type = "int";
                        value = QString::number(sqlite3_column_int64(stmt, c));
                        break;
                    // Shortest text that reads back as the same double: two doubles that differ show
                    // differently, and 678.8 shows as "678.8".
                    case SQLITE_FLOAT:
                        type = "real";
                        value = QString::number(sqlite3_column_double(stmt, c), 'g', QLocale::FloatingPointShortest);
                        break;
                    case SQLITE_TEXT:
                        type = "text";
                        value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)));
                        break;
                    default:
                        break;
                }
                fields << QStringLiteral("%1:%2").arg(QLatin1String(type), value);
            }
            rows << fields.join(u'|');
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// The whole file, table by table.
inline QStringList allTables(const QString& dbPath) {
    QStringList dump;
    for (const char* t : {"canshu", "mm", "cunchu", "cunchu2", "banchan1", "banchan2", "banchan3", "yuebao"})
        for (const QString& row : tableRows(dbPath, QString::fromLatin1(t)))
            dump << QString::fromLatin1(t) + u':' + row;
    return dump;
}

// A console started at a given time, whose meter labels the test sets as the meter link would.
// (Controls are found by name: support headers are built without the windows' generated code.)
struct ShiftStation : StationFixture {
    std::unique_ptr<app::FormZhu> window;

    void start() { window = startedConsole(); }
    template <typename T = QWidget>
    T* control(const char* name) const {
        auto* w = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QPushButton* handoverButton() const { return control<QPushButton>("Command4"); }

    void setTotals(const QStringList& texts) {
        for (int b = 0; b < 4; ++b)
            control<QLabel>(QStringLiteral("Lab%1_lei").arg(b + 1).toLatin1().constData())->setText(texts.at(b));
    }
    // The Timer4 tick at a clock time.
    void tickAt(const QDate& day, const QTime& time) {
        clock.set(QDateTime(day, time));
        window->shiftAccounting().onWindowTick();
    }
    // A press of the handover button; it is clicked as the operator would, so it must be enabled.
    void press() {
        ASSERT_TRUE(handoverButton()->isEnabled());
        handoverButton()->click();
    }
    QStringList rows(const char* table) const { return tableRows(folder.dbPath(), QString::fromLatin1(table)); }
};

}  // namespace blend::test
