#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace blend::db {

// A value of an old station's row as it goes into SQLite.
using JetValue = std::variant<std::monostate, qint64, double, QString>;

// The tables of DB1.mdb in the builder's order: name, fields, and whether the first field is the
// booking date.
struct OldTableShape {
    const char* name;
    std::vector<const char*> fields;
    bool dated;
};
const std::vector<OldTableShape>& oldStationTables();

// Everything an old station's file holds that the new one takes, checked.
struct OldStationContents {
    int jetVersion = 0;
    QStringList skipped;  // what the old file holds that the new one does not take, and why
    std::map<std::string, std::vector<std::vector<JetValue>>> tables;  // by oldStationTables() name
};

// Limits of the process that reads the old file.
struct JetReadLimits {
    long long memoryBytes = 1LL << 30;
    int cpuSeconds = 60;
    int wallSeconds = 120;
};

// Reads an old station's Jet 3 or Jet 4 DB1.mdb and checks every row. A damaged file can crash the
// Jet library or make it read past its pages, so the reading runs in a child process of its own
// under limits; this process only takes the child's result. Throws DbError (Chinese, naming the
// file, and for a fault the table, row position and field) when the file cannot be taken, including
// when the child crashed or ran past its limits.
OldStationContents readOldStation(const QString& jetPath, int jet3CodePage, const JetReadLimits& limits = {});

}  // namespace blend::db
