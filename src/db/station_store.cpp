#include "db/station_store.h"

#include <QFileInfo>

namespace blend::db {

const std::vector<QStringList>& storeSteps() {
    static const std::vector<QStringList> steps = {
        // 1: what the file is and since when.
        {QStringLiteral("CREATE TABLE station.meta (key TEXT PRIMARY KEY NOT NULL, value TEXT)"),
         QStringLiteral("INSERT INTO station.meta VALUES ('created', strftime('%Y-%m-%d %H:%M:%S', 'now', "
                        "'localtime'))")},
    };
    return steps;
}

QString storePathBeside(const QString& databasePath) {
    return QFileInfo(databasePath).absolutePath() + u'/' + kStoreFileName;
}

}  // namespace blend::db
