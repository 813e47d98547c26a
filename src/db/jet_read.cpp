/*
 * Reads an old station's Jet file in a forked child under memory and time limits, so a damaged
 * file that crashes or stalls the parser cannot take the calling process with it. The child opens
 * the file, converts each cell by the rule of its field, checks the result as a whole and writes
 * either the contents or a refusal to a pipe. The parent collects the bytes to their end, reaps
 * the child and decodes the answer only after a clean exit. One table of shapes drives the
 * reading, the checks and the list given to the importer.
 */
#include "db/jet_read.h"

#include "db/database.h"
#include "db/schema.h"
#include "jet/jet_file.h"

#include <QDataStream>
#include <QDate>
#include <QIODevice>
#include <QRegularExpression>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <optional>

#if defined(__SANITIZE_ADDRESS__)
// Set by GCC's macro here or by Clang's feature test below; runChild then leaves out its address
// space limit.
#define BLEND_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BLEND_ADDRESS_SANITIZER 1
#endif
#endif

namespace blend::db {

namespace {

using jet::JetCell;

using Value = JetValue;

// How convert treats the cells of a field: which kinds it takes, what type they become and which
// are faults.
enum class Rule {
    Xuhao,     // a whole number
    Date,      // "yyyy-mm-dd" text
    Number,    // a production or total figure: a number (REAL)
    AsStored,  // untyped fields: text stays text, numbers stay numbers
    Text,      // names and passwords
};

struct Field {
    const char* name;
    Rule rule;
};

// One table the import expects. The position of a field in fields is also the position of its
// value in each row read.
struct TableShape {
    const char* name;
    std::vector<Field> fields;
    int fixedRows;  // 0: any number
};

// The single description of the old tables: readHere, its row checks and oldStationTables() all
// follow it. Changing the order of fields changes the order of values in the rows, and code that
// reaches into row[0] or row[1] of canshu, mm and the dated tables depends on it.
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

// Names a cell in a fault; row counts from 0 in the code and from 1 in the text.
QString where(const char* table, std::size_t row, const char* field) {
    return QStringLiteral("表 %1 第 %2 行的 %3").arg(QLatin1String(table)).arg(row + 1).arg(QLatin1String(field));
}

// Dates the old station wrote as text, or a Jet date/time: the calendar day, as "yyyy-mm-dd".
// Accepted texts: year first, then month and day with one or two digits, separated by '-', '/'
// or '.', optionally followed by a time of day. Anything else is not guessed at.
std::optional<QString> dateText(const JetCell& cell) {
    QDate date;
    if (cell.kind == JetCell::Kind::DateTime) {
        // Written as a negated range so that NaN, which fails both comparisons, is refused as
        // well. It also keeps the cast below within what qint64 can hold.
        if (!(cell.real > -657435.0 && cell.real < 2958466.0))  // the years 100 to 9999
            return std::nullopt;
        // Days from 1899-12-30; before it the fraction counts forward from the day, as in Jet.
        const auto day = static_cast<qint64>(cell.real);
        // The cast drops the time of day by cutting toward zero: 36526.75 gives day 36526,
        // 2000-01-01, and -1.25 gives day -1, 1899-12-29.
        date = QDate(1899, 12, 30).addDays(day);
    } else if (cell.kind == JetCell::Kind::Text) {
        // The \2 demands the same separator twice: "2009/3/5 8:30" becomes "2009-03-05", while
        // "2009-3/5" does not match.
        static const QRegularExpression form(
            QStringLiteral("^\\s*(\\d{4})([-/.])(\\d{1,2})\\2(\\d{1,2})(?:[ T]\\d{1,2}:\\d{2}(?::\\d{2})?)?\\s*$"));
        const auto m = form.match(cell.text);
        if (!m.hasMatch())
            return std::nullopt;
        date = QDate(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    }
    // Catches days that do not exist, such as 2009-02-30, and cells of the remaining kinds, for
    // which date was never set.
    if (!date.isValid())
        return std::nullopt;
    // Month and day are padded to two digits, so the texts sort in calendar order.
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

// The cell's value as a fault message quotes it. Seventeen significant digits are enough to tell
// any two doubles apart; text and decimals are shown in quotes.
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
    // Records the fault and returns an empty value instead of throwing, so one run can report many
    // bad cells. The placeholder does not leave this file as data: readHere throws once faults is
    // not empty.
    const auto bad = [&](const QString& why) {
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
            // ok is set only when text is parsed, which is why the next test names the Real kind
            // separately.
            const double v = cell.kind == JetCell::Kind::Real ? cell.real : cell.text.trimmed().toDouble(&ok);
            // A value passes only if cutting its fraction changes nothing: 3.0 or the text "3"
            // gives 3, while 2.5 is cut to 2, differs and is a fault.
            if ((cell.kind == JetCell::Kind::Real || ok) && v == static_cast<double>(static_cast<qint64>(v)))
                return static_cast<qint64>(v);
            return bad(QStringLiteral("不是整数序号"));
        }
        // Whatever is accepted comes out as a double, whole numbers included, so a column never
        // mixes types; an empty cell stays null and is no fault.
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
                    // Text that is empty or only spaces does not parse, so it is a fault and not a
                    // null or a zero.
                    if (ok)
                        return v;
                    return bad(QStringLiteral("不是数字"));
                }
                case JetCell::Kind::DateTime:
                    return bad(QStringLiteral("是日期，不是数字"));
            }
            return {};
        }
        // The stored type is kept: the text "12" stays text and the integer 12 stays an integer.
        // Only a decimal changes form, from its digits to a double.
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
        // Whole numbers and decimals are accepted as their digits, so a name or password stored as
        // the number 123 becomes "123". Real and date cells are faults.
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
    return {};
}

