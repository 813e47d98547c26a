/*
 * Turns a record source text into a RecordSource in two passes. tokenize cuts the text into tokens
 * and refuses characters outside its small set, then Parser walks the tokens once, left to right,
 * and accepts only fixed forms. Either pass fails with a reason, which parseRecordSource wraps
 * together with the text. Names are checked against the list in tables(), which tableNames and
 * fieldNames also read, so the parser and those lists cannot disagree.
 */
#include "db/record_source.h"

#include <vector>

namespace blend::db {

namespace {

struct TableDef {
    const char* name;
    std::vector<const char*> fields;
};

// Built on the first call and constant afterwards, so the TableDef pointers findTable hands out
// stay valid for the rest of the program.
const std::vector<TableDef>& tables() {
    static const std::vector<TableDef> defs = {
        {"canshu", {"xuhao", "sheding", "Pzhi", "Izhi", "bizhi", "zongliang"}},
        {"mm", {"yonghu", "mima"}},
        {"cunchu", {"yihao", "erhao", "sanhao", "sihao"}},
        {"cunchu2", {"yihaoL", "erhaoL", "sanhaoL", "sihaoL"}},
        {"banchan1", {"riqi", "ybyi", "yber", "ybsan", "ybsi"}},
        {"banchan2", {"riqi", "ebyi", "eber", "ebsan", "ebsi"}},
        {"banchan3", {"riqi", "sbyi", "sber", "sbsan", "sbsi"}},
        {"yuebao", {"riqi", "yihao", "erhao", "sanhao", "sihao"}},
    };
    return defs;
}

// Ignores case; callers then use the name stored here rather than the one typed, so "MM" ends up
// as "mm".
const TableDef* findTable(const QString& name) {
    for (const auto& t : tables())
        if (name.compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0)
            return &t;
    return nullptr;
}

bool hasField(const TableDef& t, const char* field) {
    for (const char* f : t.fields)
        if (qstrcmp(f, field) == 0)
            return true;
    return false;
}

struct Token {
    enum Kind { Word, Number, Quoted, Symbol } kind;
    QString text;  // Quoted: without the quotes
};

// Splits the text into words, whole numbers, quoted texts and the symbols * = >= <= ?; any other
// character (";", "-", "(", a quote left open ...) refuses the whole text.
bool tokenize(const QString& s, std::vector<Token>& out, QString& error) {
    qsizetype i = 0;
    const qsizetype n = s.size();
    // ASCII ranges only, so a Chinese or full-width letter outside quotes reaches the last branch
    // and is refused.
    auto isWordStart = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; };
    auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    while (i < n) {
        const QChar c = s[i];
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
            ++i;
        } else if (isWordStart(c)) {
            qsizetype j = i + 1;
            while (j < n && (isWordStart(s[j]) || isDigit(s[j])))
                ++j;
            out.push_back({Token::Word, s.mid(i, j - i)});
            i = j;
        } else if (isDigit(c)) {
            qsizetype j = i + 1;
            while (j < n && isDigit(s[j]))
                ++j;
            // A digit run may not touch a letter. For "12ab" the run ends at j = 2, and the error
            // quotes "12a", up to and including the offending letter.
            if (j < n && isWordStart(s[j])) {
                error = QStringLiteral("无法识别的文字“%1”").arg(s.mid(i, j + 1 - i));
                return false;
            }
            out.push_back({Token::Number, s.mid(i, j - i)});
            i = j;
        } else if (c == u'\'') {
            // There is no escape for a quote: 'a''b' becomes two Quoted tokens, a and b, and the
            // parser then refuses the second as surplus. Two quotes with nothing between them give
            // an empty Quoted token.
            const qsizetype close = s.indexOf(u'\'', i + 1);
            if (close < 0) {
                error = QStringLiteral("引号没有结束");
                return false;
            }
            out.push_back({Token::Quoted, s.mid(i + 1, close - i - 1)});
            // Both characters are needed here; a lone ">" or "<" matches no branch and is refused
            // below.
            i = close + 1;
        } else if ((c == u'>' || c == u'<') && i + 1 < n && s[i + 1] == u'=') {
            out.push_back({Token::Symbol, s.mid(i, 2)});
            i += 2;
        } else if (c == u'*' || c == u'=' || c == u'?') {
            out.push_back({Token::Symbol, QString(c)});
            ++i;
        } else {
            error = QStringLiteral("不允许的字符“%1”").arg(c);
            return false;
        }
    }
    return true;
}

