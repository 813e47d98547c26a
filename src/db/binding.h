#pragma once

#include "db/database.h"
#include "db/record_source.h"
#include "db/value.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct sqlite3_stmt;

namespace blend::db {

// A named record-source binding: the only way a handler reaches DB1.mdb. A refresh reads its
// result fully (an open read would block writers) and positions on the first row.
class Binding : public QObject {
    Q_OBJECT
public:
    explicit Binding(const QString& name, QObject* parent = nullptr);
    ~Binding() override;

    const QString& name() const { return name_; }

    // 1. Set database: the shared connection to DB1.mdb.
    void setDatabase(std::shared_ptr<Database> db);
    const std::shared_ptr<Database>& database() const { return db_; }
    // 2. Set record source: the text is kept as given and parsed; nothing runs until refresh.
    //    parameter is the bound value of the yonghu form. Throws DbError for a refused text.
    void setRecordSource(const QString& text, const QString& parameter = {});
    const QString& recordSource() const { return source_; }
    // 3. Refresh: runs the record source; throws DbError (no database set, engine failure).
    void refresh();
    // 4. End test: true when there is no current row.
    bool atEnd() const;
    // 5. Read field of the current row; throws DbError at end or for an unknown field.
    Value field(const QString& name) const;
    // 6. Edit the current row; 7. add a new empty row; 8. write a field of it; 9. update stores it
    //    (addressed by rowid for an edit). Throws DbError on misuse or engine failure.
    void edit();
    void addNew();
    void setField(const QString& name, const Value& value);
    void update();
    // 10. Next row.
    void moveNext();

    // The current result, for the grids.
    const QStringList& columns() const { return columns_; }
    int rowCount() const { return static_cast<int>(rows_.size()); }
    const Value& at(int row, int column) const { return rows_.at(row).values.at(column); }

signals:
    // After every refresh; grids follow it.
    void refreshed();

private:
    struct Row {
        long long rowid = 0;
        std::vector<Value> values;
    };
    enum class Pending { None, Edit, Add };

    struct StatementDeleter {
        void operator()(sqlite3_stmt* s) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

    int columnIndex(const QString& name) const;
    const Row& currentRow(const char* operation) const;
    Statement prepare(const QString& sql) const;
    [[noreturn]] void fail(const QString& what) const;
    // An engine failure: DbHeld for a lock not had in time, else fail(what).
    [[noreturn]] void failEngine(int resultCode, const QString& what) const;

    QString name_;
    std::shared_ptr<Database> db_;
    QString source_;
    QString parameter_;
    std::optional<RecordSource> parsed_;
    QStringList columns_;
    std::vector<Row> rows_;
    int current_ = 0;
    Pending pending_ = Pending::None;
    std::vector<std::pair<QString, Value>> changes_;
    QString resultTable_;  // table of the current result; edits and adds go there
    // The record source's prepared SELECT, kept between refreshes and reset after each; dropped
    // when the connection is closed for a reopen.
    Statement select_;
    QString selectSql_;
};

}  // namespace blend::db
