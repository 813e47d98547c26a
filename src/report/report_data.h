#pragma once

#include "db/fwd.h"
#include "db/value.h"
#include "db/zero_bookings.h"

#include <QDate>
#include <QString>
#include <array>
#include <vector>

namespace blend::report {

// What a day query found, kept from the query that armed the day report until it is printed: a
// booking, a changed picker or a later empty query between the query and the press must not put
// other figures or another title on paper.
struct DayReport {
    QDate date;
    std::array<bool, 3> shiftFound{};
    // [shift][bin]: the shift's row, the sum of its rows when the day has several (a repeated
    // booking), or the number 0 for a shift not found.
    std::array<std::array<db::Value, 4>, 3> bins;
    // [shift][bin]: a booking of that shift on that day wrote the bin as 0 because its meter could
    // not be read or its figure was set aside (db::ZeroKind says which).
    std::array<std::array<db::ZeroKind, 4>, 3> zeroBooked{};
};

// One line of the month report: a date and its production per bin.
struct MonthLine {
    QString riqi;
    std::array<db::Value, 4> bins;
    std::array<db::ZeroKind, 4> zeroBooked{};  // as DayReport's, for the day row
};

// What a month query found: one line per date, in the order the dates first come in the result,
// rows of one date added up, so a month never needs more than 31 lines.
struct MonthReport {
    QDate date;
    std::vector<MonthLine> lines;
};

// The sum of the values of one field over several rows: a single row keeps its value as the
// database returns it, several rows give the sum of their numbers.
db::Value fieldSum(const std::vector<db::Value>& values);

// Reads the current results of the three shift bindings (Data2, Data5, Data6) after a day query,
// and the day's marks of bins booked 0 from the station's file. Reads through the rows without
// moving the bindings.
DayReport dayReportFrom(const QDate& date, const std::array<const db::Binding*, 3>& shifts);

// Reads the current result of Data3 after a month query, and the month's marks of day rows booked 0.
MonthReport monthReportFrom(const QDate& date, const db::Binding& yuebao);

// Titles: "yyyy年mm月dd日" and "yyyy年mm月".
QString dayTitle(const QDate& date);
QString monthTitle(const QDate& date);

// Print job titles: what the people at the printer see in the queue ("配煤日报表 2004-09-17 (K7Q2XM)"),
// and what tells one press's job from another's: tag is short and unique to the report.
QString dayJobTitle(const QDate& date, const QString& tag);
QString monthJobTitle(const QDate& date, const QString& tag);

}  // namespace blend::report
