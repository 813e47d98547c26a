#include "db/binding.h"

#include <sqlite3.h>

namespace blend::db {

namespace {

QString quoteName(const QString& name) { return u'"' + name + u'"'; }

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

void Binding::StatementDeleter::operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }

Binding::Binding(const QString& name, QObject* parent) : QObject(parent), name_(name) {}

Binding::~Binding() {
    if (db_)
        db_->removeStatementOwner(this);
}

void Binding::setDatabase(std::shared_ptr<Database> db) {
    select_.reset();
    selectSql_.clear();
    if (db_)
        db_->removeStatementOwner(this);
    db_ = std::move(db);
    if (db_)
        db_->addStatementOwner(this, [this] {
            select_.reset();
            selectSql_.clear();
        });
}

void Binding::setRecordSource(const QString& text, const QString& parameter) {
    QString error;
    auto parsed = parseRecordSource(text, &error);
    if (!parsed)
        throw DbError(QStringLiteral("%1：%2").arg(name_, error).toUtf8().toStdString());
    source_ = text;
    parameter_ = parameter;
    parsed_ = std::move(parsed);
}

[[noreturn]] void Binding::fail(const QString& what) const {
    QString text = QStringLiteral("%1：%2").arg(name_, what);
    throw DbError(text.toUtf8().toStdString());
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
    return Statement(stmt);
}

void Binding::refresh() {
    if (!db_)
        fail(QStringLiteral("没有设置数据库"));
    if (!parsed_)
        fail(QStringLiteral("没有设置记录源"));
    db_->startOperation();
    const RecordSource& rs = *parsed_;
    const QStringList fields = fieldNames(rs.table);

    // The fields are named, not "*": the result's columns do not depend on how the file was made.
    QStringList selected{QStringLiteral("rowid")};
    for (const QString& f : fields)
        selected << quoteName(f);
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(selected.join(u", "), quoteName(rs.table));
    switch (rs.filter) {
    case RecordSource::Filter::None:
        break;
    case RecordSource::Filter::XuhaoEquals:
        sql += QStringLiteral(" WHERE xuhao = ?1");
        break;
    case RecordSource::Filter::YonghuEquals:
        sql += QStringLiteral(" WHERE yonghu = ?1");
        break;
    case RecordSource::Filter::RiqiEquals:
        sql += QStringLiteral(" WHERE riqi = ?1");
        break;
    case RecordSource::Filter::RiqiBetween:
        sql += QStringLiteral(" WHERE riqi >= ?1 AND riqi <= ?2");
        break;
    }
    // Rows come in the order they were added; the month report prints them so.
    sql += QStringLiteral(" ORDER BY rowid");

    if (!select_ || selectSql_ != sql) {
        select_ = prepare(sql);
        selectSql_ = sql;
    }
    sqlite3_stmt* stmt = select_.get();
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    switch (rs.filter) {
    case RecordSource::Filter::None:
        break;
    case RecordSource::Filter::XuhaoEquals:
        bindValue(stmt, 1, Value::integer(rs.xuhao));
        break;
    case RecordSource::Filter::YonghuEquals:
        bindValue(stmt, 1, Value::text(parameter_));
        break;
    case RecordSource::Filter::RiqiEquals:
        bindValue(stmt, 1, Value::text(rs.riqiFrom));
        break;
    case RecordSource::Filter::RiqiBetween:
        bindValue(stmt, 1, Value::text(rs.riqiFrom));
        bindValue(stmt, 2, Value::text(rs.riqiTo));
        break;
    }

    std::vector<Row> rows;
    const int fieldCount = static_cast<int>(fields.size());
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        Row row;
        row.rowid = sqlite3_column_int64(stmt, 0);
        row.values.reserve(fields.size());
        for (int c = 0; c < fieldCount; ++c)
            row.values.push_back(columnValue(stmt, c + 1));
        rows.push_back(std::move(row));
    }
    // Reset at once: a statement left mid-read would hold the file's read lock against writers.
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE)
        failEngine(rc,
                   QStringLiteral("读取失败（%1）：%2").arg(source_, QString::fromUtf8(sqlite3_errmsg(db_->handle()))));

    rows_ = std::move(rows);
    columns_ = fields;
    resultTable_ = rs.table;
    current_ = 0;
    pending_ = Pending::None;
    changes_.clear();
    emit refreshed();
}

bool Binding::atEnd() const { return current_ >= static_cast<int>(rows_.size()); }

int Binding::columnIndex(const QString& name) const {
    for (int i = 0; i < columns_.size(); ++i)
        if (columns_[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

const Binding::Row& Binding::currentRow(const char* operation) const {
    if (atEnd())
        fail(QStringLiteral("没有当前记录，不能%1").arg(QString::fromUtf8(operation)));
    return rows_[static_cast<std::size_t>(current_)];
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
    db_->startOperation();
    const Pending pending = std::exchange(pending_, Pending::None);
    const auto changes = std::exchange(changes_, {});

    QString sql;
    if (pending == Pending::Edit) {
        if (changes.empty())
            return;
        currentRow("保存");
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

    Statement stmt = prepare(sql);
    for (std::size_t i = 0; i < changes.size(); ++i)
        bindValue(stmt.get(), static_cast<int>(i + 1), changes[i].second);
    if (pending == Pending::Edit)
        sqlite3_bind_int64(stmt.get(), static_cast<int>(changes.size() + 1), rows_[static_cast<std::size_t>(current_)].rowid);
    const int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_DONE)
        failEngine(rc, QStringLiteral("保存失败：%1").arg(QString::fromUtf8(sqlite3_errmsg(db_->handle()))));

    if (pending == Pending::Edit) {
        if (sqlite3_changes(db_->handle()) != 1)
            fail(QStringLiteral("当前记录已不在表“%1”中").arg(resultTable_));
        // The engine converts by the column's type; read the row back so the cache holds what
        // the next refresh would show.
        Row& row = rows_[static_cast<std::size_t>(current_)];
        QStringList selected;
        for (const QString& f : columns_)
            selected << quoteName(f);
        Statement back = prepare(QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?1")
                                     .arg(selected.join(u", "), quoteName(resultTable_)));
        sqlite3_bind_int64(back.get(), 1, row.rowid);
        if (sqlite3_step(back.get()) == SQLITE_ROW)
            for (int c = 0; c < static_cast<int>(columns_.size()); ++c)
                row.values[static_cast<std::size_t>(c)] = columnValue(back.get(), c);
    }
}

void Binding::moveNext() {
    currentRow("移到下一条记录");
    ++current_;
}

}  // namespace blend::db
