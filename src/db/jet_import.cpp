/*
 * Reads the tables of an old station's Jet file, checks and converts their cells in memory, and
 * writes them into a new SQLite station database. One list, shapes(), drives reading, writing and
 * the summary, so the order of tables and fields in it matters. Faults in cells, row counts,
 * canshu numbers and accounts are collected rather than thrown one by one, and reported together.
 * Only when there are none are plain passwords hashed and buildStationDatabase called, with a
 * callback that inserts the rows. Jet errors leave here as DbError, like the faults.
 */
#include "db/jet_import.h"

#include "db/database.h"
#include "db/schema.h"
#include "jet/jet_file.h"
#include "password/password.h"

#include <sqlite3.h>

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>
#include <cerrno>
#include <future>
#include <map>
#include <optional>
#include <variant>

namespace blend::db {

namespace {

using jet::JetCell;

// A value as it goes into SQLite.
using Value = std::variant<std::monostate, qint64, double, QString>;

// Chosen per field: decides which cell kinds convert() accepts and which SQLite type the value
// gets.
enum class Rule {
    Xuhao,     // a whole number
    Date,      // "yyyy-mm-dd" text
    Number,    // a production or total figure: a number (REAL)
    AsStored,  // untyped fields: text stays text, numbers stay numbers
    Text,      // names and passwords
};

// The name is asked of the Jet file and quoted in fault texts; the INSERT goes by position and
// does not use it.
struct Field {
    const char* name;
    Rule rule;
};

// The order of fields is the order of values in a converted row, and so of the parameters in the
// INSERT.
struct TableShape {
    const char* name;
    std::vector<Field> fields;
    // Any other count than this is a fault, and the table's rows are then not converted.
    int fixedRows;  // 0: any number
};

// Built on the first call and shared afterwards. Dated tables carry riqi as their first field,
// which the date range in the summary relies on.
const std::vector<TableShape>& shapes() {
    static const std::vector<TableShape> kShapes = {
        {"banchan1",
         {{"riqi", Rule::Date},
          {"ybyi", Rule::Number},
          {"yber", Rule::Number},
          {"ybsan", Rule::Number},
          {"ybsi", Rule::Number}},
         0},
        {"banchan2",
         {{"riqi", Rule::Date},
          {"ebyi", Rule::Number},
          {"eber", Rule::Number},
          {"ebsan", Rule::Number},
          {"ebsi", Rule::Number}},
         0},
        {"banchan3",
         {{"riqi", Rule::Date},
          {"sbyi", Rule::Number},
          {"sber", Rule::Number},
          {"sbsan", Rule::Number},
          {"sbsi", Rule::Number}},
         0},
        {"yuebao",
         {{"riqi", Rule::Date},
          {"yihao", Rule::Number},
          {"erhao", Rule::Number},
          {"sanhao", Rule::Number},
          {"sihao", Rule::Number}},
         0},
        {"canshu",
         {{"xuhao", Rule::Xuhao},
          {"sheding", Rule::AsStored},
          {"Pzhi", Rule::AsStored},
          {"Izhi", Rule::AsStored},
          {"bizhi", Rule::AsStored},
          {"zongliang", Rule::AsStored}},
         4},
        {"cunchu",
         {{"yihao", Rule::AsStored}, {"erhao", Rule::AsStored}, {"sanhao", Rule::AsStored}, {"sihao", Rule::AsStored}},
         1},
        {"cunchu2",
         {{"yihaoL", Rule::AsStored},
          {"erhaoL", Rule::AsStored},
          {"sanhaoL", Rule::AsStored},
          {"sihaoL", Rule::AsStored}},
         1},
        {"mm", {{"yonghu", Rule::Text}, {"mima", Rule::Text}}, 0},
    };
    return kShapes;
}

// Rows are counted from 1 in messages, so index 0 is reported as row 1.
QString where(const char* table, std::size_t row, const char* field) {
    return QStringLiteral("表 %1 第 %2 行的 %3").arg(QLatin1String(table)).arg(row + 1).arg(QLatin1String(field));
}

// Dates the old station wrote as text, or a Jet date/time: the calendar day, as "yyyy-mm-dd".
// Accepted texts: year first, then month and day with one or two digits, separated by '-', '/'
// or '.', optionally followed by a time of day. Anything else is not guessed at.
std::optional<QString> dateText(const JetCell& cell) {
    // Starts out invalid, so a cell that is neither a date/time nor text falls through to the
    // isValid() test and gives nullopt.
    QDate date;
    if (cell.kind == JetCell::Kind::DateTime) {
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too. It also keeps the cast below within range.
        if (!(cell.real > -657435.0 && cell.real < 2958466.0))  // the years 100 to 9999
            return std::nullopt;
        // Days from 1899-12-30; before it the fraction counts forward from the day, as in Jet.
        const auto day = static_cast<qint64>(cell.real);
        // The cast drops the fraction towards zero, which suits both sides of the base day:
        // 36526.75 gives 2000-01-01, and -1.25 gives day -1, 1899-12-29, at six in the morning.
        date = QDate(1899, 12, 30).addDays(day);
    } else if (cell.kind == JetCell::Kind::Text) {
        // The \2 demands the same separator twice: "2009/5/3 8:00" matches, "2009-5/3" does not.
        static const QRegularExpression form(
            QStringLiteral("^\\s*(\\d{4})([-/.])(\\d{1,2})\\2(\\d{1,2})(?:[ T]\\d{1,2}:\\d{2}(?::\\d{2})?)?\\s*$"));
        const auto m = form.match(cell.text);
        if (!m.hasMatch())
            return std::nullopt;
        // Captures 1, 3 and 4 are year, month and day; 2 is the separator. The pattern checks
        // digits only, so 2009-02-30 gets this far and is refused by isValid().
        date = QDate(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    }
    if (!date.isValid())
        return std::nullopt;
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

// A cell's value as quoted in a fault. Seventeen significant digits tell any two doubles apart; a
// date/time appears as its day number, and text and decimals appear in quotes.
QString shown(const JetCell& cell) {
    switch (cell.kind) {
        case JetCell::Kind::Null:
            return QStringLiteral("（空）");
        case JetCell::Kind::Integer:
            return QString::number(cell.integer);
        case JetCell::Kind::Real:
        case JetCell::Kind::DateTime:
            return QString::number(cell.real, 'g', 17);
        default:
            return QStringLiteral("“%1”").arg(cell.text);
    }
}

// Numbers keep what was stored: a Double its bits, a Single the decimal it was typed as, a currency
// or scaled decimal its decimal text read as the nearest double, a whole number stays whole.
Value convert(const JetCell& cell, Rule rule, const char* table, std::size_t row, const char* field,
              QStringList& faults) {
    // Notes the fault and hands back an empty value, so the row keeps its width and the remaining
    // cells are still checked. That placeholder is never written, because a non-empty fault list
    // stops the import.
    const auto bad = [&](const QString& why) {
        // The three texts go into one arg() call, so a "%1" inside a cell's own text is not taken
        // for a place marker.
        faults << QStringLiteral("%1%2：%3").arg(where(table, row, field), shown(cell), why);
        return Value{};
    };
    switch (rule) {
        case Rule::Date: {
            if (cell.kind == JetCell::Kind::Null)
                return bad(QStringLiteral("没有日期"));
            if (auto text = dateText(cell))
                return *text;
            return bad(QStringLiteral("不是可识别的日期"));
        }
        case Rule::Xuhao: {
            if (cell.kind == JetCell::Kind::Integer)
                return cell.integer;
            bool ok = false;
            const double v = cell.kind == JetCell::Kind::Real ? cell.real : cell.text.trimmed().toDouble(&ok);
            // A Real counts directly, other kinds only if their text parsed. The round trip
            // through qint64 finds fractions: 3.0 comes back equal and becomes 3, while 2.5 comes
            // back as 2 and is a fault.
            if ((cell.kind == JetCell::Kind::Real || ok) && v == static_cast<double>(static_cast<qint64>(v)))
                return static_cast<qint64>(v);
            return bad(QStringLiteral("不是整数序号"));
        }
        // Whole numbers are widened to double, so the figures are bound as REAL. Null stays null,
        // but blank text does not parse and is a fault.
        case Rule::Number: {
            switch (cell.kind) {
                case JetCell::Kind::Null:
                    return {};
                case JetCell::Kind::Integer:
                    return static_cast<double>(cell.integer);
                case JetCell::Kind::Real:
                    return cell.real;
                case JetCell::Kind::Decimal:
                case JetCell::Kind::Text: {
                    bool ok = false;
                    const double v = cell.text.trimmed().toDouble(&ok);
                    if (ok)
                        return v;
                    return bad(QStringLiteral("不是数字"));
                }
                case JetCell::Kind::DateTime:
                    return bad(QStringLiteral("是日期，不是数字"));
            }
            return {};
        }
        // The cell's kind decides the type: integer 5 stays an integer, text "5" stays text and is
        // not trimmed.
        case Rule::AsStored:
            switch (cell.kind) {
                case JetCell::Kind::Null:
                    return {};
                case JetCell::Kind::Integer:
                    return cell.integer;
                case JetCell::Kind::Real:
                    return cell.real;
                case JetCell::Kind::Decimal:
                    return cell.text.toDouble();
                case JetCell::Kind::Text:
                    return cell.text;
                case JetCell::Kind::DateTime:
                    return bad(QStringLiteral("是日期，不是数值"));
            }
            return {};
        // A whole number becomes its digits, so a name or password stored as 123 is the text
        // "123". The account and hashing steps look for QString values and rely on this.
        case Rule::Text:
            switch (cell.kind) {
                case JetCell::Kind::Null:
                    return {};
                case JetCell::Kind::Integer:
                    return QString::number(cell.integer);
                case JetCell::Kind::Text:
                case JetCell::Kind::Decimal:
                    return cell.text;
                default:
                    return bad(QStringLiteral("不是文字"));
            }
    }
    // Each rule above returns for itself; only a value outside the enum would get here.
    return {};
}

// Binds values[0] to parameter 1, as SQLite counts from 1. The row must have as many values as the
// statement has parameters.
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
            // SQLITE_TRANSIENT makes SQLite take its own copy; utf8 is gone at the end of this
            // branch, before the statement is stepped.
            sqlite3_bind_text(stmt, at, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
        } else {
            // Needed although a fresh parameter is null anyway: sqlite3_reset keeps bindings, so
            // without this a null would take the previous row's value.
            sqlite3_bind_null(stmt, at);
        }
    }
}

}  // namespace

JetImportSummary importJetDatabase(const QString& jetPath, const QString& target, int jet3CodePage, bool replace) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing. Only ENOENT
    // means the name is free; another failure, such as a directory that may not be searched,
    // refuses as well.
    if (!replace && (::lstat(QFile::encodeName(target).constData(), &st) == 0 || errno != ENOENT))
        throw DbError(QStringLiteral("%1 已存在，不覆盖（确要替换时加 --force）").arg(target));

