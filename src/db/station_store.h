#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace blend::db {

// The station's own SQLite file beside DB1.mdb in the program folder. DB1.mdb keeps exactly the
// tables the plant's own tools read; what only the station keeps goes here. It is attached on
// DB1.mdb's connection as schema kStoreSchema, so its tables are named station.<table> and one
// transaction commits rows of both files or of neither (the engine's multi-file commit, which needs
// the rollback journal both files keep).
inline const QString kStoreFileName = QStringLiteral("blendstation.sqlite");
inline constexpr char kStoreSchema[] = "station";
// PRAGMA application_id of the station's file ("BLST"): another SQLite file put in its place (a copy
// of DB1.mdb, some tool's database) is told apart and refused instead of being adopted. Files of
// earlier versions carry 0 and are stamped once they are recognised by their tables.
inline constexpr qint64 kStoreApplicationId = 0x424c5354;

// The file's version lives in PRAGMA station.user_version: 0 for a new empty file. Step n brings
// version n to n + 1; its statements and the new version commit in one transaction, so a file is
// always at one version. A later table comes as a new step at the end; a step once shipped never
// changes.
const std::vector<QStringList>& storeSteps();
inline int storeVersion() {
    return static_cast<int>(storeSteps().size());
}

// The tables the steps make (without the schema), in the order they come.
QStringList storeTableNames();

// blendstation.sqlite in the folder of databasePath.
QString storePathBeside(const QString& databasePath);

}  // namespace blend::db
