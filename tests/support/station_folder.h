#pragma once

#include "db/database.h"

#include <QString>
#include <QTemporaryDir>
#include <array>
#include <memory>

namespace blend::test {

// A temporary program folder holding a fresh DB1.mdb (tables, fixed rows, the passwords() of the
// four accounts stored hashed), removed with the object.
//
// Every folder's DB1.mdb is a copy of one template made once per test process by the real
// database builder (blendstation-newdb): four password hashes are too slow to repeat per test.
//
//     blend::test::StationFolder folder;
//     auto db = folder.openDatabase();          // the station's own open, read-write
//     // or: copy the station executable into folder.path() and run it there
//
// Throws std::runtime_error when the template cannot be made (the builder's message included).
class StationFolder {
public:
    StationFolder();

    // The program folder and its DB1.mdb.
    QString path() const;
    QString dbPath() const;

    // The first passwords of 一班, 二班, 三班, 管理员 (the order of db::kAccountNames).
    static const std::array<QString, 4>& passwords();

    // Defined here so test programs that never call it need not link the db library. Without the
    // station's checks, so a test can go on writing to a file it has broken on purpose.
    std::shared_ptr<db::Database> openDatabase() const {
        return db::Database::open(dbPath(), db::Database::Contents::Any);
    }

private:
    QTemporaryDir dir_;
};

}  // namespace blend::test