    JetImportSummary summary;
    // Converted rows by table name, in the file's order. A table with a wrong fixed row count gets
    // no entry.
    std::map<std::string, std::vector<std::vector<Value>>> tables;
    QStringList faults;
    try {
        const auto file = jet::JetFile::open(jetPath, jet3CodePage);
        summary.jetVersion = file->version();
        const QStringList present = file->tableNames();
        for (const QString& name : present) {
            const bool known = std::any_of(shapes().begin(), shapes().end(), [&](const TableShape& s) {
                return name.compare(QLatin1String(s.name), Qt::CaseInsensitive) == 0;
            });
            // An unknown table is listed, not counted as a fault, so the import goes on without
            // it.
            if (!known)
                summary.skipped << QStringLiteral("表 %1：新数据库没有这张表，未导入").arg(name);
        }
        for (const TableShape& shape : shapes()) {
            QStringList fields;
            for (const Field& f : shape.fields)
                fields << QLatin1String(f.name);
            // Fields are requested in shape order, and the loop below pairs table.rows[r][c] with
            // shape.fields[c] on that footing.
            const jet::JetTable table = file->readTable(QLatin1String(shape.name), fields);
            for (const QString& extra : file->columnNames(QLatin1String(shape.name))) {
                if (!fields.contains(extra, Qt::CaseInsensitive))
                    summary.skipped << QStringLiteral("表 %1 的字段 %2：新数据库没有这个字段，未导入")
                                           .arg(QLatin1String(shape.name), extra);
            }
            if (shape.fixedRows != 0 && static_cast<int>(table.rows.size()) != shape.fixedRows) {
                faults << QStringLiteral("表 %1 应有 %2 行，文件中有 %3 行")
                              .arg(QLatin1String(shape.name))
                              .arg(shape.fixedRows)
                              .arg(table.rows.size());
                // With no entry in tables, the canshu check below is passed over and does not
                // report the same table again.
                continue;
            }
            // Makes the entry even when the table has no rows, so an empty mm still has its
            // accounts checked.
            auto& rows = tables[shape.name];
            rows.reserve(table.rows.size());
            for (std::size_t r = 0; r < table.rows.size(); ++r) {
                std::vector<Value> row;
                for (std::size_t c = 0; c < shape.fields.size(); ++c)
                    row.push_back(
                        convert(table.rows[r][c], shape.fields[c].rule, shape.name, r, shape.fields[c].name, faults));
                rows.push_back(std::move(row));
            }
        }
    } catch (const jet::JetError& e) {
        throw DbError(e.text());
    }

