#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace blend::db {

// What an import read, for the summary the builder prints.
struct JetImportSummary {
    struct Table {
        QString name;
        int rows = 0;
        QString firstDate, lastDate;  // the dated tables only; empty when the table has no rows
    };
    int jetVersion = 0;
    std::vector<Table> tables;  // the eight, in the builder's order
    int hashedPasswords = 0;    // plain mm values stored hashed on the way
    QStringList skipped;        // what the old file holds that the new one does not take, and why
};

// Makes a new DB1.mdb at target from an old station's Jet 3 or Jet 4 DB1.mdb: the eight tables as
// the builder makes them, every row in the old order, plain passwords hashed. Every check runs
// before anything is written; any fault throws DbError (Chinese text naming the table, the row
// position and the field) and leaves target as it was. An existing target is refused unless
// replace, and then replaced only by the complete new file. jet3CodePage: the code page of a
// Jet 3 file's texts (936, GBK, on a Chinese Windows).
JetImportSummary importJetDatabase(const QString& jetPath, const QString& target, int jet3CodePage, bool replace);

}  // namespace blend::db