// A parser for one use: pos_ only moves forward, past tokens that matched. The helpers word,
// symbol and quoted leave it alone on a mismatch, which is what lets parse try one alternative
// after another at the same token.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    std::optional<RecordSource> parse(QString& error) {
        RecordSource rs;
        // A single word is a table name, except "select", which goes on to the statement form so
        // that the error explains the expected text instead of reporting a missing table.
        if (t_.size() == 1 && t_[0].kind == Token::Word && !isKeyword(t_[0].text)) {
            return tableOnly(t_[0].text, error);
        }
        if (!word("select") || !symbol("*") || !word("from"))
            return fail(error, QStringLiteral("应为“select * from 表名”或表名"));
        if (pos_ >= t_.size() || t_[pos_].kind != Token::Word)
            return fail(error, QStringLiteral("缺少表名"));
        const TableDef* table = findTable(t_[pos_].text);
        if (!table)
            return fail(error, QStringLiteral("没有表“%1”").arg(t_[pos_].text));
        ++pos_;
        // The name comes from the table list, not from the text, so nothing typed by the caller is
        // carried into rs.table.
        rs.table = QString::fromLatin1(table->name);
        if (atEnd())
            return rs;
        if (!word("where"))
            return fail(error, QStringLiteral("表名后只允许“where”条件"));

        // The word picks the condition, and need() then checks that the chosen table has that
        // column: "select * from mm where xuhao= 1" is refused because mm has only yonghu and
        // mima.
        if (word("xuhao")) {
            if (!need(*table, "xuhao", error))
                return std::nullopt;
            if (!symbol("=") || pos_ >= t_.size() || t_[pos_].kind != Token::Number)
                return fail(error, QStringLiteral("应为“xuhao= 整数”"));
            // The token holds digits only, so the conversion can fail only by overflow, above
            // 9223372036854775807. A minus sign never gets this far, as tokenize refuses it.
            bool ok = false;
            rs.xuhao = t_[pos_].text.toLongLong(&ok);
            if (!ok)
                return fail(error, QStringLiteral("序号“%1”超出范围").arg(t_[pos_].text));
            ++pos_;
            rs.filter = RecordSource::Filter::XuhaoEquals;
        } else if (word("yonghu")) {
            if (!need(*table, "yonghu", error))
                return std::nullopt;
            // Only the placeholder is taken; a quoted name is refused, so a user name can't arrive
            // as part of the text.
            if (!symbol("=") || !symbol("?"))
                return fail(error, QStringLiteral("用户名只能作为参数“yonghu= ?”给出"));
            rs.filter = RecordSource::Filter::YonghuEquals;
        } else if (word("riqi")) {
            if (!need(*table, "riqi", error))
                return std::nullopt;
            if (symbol("=")) {
                if (!quoted(rs.riqiFrom))
                    return fail(error, QStringLiteral("日期应写在单引号中"));
                rs.filter = RecordSource::Filter::RiqiEquals;
            } else if (symbol(">=")) {
                // The chain consumes tokens in order and stops at the first mismatch. riqiFrom may
                // be filled by then, but rs is dropped on failure. Neither the form of the dates
                // nor their order is checked.
                if (!quoted(rs.riqiFrom) || !word("and") || !word("riqi") || !symbol("<=") || !quoted(rs.riqiTo))
                    return fail(error, QStringLiteral("应为“riqi>='日期' and riqi<='日期'”"));
                rs.filter = RecordSource::Filter::RiqiBetween;
            } else {
                return fail(error, QStringLiteral("日期条件只能是“=”或“>= ... and riqi<=”"));
            }
        } else {
            return fail(error, QStringLiteral("只能按 xuhao、yonghu 或 riqi 筛选"));
        }
        // Without this check a valid beginning would be enough: "select * from canshu where xuhao=
        // 3 and" would pass with its last word ignored.
        if (!atEnd())
            return fail(error, QStringLiteral("条件后有多余的内容“%1”").arg(t_[pos_].text));
        return rs;
    }

private:
    static bool isKeyword(const QString& w) { return w.compare(u"select", Qt::CaseInsensitive) == 0; }

    std::optional<RecordSource> tableOnly(const QString& name, QString& error) {
        const TableDef* table = findTable(name);
        if (!table)
            return fail(error, QStringLiteral("没有表“%1”").arg(name));
        RecordSource rs;
        rs.table = QString::fromLatin1(table->name);
        return rs;
    }

    static std::optional<RecordSource> fail(QString& error, const QString& reason) {
        error = reason;
        return std::nullopt;
    }

    bool need(const TableDef& table, const char* field, QString& error) {
        if (hasField(table, field))
            return true;
        error = QStringLiteral("表“%1”没有字段“%2”").arg(QLatin1String(table.name), QLatin1String(field));
        return false;
    }

    bool atEnd() const { return pos_ >= t_.size(); }

    bool word(const char* w) {
        if (atEnd() || t_[pos_].kind != Token::Word ||
            t_[pos_].text.compare(QLatin1String(w), Qt::CaseInsensitive) != 0)
            return false;
        ++pos_;
        return true;
    }

    bool symbol(const char* s) {
        if (atEnd() || t_[pos_].kind != Token::Symbol || t_[pos_].text != QLatin1String(s))
            return false;
        ++pos_;
        return true;
    }

    // Writes out only on a match; the text may be empty.
    bool quoted(QString& out) {
        if (atEnd() || t_[pos_].kind != Token::Quoted)
            return false;
        out = t_[pos_++].text;
        return true;
    }

    std::vector<Token> t_;
    // Index of the next unread token; equal to t_.size() once all are consumed.
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<RecordSource> parseRecordSource(const QString& text, QString* error) {
    QString reason;
    std::vector<Token> tokens;
    std::optional<RecordSource> rs;
    if (tokenize(text, tokens, reason)) {
        if (tokens.empty())
            reason = QStringLiteral("记录源为空");
        else
            rs = Parser(std::move(tokens)).parse(reason);
    }
    // *error is written only on failure, so a caller's string keeps its old content after a
    // success.
    if (!rs && error)
        *error = QStringLiteral("不支持的记录源“%1”：%2").arg(text, reason);
    return rs;
}

QStringList tableNames() {
    QStringList names;
    for (const auto& t : tables())
        names << QString::fromLatin1(t.name);
    return names;
}

// An unknown table gives an empty list, not an error.
QStringList fieldNames(const QString& table) {
    QStringList names;
    if (const TableDef* t = findTable(table))
        for (const char* f : t->fields)
            names << QString::fromLatin1(f);
    return names;
}

}  // namespace blend::db
