#include "db/binding.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace blend::db {

namespace {

QString quoteName(const QString& name) {
    return u'"' + name + u'"';
}

void bindValue(sqlite3_stmt* stmt, int index, const Value& value) {
    const auto& raw = value.raw();
    if (const auto* i = std::get_if<std::int64_t>(&raw)) {
        sqlite3_bind_int64(stmt, index, *i);
    } else if (const auto* d = std::get_if<double>(&raw)) {
        sqlite3_bind_double(stmt, index, *d);
    } else if (const auto* s = std::get_if<QString>(&raw)) {
        const QByteArray utf8 = s->toUtf8();
        sqlite3_bind_text(stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_null(stmt, index);
    }
}

Value columnValue(sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER:
            return Value::integer(sqlite3_column_int64(stmt, column));
        case SQLITE_FLOAT:
            return Value::real(sqlite3_column_double(stmt, column));
        case SQLITE_NULL:
            return {};
        default: {  // TEXT, and a BLOB read as its UTF-8 text
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
            return Value::text(QString::fromUtf8(bytes, sqlite3_column_bytes(stmt, column)));
        }
    }
}

}  // namespace

void Binding::StatementDeleter::operator()(sqlite3_stmt* s) const {
    sqlite3_finalize(s);
}

Binding::Binding(const QString& name, QObject* parent) : QObject(parent), name_(name) {}

Binding::~Binding() {
    if (db_)
        db_->removeStatementOwner(this);
}

void Binding::dropStatements() {
    // The texts stay: the next read prepares them anew on the connection then open.
    for (Kept* k : {&countStmt_, &maxStmt_, &forward_, &backward_})
        k->stmt.reset();
    // Rows cached from a file since closed are read again from the one opened next.
    block_.clear();
}

void Binding::setDatabase(std::shared_ptr<Database> db) {
    dropStatements();
    if (db_)
        db_->removeStatementOwner(this);
    db_ = std::move(db);
    if (db_)
        db_->addStatementOwner(this, [this] { dropStatements(); });
}

void Binding::setRecordSource(const QString& text, const QString& parameter) {
    QString error;
    auto parsed = parseRecordSource(text, &error);
    if (!parsed)
        throw DbError(QStringLiteral("%1：%2").arg(name_, error));
    source_ = text;
    parameter_ = parameter;
    parsed_ = std::move(parsed);
}

[[noreturn]] void Binding::fail(const QString& what) const {
    throw DbError(QStringLiteral("%1：%2").arg(name_, what));
}

[[noreturn]] void Binding::failEngine(int resultCode, const QString& what) const {
    if ((resultCode & 0xff) == SQLITE_BUSY)
        db_->fail(resultCode, what);
    fail(what);
}

