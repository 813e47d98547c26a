/*
 * Detects when the wall clock was set and works out what that means for shift handovers. The wall
 * time expected from the steady count is compared with the time shown, and a difference beyond the
 * limit becomes a jump. The jump's two times can then be run against the daily handover windows,
 * and its step put into words. The functions share no state.
 */
#include "core/clock_rules.h"

#include <QStringList>
#include <algorithm>
#include <cstdlib>

namespace blend::core {

std::optional<ClockJump> clockJump(const ClockSample& before, const ClockSample& after, qint64 limitMs) {
    const ClockJump jump{before.wall.addMSecs(after.steadyMs - before.steadyMs), after.wall};
    // A step of exactly limitMs is still drift: at the default, 60000 ms gives nothing and 60001
    // ms a jump either way.
    if (std::llabs(jump.stepMs()) <= limitMs)
        return std::nullopt;
    return jump;
}

QString clockStepText(qint64 stepMs) {
    // Part seconds are cut off, so -3725900 ms counts as 3725 s and reads "向后 1 小时 2 分 5 秒".
    const qint64 seconds = std::llabs(stepMs) / 1000;
    const qint64 days = seconds / 86400, hours = seconds / 3600 % 24, minutes = seconds / 60 % 60, rest = seconds % 60;
    QStringList parts;
    if (days)
        parts << QStringLiteral("%1 天").arg(days);
    if (hours)
        parts << QStringLiteral("%1 小时").arg(hours);
    if (minutes)
        parts << (rest ? QStringLiteral("%1 分").arg(minutes) : QStringLiteral("%1 分钟").arg(minutes));
    // A step under one second still gets "0 秒", so the direction never stands alone.
    if (rest || parts.isEmpty())
        parts << QStringLiteral("%1 秒").arg(rest);
    return (stepMs < 0 ? QStringLiteral("向后 ") : QStringLiteral("向前 ")) + parts.join(u' ');
}

std::vector<HandoverCrossing> handoverCrossings(const QDateTime& from, const QDateTime& to) {
    struct Window {
        ShiftCode shift;
        QTime opens, closes;
    };
    // As handoverWindowAt has them: the last closes a minute before midnight.
    static const Window windows[] = {{ShiftCode::First, QTime(7, 55), QTime(8, 0)},
                                     {ShiftCode::Second, QTime(15, 55), QTime(16, 0)},
                                     {ShiftCode::Third, QTime(23, 55), QTime(23, 59)}};
    const bool forward = from < to;
    // The windows are the plant's local times, whatever zone the times are given in.
    const QDate first = std::min(from, to).toLocalTime().date(), last = std::max(from, to).toLocalTime().date();
    std::vector<QDate> days;
    for (QDate d = first; d <= last; d = d.addDays(1)) {
        // Far from both ends only whole windows lie, each like the one before.
        if (first.daysTo(d) > kCrossingDays && d.daysTo(last) > kCrossingDays) {
            // The loop's addDays then lands on last - 2. With first on day 1 and last on day 100,
            // days 1 to 3 and 98 to 100 are looked at.
            d = last.addDays(-kCrossingDays - 1);
            continue;
        }
        days.push_back(d);
    }
    std::vector<HandoverCrossing> out;
    for (const QDate& day : days) {
        for (const Window& w : windows) {
            const QDateTime opens(day, w.opens), closes(day, w.closes);
            // Windows are half open: a jump landing exactly on opens is inside, one landing
            // exactly on closes is past it and counts as Skipped when it came from before opens.
            const bool fromIn = opens <= from && from < closes, toIn = opens <= to && to < closes;
            std::optional<WindowCrossing> how;
            if (fromIn && toIn)
                continue;
            if (toIn)
                how = WindowCrossing::Entered;
            else if (fromIn)
                how = WindowCrossing::Left;
            else if (forward && from < opens && to >= closes)
                how = WindowCrossing::Skipped;
            else if (!forward && to < opens && from >= closes)
                how = WindowCrossing::Again;
            if (how)
                out.push_back({w.shift, opens, closes, *how});
        }
    }
    return out;
}

bool isUtcZone(const QTimeZone& zone, const QDateTime& at) {
    static const QStringList aliases = {
        QStringLiteral("UTC"),     QStringLiteral("Etc/UTC"),       QStringLiteral("UCT"),
        QStringLiteral("Etc/UCT"), QStringLiteral("Universal"),     QStringLiteral("Etc/Universal"),
        QStringLiteral("Zulu"),    QStringLiteral("Etc/Zulu"),      QStringLiteral("GMT"),
        QStringLiteral("Etc/GMT"), QStringLiteral("Etc/Greenwich"), QStringLiteral("UTC+00:00")};
    // Offset 0 alone is not enough, since a zone such as Europe/London has it in winter.
    return zone.isValid() && zone.offsetFromUtc(at) == 0 && aliases.contains(QString::fromUtf8(zone.id()));
}

}  // namespace blend::core
