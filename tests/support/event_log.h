/*
 * Turns the signals of a StationEvents into lines of text, so a test can compare what was
 * announced, and in which order, with plain strings. The constructor makes the connections, and
 * each handler formats its arguments and appends through add(). Job texts of printed reports go to
 * a list of their own, since the line gives only the kind and date.
 */
#pragma once

#include "events/station_events.h"

#include <QStringList>

namespace blend::test {

// Everything announced on a StationEvents, one line per signal in the order emitted, e.g.
// "shiftBooked 2026-12-22 2: 100 200 300 400" or "loggedIn 管理员 administrator".
class EventLog {
public:
    // The handlers capture this. The QObject member makes the log impossible to copy or move, so
    // that pointer holds as long as the connections do.
    explicit EventLog(events::StationEvents& events) {
        using E = events::StationEvents;
        QObject::connect(&events, &E::shiftBooked, &context_, [this](const events::Booking& b) {
            QString line = QStringLiteral("shiftBooked ") + b.riqi;
            // Each shift follows as number, colon and four figures: shift 2 with 100, 200, 300 and
            // 400 adds " 2:100 200 300 400". The day's figures come last, and only when the
            // booking has them.
            for (const auto& s : b.shifts)
                line += QStringLiteral(" %1:%2").arg(static_cast<int>(s.shift)).arg(figures(s.production));
            if (b.day)
                line += QStringLiteral(" day:") + figures(*b.day);
            add(line);
        });
        QObject::connect(&events, &E::totalsReset, &context_, [this] { add(QStringLiteral("totalsReset")); });
        QObject::connect(&events, &E::presentTotalsStored, &context_, [this](const std::array<QString, 4>& t) {
            add(QStringLiteral("presentTotalsStored ") + QStringList(t.begin(), t.end()).join(u' '));
        });
        // fromLatin1() makes one character of each byte, so different bytes stay different in the
        // line.
        QObject::connect(&events, &E::lineStarted, &context_,
                         [this](const QByteArray& f) { add(QStringLiteral("lineStarted ") + QString::fromLatin1(f)); });
        QObject::connect(&events, &E::parametersWritten, &context_, [this](const QByteArray& f) {
            add(QStringLiteral("parametersWritten ") + QString::fromLatin1(f));
        });
        QObject::connect(&events, &E::lineStopped, &context_,
                         [this](const QByteArray& f) { add(QStringLiteral("lineStopped ") + QString::fromLatin1(f)); });
        // Both texts go in through one arg() call, so an account name that itself contains %2 is
        // left as it is.
        QObject::connect(&events, &E::loggedIn, &context_, [this](const QString& account, bool administrator) {
            add(QStringLiteral("loggedIn %1 %2").arg(account, administrator ? "administrator" : "shift"));
        });
        QObject::connect(&events, &E::loggedOut, &context_, [this] { add(QStringLiteral("loggedOut")); });
        QObject::connect(&events, &E::passwordChanged, &context_,
                         [this](const QString& account) { add(QStringLiteral("passwordChanged ") + account); });
        QObject::connect(
            &events, &E::reportPrinted, &context_,
            [this](events::ReportKind kind, const QDate& date, const QString& job) {
                add(QStringLiteral("reportPrinted %1 %2")
                        .arg(kind == events::ReportKind::Day ? "day" : "month", date.toString(Qt::ISODate)));
                // Kept in step with the lines: the first job belongs to the first reportPrinted
                // line, and clear() empties both lists.
                jobs_ << job;
            });
        QObject::connect(&events, &E::meterRead, &context_, [this](const core::MeterReading& r) {
            add(QStringLiteral("meterRead %1 %2 %3").arg(r.bin).arg(r.flowText, r.totalText));
        });
        QObject::connect(&events, &E::meterStaleChanged, &context_, [this](int bin, bool stale) {
            add(QStringLiteral("meterStaleChanged %1 %2").arg(bin).arg(stale ? "stale" : "fresh"));
        });
    }

    const QStringList& lines() const { return lines_; }
    // The lines of one signal only.
    QStringList of(const QString& signal) const {
        QStringList found;
        // The equality finds signals logged without arguments, such as totalsReset. The added
        // space keeps "meter" from matching a meterRead line.
        for (const QString& line : lines_)
            if (line == signal || line.startsWith(signal + u' '))
                found << line;
        return found;
    }
    // The job text of each reportPrinted.
    const QStringList& jobs() const { return jobs_; }
    void clear() {
        lines_.clear();
        jobs_.clear();
    }

private:
    static QString figures(const std::array<double, 4>& values) {
        QStringList parts;
        // number() gives up to six significant digits: 100.0 becomes 100 and 12.5 stays 12.5, but
        // 1234567 becomes 1.23457e+06.
        for (double v : values)
            parts << QString::number(v);
        return parts.join(u' ');
    }
    void add(const QString& line) { lines_ << line; }

    QObject context_;  // ends the connections with the log
    QStringList lines_;
    QStringList jobs_;
};

}  // namespace blend::test