// Reads and checks the old file in this process: what the child runs.
OldStationContents readHere(const QString& jetPath, int jet3CodePage) {
    // Two kinds of failure are kept apart here. A JetError ends the reading at once, while bad
    // cells and wrong row counts collect in faults and are reported together at the end. Tables
    // and fields the new database lacks are neither: they only go into skipped.
    OldStationContents contents;
    auto& tables = contents.tables;
    QStringList faults;
    try {
        const auto file = jet::JetFile::open(jetPath, jet3CodePage);
        contents.jetVersion = file->version();
        const QStringList present = file->tableNames();
        for (const QString& name : present) {
            const bool known = std::any_of(shapes().begin(), shapes().end(), [&](const TableShape& s) {
                // Names are compared without regard to case, here and for the fields below, so a
                // spelling that differs only in case is not reported as skipped.
                return name.compare(QLatin1String(s.name), Qt::CaseInsensitive) == 0;
            });
            if (!known)
                contents.skipped << QStringLiteral("表 %1：新数据库没有这张表，未导入").arg(name);
        }
        for (const TableShape& shape : shapes()) {
            QStringList fields;
            for (const Field& f : shape.fields)
                fields << QLatin1String(f.name);
            // The cells are used below by the position of their field in this list, whatever the
            // order of columns in the file.
            const jet::JetTable table = file->readTable(QLatin1String(shape.name), fields);
            for (const QString& extra : file->columnNames(QLatin1String(shape.name))) {
                if (!fields.contains(extra, Qt::CaseInsensitive))
                    contents.skipped << QStringLiteral("表 %1 的字段 %2：新数据库没有这个字段，未导入")
                                            .arg(QLatin1String(shape.name), extra);
            }
            if (shape.fixedRows != 0 && static_cast<int>(table.rows.size()) != shape.fixedRows) {
                // Leaving the loop before tables[shape.name] is touched leaves no entry for the
                // table, so the later check of canshu's keys does not complain a second time about
                // the same rows.
                faults << QStringLiteral("表 %1 应有 %2 行，文件中有 %3 行")
                              .arg(QLatin1String(shape.name))
                              .arg(shape.fixedRows)
                              .arg(table.rows.size());
                continue;
            }
            // The entry is made even when the table has no rows, so an empty mm still reaches the
            // account check and has every account reported missing.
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
        // The path is put in front only when the reader's text does not already name it.
        const QString text = e.text();
        throw DbError(text.contains(jetPath) ? text : QStringLiteral("%1 不能导入：%2").arg(jetPath, text));
    }

    // canshu is keyed by xuhao 1 to 4, one row each.
    if (tables.count("canshu")) {
        // Slot 0 stays unused so that xuhao indexes directly. Keys 1, 2, 2, 4 give counts 1, 2, 0,
        // 1 and so two faults, for 2 and for 3. A key outside 1 to 4, or one that convert refused,
        // is not counted and shows up as a missing one.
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
        // Account names must match exactly, including case and surrounding spaces, as no trimming
        // is done on either side.
        for (const QString& account : kAccountNames) {
            const bool there = std::any_of(tables["mm"].begin(), tables["mm"].end(), [&](const auto& row) {
                const auto* name = std::get_if<QString>(&row[0]);
                return name && *name == account;
            });
            if (!there)
                faults << QStringLiteral("表 mm 缺少账户 %1").arg(account);
        }
    }
    if (!faults.isEmpty()) {
        // Keeps the message readable when a whole column is bad: 23 faults give 20 lines and a
        // last one saying 3 more.
        constexpr int kShown = 20;
        QString text = QStringLiteral("%1 不能导入：").arg(jetPath);
        for (int i = 0; i < faults.size() && i < kShown; ++i)
            text += QStringLiteral("\n  ") + faults[i];
        if (faults.size() > kShown)
            text += QStringLiteral("\n  ……另有 %1 处").arg(faults.size() - kShown);
        throw DbError(text);
    }

    return contents;
}

// The child's answer over the pipe: a tag, then the contents or the refusal's text, then an end
// mark, so that an answer cut short by a crash is never taken for a whole one.
constexpr quint32 kEndMark = 0x4A455421;
// The first byte of an answer. Zero is left out, as that is what decode's tag holds when there was
// nothing to read.
enum : quint8 { kContents = 1, kRefused = 2 };

// Every list goes out as its count followed by its items, in the order decode reads them; the two
// must change together. Both ends run the same program image, so the stream's default format needs
// no version.
QByteArray encode(const OldStationContents& c) {
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << quint8(kContents) << qint32(c.jetVersion) << c.skipped << quint32(c.tables.size());
    for (const auto& [name, rows] : c.tables) {
        s << QByteArray::fromStdString(name) << quint32(rows.size());
        for (const auto& row : rows) {
            s << quint32(row.size());
            for (const JetValue& v : row) {
                // The variant's index serves as the type tag. decode takes 1 as qint64, 2 as
                // double and 3 as QString, so the order of JetValue's alternatives is part of this
                // format. A null writes the tag alone.
                s << quint8(v.index());
                if (const auto* n = std::get_if<qint64>(&v))
                    s << *n;
                else if (const auto* d = std::get_if<double>(&v))
                    s << *d;
                else if (const auto* t = std::get_if<QString>(&v))
                    s << *t;
            }
        }
    }
    s << kEndMark;
    return out;
}

QByteArray encodeRefusal(const QString& text) {
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << quint8(kRefused) << text << kEndMark;
    return out;
}

// The child's answer; nullopt when it is not a whole one. Throws DbError for the child's refusal.
std::optional<OldStationContents> decode(const QByteArray& bytes) {
    QDataStream s(bytes);
    quint8 tag = 0;
    quint32 end = 0;
    s >> tag;
    if (tag == kRefused) {
        QString text;
        s >> text >> end;
        // The same three tests as at the end: nothing ran short, the mark is in place and no bytes
        // follow it.
        if (s.status() != QDataStream::Ok || end != kEndMark || !s.atEnd())
            return std::nullopt;
        // A complete refusal is the child's real verdict on the file, so it goes to the caller of
        // readOldStation with its text unchanged.
        throw DbError(text);
    }
    if (tag != kContents)
        return std::nullopt;
    OldStationContents c;
    qint32 version = 0;
    quint32 tableCount = 0;
    s >> version >> c.skipped >> tableCount;
    c.jetVersion = version;
    // The stream's status is tested in this and the inner loops because the counts come from the
    // bytes: once a read runs past the end the loops stop, however large the count was.
    for (quint32 t = 0; t < tableCount && s.status() == QDataStream::Ok; ++t) {
        QByteArray name;
        quint32 rowCount = 0;
        s >> name >> rowCount;
        // Creates the table's entry even for a row count of 0, as readHere did.
        auto& rows = c.tables[name.toStdString()];
        for (quint32 r = 0; r < rowCount && s.status() == QDataStream::Ok; ++r) {
            quint32 fields = 0;
            s >> fields;
            std::vector<JetValue> row;
            for (quint32 f = 0; f < fields && s.status() == QDataStream::Ok; ++f) {
                quint8 kind = 0;
                s >> kind;
                if (kind == 1) {
                    qint64 n = 0;
                    s >> n;
                    row.emplace_back(n);
                } else if (kind == 2) {
                    double d = 0;
                    s >> d;
                    row.emplace_back(d);
                } else if (kind == 3) {
                    QString text;
                    s >> text;
                    row.emplace_back(text);
                } else {
                    // Tag 0, a null, has no value after it to read.
                    row.emplace_back();
                }
            }
            rows.push_back(std::move(row));
        }
    }
    s >> end;
    if (s.status() != QDataStream::Ok || end != kEndMark || !s.atEnd())
        return std::nullopt;
    return c;
}

// Writes everything or returns false. A pipe may take only part of a large answer per call, so
// done moves on by what was accepted, and a call interrupted by a signal is repeated.
bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The child's whole life: it sets its limits before the file is opened, reads, sends one answer
// and leaves through _exit. That skips the exit handlers and buffered output copied from the
// parent, which would otherwise run or be flushed twice.
[[noreturn]] void runChild(int out, const QString& jetPath, int jet3CodePage, const JetReadLimits& limits) {
    // A crash ends the child plainly, whatever handlers this process had installed.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGALRM, SIGXCPU})
        std::signal(sig, SIG_DFL);
#ifndef BLEND_ADDRESS_SANITIZER  // the sanitizer's shadow memory needs far more address space
    // With the address space capped, an oversized allocation fails as std::bad_alloc and is turned
    // into a refusal below, instead of using up the machine's memory.
    const rlimit memory{static_cast<rlim_t>(limits.memoryBytes), static_cast<rlim_t>(limits.memoryBytes)};
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    // CPU time does not advance while the child waits on a slow disk, so the alarm bounds the
    // elapsed time as well.
    const rlimit cpu{static_cast<rlim_t>(limits.cpuSeconds), static_cast<rlim_t>(limits.cpuSeconds)};
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::alarm(static_cast<unsigned>(limits.wallSeconds));
    QByteArray answer;
    try {
        // Encoding is inside the try too, since it holds a second copy of the contents and can run
        // into the memory limit itself.
        answer = encode(readHere(jetPath, jet3CodePage));
    } catch (const DbError& e) {
        // The handlers go from special to general: std::bad_alloc is a std::exception and would
        // lose its own message if that handler came first. A refusal is still a finished answer,
        // so the child exits with 0 after sending it.
        answer = encodeRefusal(e.message());
    } catch (const std::bad_alloc&) {
        answer = encodeRefusal(QStringLiteral("%1 不能导入：读取时内存超过 %2 MB 的限制，文件可能已损坏")
                                   .arg(jetPath)
                                   .arg(limits.memoryBytes >> 20));
    } catch (const std::exception& e) {
        answer = encodeRefusal(QStringLiteral("%1 不能导入：%2").arg(jetPath, QString::fromUtf8(e.what())));
    }
    ::_exit(writeAll(out, answer) ? 0 : 3);
}

// Puts into words why no usable answer came, from the status waitpid gave.
QString childEnd(int status, const JetReadLimits& limits) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (sig == SIGXCPU || sig == SIGALRM)
            return QStringLiteral("读取超过了 %1 秒的时间限制")
                .arg(sig == SIGXCPU ? limits.cpuSeconds : limits.wallSeconds);
        return QStringLiteral("读取进程异常终止（信号 %1，%2）").arg(sig).arg(QString::fromLocal8Bit(::strsignal(sig)));
    }
    // Status 3 is runChild's own, for an answer that could not be written in full.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return QStringLiteral("读取进程异常退出（状态 %1）").arg(WEXITSTATUS(status));
    // What remains is a clean exit whose bytes decode did not accept.
    return QStringLiteral("读取进程的结果不完整");
}

}  // namespace

