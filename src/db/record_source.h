#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace blend::db {

// The statement forms a binding accepts. A record source text is parsed into one of these and run
// as a prepared statement with the values bound; nothing else is ever run, so no text from outside
// can change what a statement does.
struct RecordSource {
    enum class Filter { None, XuhaoEquals, YonghuEquals, RiqiEquals, RiqiBetween };
    QString table;  // one of the eight tables of DB1.mdb
    Filter filter = Filter::None;
    long long xuhao = 0;  // XuhaoEquals
    QString riqiFrom;     // RiqiEquals, RiqiBetween (compared as text, never as a date)
    QString riqiTo;       // RiqiBetween
    // YonghuEquals: the name is not part of the text; it is the binding's bound parameter.
};

// Accepted texts (case-insensitive keywords, blanks free around "=", ">=", "<=", trailing blanks ok):
//   "<table>"
//   "select * from <table>"
//   "select * from <table> where xuhao= <whole number>"
//   "select * from <table> where yonghu= ?"          (the name is bound separately)
//   "select * from <table> where riqi='<text>'"
//   "select * from <table> where riqi>='<text>' and riqi<='<text>'"
// <table> must be one of the eight tables; a quoted text may not contain a quote.
// Returns nullopt for anything else; *error gets a clear (Chinese) reason.
std::optional<RecordSource> parseRecordSource(const QString& text, QString* error = nullptr);

// The eight tables and their fields, in column order.
QStringList tableNames();
QStringList fieldNames(const QString& table);

}  // namespace blend::db