Binding::Statement Binding::prepare(const QString& sql) const {
    sqlite3_stmt* stmt = nullptr;
    // Preparing reads the schema, so it can meet a held lock too.
    const int rc = sqlite3_prepare_v2(db_->handle(), sql.toUtf8().constData(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        failEngine(
            rc, QStringLiteral("数据库拒绝语句（%1）：%2").arg(sql, QString::fromUtf8(sqlite3_errmsg(db_->handle()))));
    if (!stmt)  // an empty text: nothing to run
        fail(QStringLiteral("数据库拒绝语句（%1）").arg(sql));
    return Statement(stmt);
}

sqlite3_stmt* Binding::kept(Kept& k, const QString& sql) const {
    if (!k.stmt || k.sql != sql) {
        k.stmt.reset();
        k.stmt = prepare(sql);
        k.sql = sql;
    }
    sqlite3_reset(k.stmt.get());
    sqlite3_clear_bindings(k.stmt.get());
    return k.stmt.get();
}

namespace {

void bindFilter(sqlite3_stmt* stmt, const RecordSource& rs, const QString& parameter) {
    switch (rs.filter) {
        case RecordSource::Filter::None:
            break;
        case RecordSource::Filter::XuhaoEquals:
            bindValue(stmt, 1, Value::integer(rs.xuhao));
            break;
        case RecordSource::Filter::YonghuEquals:
            bindValue(stmt, 1, Value::text(parameter));
            break;
        case RecordSource::Filter::RiqiEquals:
            bindValue(stmt, 1, Value::text(rs.riqiFrom));
            break;
        case RecordSource::Filter::RiqiBetween:
            bindValue(stmt, 1, Value::text(rs.riqiFrom));
            bindValue(stmt, 2, Value::text(rs.riqiTo));
            break;
    }
}

// Steps a statement that yields one integer (NULL reads as 0) and resets it at once: a statement left
// mid-read would hold the file's read lock against writers.
int stepForInteger(sqlite3_stmt* stmt, long long* out) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        *out = sqlite3_column_int64(stmt, 0);
    sqlite3_reset(stmt);
    return rc == SQLITE_ROW ? SQLITE_OK : rc;
}

// Blocks of rows read for a grid or a walk: a screenful of a grid and a margin either side.
constexpr int kBlockRows = 96;
constexpr int kBlockMargin = 24;

}  // namespace

void Binding::refresh() {
    if (!db_)
        fail(QStringLiteral("没有设置数据库"));
    if (!parsed_)
        fail(QStringLiteral("没有设置记录源"));
    db_->startOperation();
    const RecordSource& rs = *parsed_;
    const QStringList fields = fieldNames(rs.table);

    QString where;
    switch (rs.filter) {
        case RecordSource::Filter::None:
            break;
        case RecordSource::Filter::XuhaoEquals:
            where = QStringLiteral("xuhao = ?1");
            break;
        case RecordSource::Filter::YonghuEquals:
            where = QStringLiteral("yonghu = ?1");
            break;
        case RecordSource::Filter::RiqiEquals:
            where = QStringLiteral("riqi = ?1");
            break;
        case RecordSource::Filter::RiqiBetween:
            where = QStringLiteral("riqi >= ?1 AND riqi <= ?2");
            break;
    }
    const QString table = quoteName(rs.table);
    // The fields are named, not "*": the result's columns do not depend on how the file was made.
    // Rows come in the order they were added; the month report prints them so. Prepared here so that
    // a refused text (a field missing from the file) fails the refresh, not a later read.
    QStringList selected{QStringLiteral("rowid")};
    for (const QString& f : fields)
        selected << quoteName(f);
    const QString head =
        QStringLiteral("SELECT %1 FROM %2 WHERE %3")
            .arg(selected.join(u", "), table, where.isEmpty() ? QString() : where + QStringLiteral(" AND "));
    const QString forwardSql = head + QStringLiteral("rowid >= ?3 AND rowid <= ?4 ORDER BY rowid LIMIT ?5 OFFSET ?6");
    const QString backwardSql = head + QStringLiteral("rowid <= ?3 ORDER BY rowid DESC LIMIT ?5 OFFSET ?6");
    kept(forward_, forwardSql);
    kept(backward_, backwardSql);

    // The highest rowid and the count in one read, so that they agree although another program may
    // write meanwhile. A lone count(*) is answered from the b-tree's pages, not row by row.
    sqlite3_stmt* maxRowid = kept(maxStmt_, QStringLiteral("SELECT max(rowid) FROM %1").arg(table));
    sqlite3_stmt* count =
        kept(countStmt_, QStringLiteral("SELECT count(*) FROM %1%2")
                             .arg(table, where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where));
    bindFilter(count, rs, parameter_);

    // A savepoint is a read transaction of its own, or nests in a booking's transaction.
    sqlite3* handle = db_->handle();
    int rc = sqlite3_exec(handle, "SAVEPOINT binding_refresh", nullptr, nullptr, nullptr);
    long long bound = 0;
    long long rows = 0;
    if (rc == SQLITE_OK) {
        rc = stepForInteger(maxRowid, &bound);
        if (rc == SQLITE_OK)
            rc = stepForInteger(count, &rows);
        const QString engine = QString::fromUtf8(sqlite3_errmsg(handle));
        // Only read under it, so nothing to undo; after an engine failure it may be gone already.
        sqlite3_exec(handle, "RELEASE binding_refresh", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            failEngine(rc, QStringLiteral("读取失败（%1）：%2").arg(source_, engine));
    } else {
        failEngine(rc, QStringLiteral("读取失败（%1）：%2").arg(source_, QString::fromUtf8(sqlite3_errmsg(handle))));
    }

    result_ = rs;
    resultParameter_ = parameter_;
    resultForwardSql_ = forwardSql;
    resultBackwardSql_ = backwardSql;
    count_ = static_cast<int>(rows);
    bound_ = bound;
    block_.clear();
    blockFirst_ = 0;
    columns_ = fields;
    resultTable_ = rs.table;
    current_ = 0;
    pending_ = Pending::None;
    changes_.clear();
    emit refreshed();
}

const Binding::Row* Binding::cached(int index) const {
    const int offset = index - blockFirst_;
    if (offset < 0 || offset >= static_cast<int>(block_.size()))
        return nullptr;
    return &block_[static_cast<std::size_t>(offset)];
}

void Binding::fetchAround(int index) const {
    const int first = std::clamp(index - kBlockMargin, 0, std::max(0, count_ - kBlockRows));
    const int last = std::min(count_, first + kBlockRows) - 1;
    const int wanted = last - first + 1;

    // Keyed from the nearest row whose rowid is known: the cached block's rows, or either end of the
    // result. A step over rows between costs as many rows, so it is kept short: scrolling moves from
    // the block, a jump to the top or the bottom reads from that end.
    int below = -1;  // the known row before first
    long long belowRowid = std::numeric_limits<long long>::min();
    int above = count_;  // the known row after last
    long long aboveRowid = bound_;
    if (!block_.empty()) {
        const int blockLast = blockFirst_ + static_cast<int>(block_.size()) - 1;
        if (blockFirst_ < first) {
            below = std::min(first - 1, blockLast);
            belowRowid = cached(below)->rowid;
        }
        if (blockLast > last) {
            above = std::max(last + 1, blockFirst_);
            aboveRowid = cached(above)->rowid;
        }
    }
    const int skipForward = first - below - 1;
    const int skipBackward = above - last - 1;
    const bool forward = skipForward <= skipBackward;

    sqlite3_stmt* stmt = forward ? kept(forward_, resultForwardSql_) : kept(backward_, resultBackwardSql_);
    bindFilter(stmt, result_, resultParameter_);
    if (forward) {
        if (belowRowid == std::numeric_limits<long long>::max())
            return;
        sqlite3_bind_int64(stmt, 3, below < 0 ? belowRowid : belowRowid + 1);
        sqlite3_bind_int64(stmt, 4, bound_);
    } else {
        sqlite3_bind_int64(stmt, 3, above < count_ ? aboveRowid - 1 : aboveRowid);
    }
    sqlite3_bind_int(stmt, 5, wanted);
    sqlite3_bind_int(stmt, 6, forward ? skipForward : skipBackward);

    std::vector<Row> rows;
    rows.reserve(static_cast<std::size_t>(wanted));
    const int fieldCount = static_cast<int>(columns_.size());
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        Row row;
        row.rowid = sqlite3_column_int64(stmt, 0);
        row.values.reserve(static_cast<std::size_t>(fieldCount));
        for (int c = 0; c < fieldCount; ++c)
            row.values.push_back(columnValue(stmt, c + 1));
        rows.push_back(std::move(row));
    }
    // Reset at once: a statement left mid-read would hold the file's read lock against writers.
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE)
        failEngine(rc,
                   QStringLiteral("读取失败（%1）：%2").arg(source_, QString::fromUtf8(sqlite3_errmsg(db_->handle()))));
    if (!forward)
        std::reverse(rows.begin(), rows.end());
    // Fewer rows than asked for: some were deleted since the refresh; the ones read keep their side.
    blockFirst_ = forward ? first : last + 1 - static_cast<int>(rows.size());
    block_ = std::move(rows);
}

