#pragma once

#include <QString>

namespace blend::db {

// True when the file at path begins as a Jet database (an old station's DB1.mdb, Access 97 or
// 2000) does: read from its first bytes only, so the file is neither opened by SQLite nor changed.
bool isJetFile(const QString& path);

}  // namespace blend::db