    // canshu is keyed by xuhao 1 to 4, one row each.
    if (tables.count("canshu")) {
        // Indexed by xuhao itself, with slot 0 unused. Rows 1, 2, 2, 4 give counts 1, 2, 0, 1,
        // hence two faults: for 2 and for 3. A number outside 1 to 4 shows up as the missing one.
        std::vector<int> seen(5);
        for (const auto& row : tables["canshu"])
            if (const auto* n = std::get_if<qint64>(&row[0]); n && *n >= 1 && *n <= 4)
                ++seen[static_cast<std::size_t>(*n)];
        for (int x = 1; x <= 4; ++x)
            if (seen[static_cast<std::size_t>(x)] != 1)
                faults << QStringLiteral("表 canshu 应有 xuhao = 1、2、3、4 各一行，xuhao = %1 有 %2 行")
                              .arg(x)
                              .arg(seen[static_cast<std::size_t>(x)]);
    }
    // Every account the station offers must be there to log in with.
    if (tables.count("mm")) {
        for (const QString& account : kAccountNames) {
            const bool there = std::any_of(tables["mm"].begin(), tables["mm"].end(), [&](const auto& row) {
                const auto* name = std::get_if<QString>(&row[0]);
                // The match is exact, including case and spaces. Further accounts in mm are no
                // fault and are imported too.
                return name && *name == account;
            });
            if (!there)
                faults << QStringLiteral("表 mm 缺少账户 %1").arg(account);
        }
    }
    if (!faults.isEmpty()) {
        // With 23 faults, 20 are listed and the last line says 3 more.
        constexpr int kShown = 20;
        QString text = QStringLiteral("%1 不能导入：").arg(jetPath);
        for (int i = 0; i < faults.size() && i < kShown; ++i)
            text += QStringLiteral("\n  ") + faults[i];
        if (faults.size() > kShown)
            text += QStringLiteral("\n  ……另有 %1 处").arg(faults.size() - kShown);
        throw DbError(text);
    }

