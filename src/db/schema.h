#pragma once

#include <QString>
#include <array>
#include <functional>

namespace blend::db {

// Account names of mm, in the order the first passwords are given.
inline const std::array<QString, 4> kAccountNames = {QStringLiteral("一班"), QStringLiteral("二班"),
                                                     QStringLiteral("三班"), QStringLiteral("管理员")};

// Makes a new DB1.mdb at path with the eight tables and their fixed rows; the passwords (in the
// order of kAccountNames) are stored hashed. Refuses (DbError) when anything exists at path.
void createStationDatabase(const QString& path, const std::array<QString, 4>& passwords);

class Database;

// Makes a DB1.mdb at path with the eight tables (no rows) and lets fill write every row, in the
// transaction that creates them. Built in a temporary file beside path, synced and renamed into
// place: an existing file is refused (DbError), or with replace is replaced only by a complete one.
// Whatever fill throws leaves nothing behind.
void buildStationDatabase(const QString& path, const std::function<void(Database&)>& fill, bool replace);

}  // namespace blend::db
