#pragma once

#include "core/shift.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <optional>
#include <vector>

namespace blend::core {

// A wall clock that moves this much more (or less) than the steady count between two looks has been
// set, by hand or by a time service stepping it; less is the drift a time service slews away.
inline constexpr qint64 kClockJumpMs = 60'000;

// One look at both clocks.
struct ClockSample {
    QDateTime wall;
    qint64 steadyMs = 0;
};

// A jump: the time the wall clock would have shown without it, and the time it shows.
struct ClockJump {
    QDateTime from;
    QDateTime to;
    qint64 stepMs() const { return from.msecsTo(to); }
};

// The jump between two looks, if the wall clock moved more than limitMs away from the steady count.
std::optional<ClockJump> clockJump(const ClockSample& before, const ClockSample& after, qint64 limitMs = kClockJumpMs);

// A step in words: "向前 20 分钟", "向后 1 小时 2 分 5 秒".
QString clockStepText(qint64 stepMs);

// How a jump from one time to another meets a handover window (07:55-08:00, 15:55-16:00, 23:55-23:59).
enum class WindowCrossing {
    Skipped,  // forward over the whole window: it never opened
    Entered,  // into the window from outside it
    Left,     // out of the window before it closed (or, going back, before it had run its course)
    Again,    // back over the whole window: it comes round once more
};

struct HandoverCrossing {
    ShiftCode shift = ShiftCode::First;
    QDateTime opens;  // the window met, by its opening
    QDateTime closes;
    WindowCrossing how = WindowCrossing::Skipped;
};

// Every window the jump meets, earliest first. A jump of years (a clock reset, then set right) is
// looked at only within kCrossingDays of its start and its end.
inline constexpr int kCrossingDays = 2;
std::vector<HandoverCrossing> handoverCrossings(const QDateTime& from, const QDateTime& to);

// The zone is UTC (offset 0 and named UTC or one of its aliases), which no plant PC in China has.
bool isUtcZone(const QTimeZone& zone, const QDateTime& at);

}  // namespace blend::core
