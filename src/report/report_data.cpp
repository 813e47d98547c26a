/*
 * Turns the rows a query left in its bindings into plain values that printing can use later
 * without going back to the query. Both builders find their columns by name, gather each bin's
 * values over the rows that belong together and reduce them with one sum. They then ask the
 * station's database, when the binding has one, which zeros were booked for a reason. A column
 * missing from a result ends the build with a DbError instead of a report with gaps.
 */
#include "report/report_data.h"

#include "core/shift.h"
#include "db/binding.h"
#include "db/zero_bookings.h"

#include <QHash>

namespace blend::report {

namespace {

constexpr int kMaxMonthLines = 31;

int column(const db::Binding& binding, const QString& field) {
    const int c = static_cast<int>(binding.columns().indexOf(field));
    if (c < 0)
        throw db::DbError(QStringLiteral("%1：结果中没有字段 %2").arg(binding.name(), field));
    return c;
}
int column(const db::Binding& binding, const char* field) {
    return column(binding, QString::fromLatin1(field));
}

}  // namespace

// An empty list gives real 0. Several values always come back as a real, so integers 3 and 4 give
// 7.0, while a lone integer 3 stays an integer.
db::Value fieldSum(const std::vector<db::Value>& values) {
    if (values.size() == 1)
        return values.front();
    double sum = 0;
    for (const auto& v : values)
        sum += v.toNumber();
    return db::Value::real(sum);
}

DayReport dayReportFrom(const QDate& date, const std::array<const db::Binding*, 3>& shifts) {
    DayReport report;
    report.date = date;
    for (int s = 0; s < 3; ++s) {
        const db::Binding& b = *shifts[s];
        report.shiftFound[s] = b.rowCount() > 0;
        for (int bin = 0; bin < 4; ++bin) {
            // This comes before the column lookup, so a shift without rows can't fail on a missing
            // field.
            if (!report.shiftFound[s]) {
                report.bins[s][bin] = db::Value::integer(0);
                continue;
            }
            const int c = column(b, core::shiftField(core::kShifts[s], bin + 1));
            std::vector<db::Value> values;
            for (int r = 0; r < b.rowCount(); ++r)
                values.push_back(b.at(r, c));
            report.bins[s][bin] = fieldSum(values);
        }
    }
    if (const auto& database = shifts[0]->database()) {
        const QString riqi = date.toString(QStringLiteral("yyyy-MM-dd"));
        const db::ZeroMarks marks = db::zeroBookings(*database, riqi, riqi).value(riqi);
        // Shift marks start at index 1, so s = 0 reads marks[1]. A shift not found gets no marks,
        // even if the database holds some.
        for (int s = 0; s < 3; ++s)
            report.zeroBooked[s] = report.shiftFound[s] ? marks[s + 1] : std::array<db::ZeroKind, 4>{};
    }
    return report;
}

MonthReport monthReportFrom(const QDate& date, const db::Binding& yuebao) {
    MonthReport report;
    report.date = date;
    // Looked up before any row is read, so a missing column throws even on an empty result.
    const int riqi = column(yuebao, "riqi");
    std::array<int, 4> binColumn{};
    for (int bin = 0; bin < 4; ++bin)
        binColumn[bin] = column(yuebao, core::kBinTotalFields[bin]);

    // Group by date text in order of first appearance.
    std::vector<std::pair<QString, std::array<std::vector<db::Value>, 4>>> groups;
    // Maps a date to its position in groups, not to a pointer, because push_back may move the
    // elements.
    QHash<QString, std::size_t> index;
    for (int r = 0; r < yuebao.rowCount(); ++r) {
        const QString d = yuebao.at(r, riqi).toText();
        auto it = index.find(d);
        if (it == index.end()) {
            // The size before push_back is the position the new group is about to take.
            it = index.insert(d, groups.size());
            groups.push_back({d, {}});
        }
        for (int bin = 0; bin < 4; ++bin)
            groups[*it].second[bin].push_back(yuebao.at(r, binColumn[bin]));
    }
    QHash<QString, db::ZeroMarks> marks;
    if (const auto& database = yuebao.database())
        marks = db::zeroBookings(*database, date.toString(QStringLiteral("yyyy-MM-01")),
                                 date.toString(QStringLiteral("yyyy-MM")) + QStringLiteral("-31"));
    for (const auto& [d, values] : groups) {
        // Counts distinct dates, not rows: 33 rows over 30 dates give 30 lines. Dates past the
        // 31st are dropped silently.
        if (static_cast<int>(report.lines.size()) == kMaxMonthLines)
            break;
        MonthLine line{d, {}, marks.value(d)[int(db::BookedRow::Day)]};
        for (int bin = 0; bin < 4; ++bin)
            line.bins[bin] = fieldSum(values[bin]);
        report.lines.push_back(std::move(line));
    }
    return report;
}

QString dayTitle(const QDate& date) {
    return date.toString(QStringLiteral("yyyy年MM月dd日"));
}
QString monthTitle(const QDate& date) {
    return date.toString(QStringLiteral("yyyy年MM月"));
}

// A new tag makes a new title, and the search for an earlier job goes by title, so callers must
// keep the title between presses.
QString dayJobTitle(const QDate& date, const QString& tag) {
    return QStringLiteral("配煤日报表 %1 (%2)").arg(date.toString(QStringLiteral("yyyy-MM-dd")), tag);
}
QString monthJobTitle(const QDate& date, const QString& tag) {
    return QStringLiteral("配煤月报表 %1 (%2)").arg(date.toString(QStringLiteral("yyyy-MM")), tag);
}

}  // namespace blend::report