    // Plain passwords are hashed with the station's own form; the hashes run side by side.
    std::vector<std::pair<std::size_t, std::future<QString>>> hashing;
    auto& accounts = tables["mm"];
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const auto* stored = std::get_if<QString>(&accounts[i][1]);
        // Null and empty values are stored as they are, and so are values already in hashed form,
        // which hashing again would make useless for logging in.
        if (stored && !stored->isEmpty() && !password::isHashedForm(*stored)) {
            // Each task owns its copy and touches no shared row.
            const QString plain = *stored;
            hashing.emplace_back(i,
                                 std::async(std::launch::async, [plain] { return password::encodePassword(plain); }));
        }
    }
    // get() waits for the task and rethrows what it threw, so a failed hash ends the import before
    // the build starts. Only this thread writes to accounts.
    for (auto& [i, hash] : hashing)
        accounts[i][1] = hash.get();
    summary.hashedPasswords = static_cast<int>(hashing.size());

    buildStationDatabase(
        target,
        [&](Database& db) {
            for (const TableShape& shape : shapes()) {
                // No column list, so values land by position: the shape's field order has to be
                // the table's own. Table names cannot be bound as parameters; these come from
                // shapes().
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
                        // Copied before the finalize, which may change or free the connection's
                        // message.
                        const QString err = QString::fromUtf8(sqlite3_errmsg(db.handle()));
                        sqlite3_finalize(stmt);
                        throw DbError(QStringLiteral("写入表 %1 失败：%2").arg(QLatin1String(shape.name), err));
                    }
                    // Lets the one prepared statement run again for the next row.
                    sqlite3_reset(stmt);
                    ++counted.rows;
                    if (shape.fields[0].rule == Rule::Date) {
                        // std::get cannot throw here: a date cell that did not convert to text was
                        // a fault, and the import would have stopped.
                        const QString& date = std::get<QString>(row[0]);
                        // With four-digit years and padded months and days, text order is date
                        // order.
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
