#pragma once

#include "db/database.h"

#include <QDate>
#include <QString>
#include <array>
#include <optional>

namespace blend::db {

// The latest riqi of banchan1, banchan2 and banchan3 (index 0 to 2) that is a well-formed
// "yyyy-mm-dd" not after notAfter; nullopt for a table with no such row. A row dated after today
// (a PC clock that was wrong once) says nothing about when the meters were last booked. One
// statement, with the date bound as a value; throws DbError.
std::array<std::optional<QDate>, 3> latestShiftDates(Database& db, const QDate& notAfter);

// Whether banchan1, banchan2 or banchan3 has a row dated from first to last (both inclusive,
// compared as text as the queries compare riqi). Throws DbError.
bool hasShiftRows(Database& db, const QString& first, const QString& last);

}  // namespace blend::db