Value Binding::at(int row, int column) const {
    // A caller walking a result gets the error every other failed read gives, not an exception
    // nothing on the way expects.
    if (row < 0 || row >= count_ || column < 0 || column >= columns_.size())
        fail(QStringLiteral("结果中没有第 %1 行第 %2 列").arg(row + 1).arg(column + 1));
    if (!cached(row)) {
        if (!db_)
            fail(QStringLiteral("没有设置数据库"));
        db_->startOperation();
        fetchAround(row);
    }
    const Row* r = cached(row);
    if (!r)
        fail(QStringLiteral("记录已不在表“%1”中").arg(resultTable_));
    return r->values[static_cast<std::size_t>(column)];
}

std::optional<Value> Binding::peek(int row, int column) const {
    if (row < 0 || row >= count_ || column < 0 || column >= columns_.size())
        return std::nullopt;
    if (!cached(row)) {
        // A paint neither waits for a lock nor reopens the file: the next operation does that.
        if (!db_ || !db_->readyForQuietRead())
            return std::nullopt;
        try {
            Database::NoWait noWait(*db_);
            fetchAround(row);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // Read, but gone meanwhile (deleted by another program): empty until the next refresh.
    const Row* r = cached(row);
    return r ? r->values[static_cast<std::size_t>(column)] : Value();
}

bool Binding::atEnd() const {
    return current_ >= count_;
}

int Binding::columnIndex(const QString& name) const {
    for (int i = 0; i < columns_.size(); ++i)
        if (columns_[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

const Binding::Row& Binding::currentRow(const char* operation) const {
    if (atEnd())
        fail(QStringLiteral("没有当前记录，不能%1").arg(QString::fromUtf8(operation)));
    if (!cached(current_)) {
        db_->startOperation();
        fetchAround(current_);
    }
    const Row* row = cached(current_);
    if (!row)
        fail(QStringLiteral("当前记录已不在表“%1”中").arg(resultTable_));
    return *row;
}

Value Binding::field(const QString& name) const {
    const Row& row = currentRow("读取字段");
    const int i = columnIndex(name);
    if (i < 0)
        fail(QStringLiteral("记录源“%1”中没有字段“%2”").arg(source_, name));
    return row.values[static_cast<std::size_t>(i)];
}

void Binding::edit() {
    currentRow("编辑");
    pending_ = Pending::Edit;
    changes_.clear();
}

void Binding::addNew() {
    if (resultTable_.isEmpty())
        fail(QStringLiteral("记录源尚未刷新，不能添加记录"));
    pending_ = Pending::Add;
    changes_.clear();
}

void Binding::setField(const QString& name, const Value& value) {
    if (pending_ == Pending::None)
        fail(QStringLiteral("写字段“%1”之前没有开始编辑或添加").arg(name));
    const int i = columnIndex(name);
    if (i < 0)
        fail(QStringLiteral("表“%1”中没有字段“%2”").arg(resultTable_, name));
    const QString& canonical = columns_[i];
    for (auto& change : changes_) {
        if (change.first == canonical) {
            change.second = value;
            return;
        }
    }
    changes_.emplace_back(canonical, value);
}

void Binding::update() {
    if (pending_ == Pending::None)
        fail(QStringLiteral("保存之前没有开始编辑或添加"));
    if (!db_)
        fail(QStringLiteral("没有设置数据库"));
    db_->awaitCheck();
    db_->startOperation();
    const Pending pending = std::exchange(pending_, Pending::None);
    const auto changes = std::exchange(changes_, {});

    QString sql;
    if (pending == Pending::Edit) {
        if (changes.empty())
            return;
        QStringList sets;
        for (std::size_t i = 0; i < changes.size(); ++i)
            sets << QStringLiteral("%1 = ?%2").arg(quoteName(changes[i].first)).arg(i + 1);
        sql = QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?%3")
                  .arg(quoteName(resultTable_), sets.join(u", "))
                  .arg(changes.size() + 1);
    } else if (changes.empty()) {
        sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoteName(resultTable_));
    } else {
        QStringList names, params;
        for (std::size_t i = 0; i < changes.size(); ++i) {
            names << quoteName(changes[i].first);
            params << QStringLiteral("?%1").arg(i + 1);
        }
        sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                  .arg(quoteName(resultTable_), names.join(u", "), params.join(u", "));
    }

    // The row is looked up before the write: its rowid addresses the edit.
    const long long rowid = pending == Pending::Edit ? currentRow("保存").rowid : 0;
    Statement stmt = prepare(sql);
    for (std::size_t i = 0; i < changes.size(); ++i)
        bindValue(stmt.get(), static_cast<int>(i + 1), changes[i].second);
    if (pending == Pending::Edit)
        sqlite3_bind_int64(stmt.get(), static_cast<int>(changes.size() + 1), rowid);
    const int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_DONE)
        failEngine(rc, QStringLiteral("保存失败：%1").arg(QString::fromUtf8(sqlite3_errmsg(db_->handle()))));

    if (pending == Pending::Edit) {
        if (sqlite3_changes(db_->handle()) != 1)
            fail(QStringLiteral("当前记录已不在表“%1”中").arg(resultTable_));
        // The engine converts by the column's type; read the row back so the cache holds what
        // the next refresh would show.
        Row* row = const_cast<Row*>(cached(current_));
        if (!row)
            return;  // read from the table when next asked for
        QStringList selected;
        for (const QString& f : columns_)
            selected << quoteName(f);
        Statement back = prepare(
            QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?1").arg(selected.join(u", "), quoteName(resultTable_)));
        sqlite3_bind_int64(back.get(), 1, row->rowid);
        if (sqlite3_step(back.get()) == SQLITE_ROW)
            for (int c = 0; c < static_cast<int>(columns_.size()); ++c)
                row->values[static_cast<std::size_t>(c)] = columnValue(back.get(), c);
    }
}

void Binding::moveNext() {
    // Only the end test: the next row is read when it is used.
    if (atEnd())
        fail(QStringLiteral("没有当前记录，不能%1").arg(QStringLiteral("移到下一条记录")));
    ++current_;
}

}  // namespace blend::db
