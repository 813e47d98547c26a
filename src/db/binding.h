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

// A named record-source binding: the only way a handler reaches DB1.mdb. A refresh learns the
// result's row count and positions on the first row; the rows themselves are read when asked for,
// a block at a time by short keyed queries in rowid order, so neither a refresh nor a grid costs
// more as the years of records grow, and no statement stays open between events (an open read
// would block writers). Rows added after the refresh belong to the next one, as with a result
// read in full.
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

    // The current result by row index, for the grids and the reports.
    const QStringList& columns() const { return columns_; }
    int rowCount() const { return count_; }
    // Reads the row when it is not cached; throws DbError (engine failure, a row gone meanwhile, a
    // row or column outside the result).
    Value at(int row, int column) const;
    // For a grid's paint, never throws: the value when cached or readable at once, nullopt when the
    // database cannot be read without waiting or reopening (the caller shows an empty cell and asks
    // again later).
    std::optional<Value> peek(int row, int column) const;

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

    // A prepared statement kept between refreshes and reset after each use; dropped when the
    // connection is closed for a reopen.
    struct Kept {
        Statement stmt;
        QString sql;
    };

    int columnIndex(const QString& name) const;
    const Row& currentRow(const char* operation) const;
    // The cached row at index, or null.
    const Row* cached(int index) const;
    // Reads the block of rows around index into the cache; throws DbError.
    void fetchAround(int index) const;
    sqlite3_stmt* kept(Kept& k, const QString& sql) const;
    void dropStatements();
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
    // The current result's source: the rows are read by it, whatever source is set since.
    RecordSource result_;
    QString resultParameter_;
    QString resultForwardSql_, resultBackwardSql_;
    int count_ = 0;        // rows in the result
    long long bound_ = 0;  // the table's highest rowid at the refresh; later rows are not in the result
    // The cached block: rows blockFirst_ .. blockFirst_ + block_.size() - 1 of the result.
    mutable int blockFirst_ = 0;
    mutable std::vector<Row> block_;
    int current_ = 0;
    Pending pending_ = Pending::None;
    std::vector<std::pair<QString, Value>> changes_;
    QString resultTable_;  // table of the current result; edits and adds go there
    mutable Kept countStmt_, maxStmt_, forward_, backward_;
};

}  // namespace blend::db