// The public form of shapes(), built once on first use, without the rules. dated is true when the
// first field has the date rule, which tells the importer that row[0] holds a date text.
const std::vector<OldTableShape>& oldStationTables() {
    static const std::vector<OldTableShape> kTables = [] {
        std::vector<OldTableShape> out;
        for (const TableShape& s : shapes()) {
            OldTableShape t{s.name, {}, s.fields.front().rule == Rule::Date};
            for (const Field& f : s.fields)
                t.fields.push_back(f.name);
            out.push_back(std::move(t));
        }
        return out;
    }();
    return kTables;
}

// Returns the checked contents or throws DbError; both ends of the pipe are closed and the child
// is reaped before either happens. Nothing the child allocates or changes in memory reaches the
// caller except through the pipe.
OldStationContents readOldStation(const QString& jetPath, int jet3CodePage, const JetReadLimits& limits) {
    int fds[2];
    // O_CLOEXEC keeps a program started meanwhile by another thread from inheriting the write end,
    // which would hold off the end of the answer until that program closed it.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw DbError(QStringLiteral("%1 不能导入：无法建立读取进程（%2）")
                          .arg(jetPath, QString::fromLocal8Bit(std::strerror(errno))));
    const pid_t child = ::fork();
    if (child < 0) {
        // Saved first, as the two closes may change errno.
        const int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        throw DbError(QStringLiteral("%1 不能导入：无法建立读取进程（%2）")
                          .arg(jetPath, QString::fromLocal8Bit(std::strerror(err))));
    }
    if (child == 0) {
        ::close(fds[0]);
        // Does not return, so the code below runs in the parent only.
        runChild(fds[1], jetPath, jet3CodePage, limits);
    }
    ::close(fds[1]);
    // The parent's write end had to be closed first, or read would never report the end. The
    // answer is read out before waitpid because a pipe holds only a limited amount: a child with
    // more to send would block in write while the parent waited for it to exit.
    QByteArray answer;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the child has closed its end. A read error stops the loop too, and an answer
        // cut short that way fails decode's end mark.
        if (n <= 0)
            break;
        answer.append(buffer, n);
    }
    ::close(fds[0]);
    int status = 0;
    // Repeated when a signal interrupts the wait, so the child is reaped and status is really
    // filled in.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Only a child that finished cleanly is believed; anything else is the damage it met.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        if (auto contents = decode(answer))
            return std::move(*contents);
    throw DbError(QStringLiteral("%1 不能导入：文件已损坏，%2").arg(jetPath, childEnd(status, limits)));
}

}  // namespace blend::db
