#pragma once

#include <QString>
#include <array>

namespace blend::db {

class Binding;

// Why the stored totals a booking counts from cannot be used: a field of the current row of the
// binding (on cunchu or cunchu2, refreshed) whose value is no number, NULL, negative or more than
// a meter can count. Names the table, the field and the value; "" when every value can be used
// (and when there is no row: the booking refuses that itself).
QString storedTotalsFault(const Binding& binding, const QString& table, const std::array<QString, 4>& fields);

}  // namespace blend::db
