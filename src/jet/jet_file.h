#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>
#include <vector>

namespace blend::jet {

// A Jet file that cannot be read, or a table or field it lacks; the text is for the operator.
class JetError : public std::runtime_error {
public:
    explicit JetError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// One field of one row, as the file holds it.
struct JetCell {
    enum class Kind { Null, Integer, Real, Decimal, DateTime, Text };
    Kind kind = Kind::Null;
    qint64 integer = 0;  // Integer
    double real = 0;     // Real; DateTime: days since 1899-12-30, the time as the fraction
    QString text;        // Text; Decimal: the exact decimal text (currency, scaled decimal)
};

struct JetTable {
    QString name;
    QStringList columns;                     // in the order asked for, spelled as the file spells them
    std::vector<std::vector<JetCell>> rows;  // in the file's order
};

// An open Jet 3 (Access 97) or Jet 4 (Access 2000) file, read only.
class JetFile {
public:
    // Texts of a Jet 3 file are in the code page of the Windows that wrote it (936 = GBK on a
    // Chinese Windows); Jet 4 keeps Unicode. Throws JetError for a file that is not a readable
    // Jet database or a code page this system cannot decode.
    static std::unique_ptr<JetFile> open(const QString& path, int jet3CodePage = 936);
    virtual ~JetFile() = default;

    virtual int version() const = 0;  // 3 or 4
    virtual QStringList tableNames() const = 0;
    // The named columns of every row (names matched without regard to case, as Jet does). Throws
    // JetError naming a missing table or field, or a table whose rows cannot be read.
    virtual JetTable readTable(const QString& name, const QStringList& columns) const = 0;
    // The table's fields, in the file's order.
    virtual QStringList columnNames(const QString& table) const = 0;
};

}  // namespace blend::jet
