/*
 * Writes CSV records: csvLine passes each cell through csvField and joins the results. The formula
 * mark is added before the quoting, so it ends up inside the quotes.
 */
#include "core/csv.h"

namespace blend::core {

namespace {

bool runsAsFormula(const QString& field) {
    if (field.isEmpty() || !QStringView(u"=+-@\t\r").contains(field.front()))
        return false;
    bool number = false;
    // The whole text must convert: "-3.5" is a number, "-3+A1" is not.
    field.toDouble(&number);
    return !number;
}

}  // namespace

QString csvField(const QString& text) {
    const QString field = runsAsFormula(text) ? u'\'' + text : text;
    if (!field.contains(u',') && !field.contains(u'"') && !field.contains(u'\n') && !field.contains(u'\r'))
        return field;
    QString quoted = field;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QByteArray csvLine(const QStringList& cells) {
    QStringList fields;
    fields.reserve(cells.size());
    for (const QString& c : cells)
        fields << csvField(c);
    return fields.join(u',').toUtf8() + "\r\n";
}

}  // namespace blend::core
