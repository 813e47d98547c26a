#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <optional>

namespace blend::sim {

// One line of the simulator's control interface, e.g. "empty 2", "limit 3 20", "drift 4 2.5",
// "unplug 1".
struct ControlCommand {
    enum class Kind { Empty, Refill, Limit, Silent, Answer, Drift, Clear, Unplug, Plug, Status };
    Kind kind = Kind::Status;
    int bin = 0;       // 1..4; the line 1 (COM1) or 2 (COM2) for unplug and plug; 0 for status
    double value = 0;  // t/h for limit, percent per minute for drift
};

// The command a line holds, or nothing with *error saying in plain words what is wrong. Words are
// separated by blanks, case does not matter; anything else is refused, nothing is guessed.
std::optional<ControlCommand> parseControlCommand(QStringView line, QString* error);

// The line that would give `command` (for logs and answers).
QString commandText(const ControlCommand& command);

// A fault given on the command line to happen later: "<command> at <local date and time>" or
// "<command> after <seconds>".
struct ScheduledCommand {
    ControlCommand command;
    qint64 delayMs = 0;  // from `now`
};

// The longest a fault can wait (a timer's reach, and far beyond any demo).
inline constexpr qint64 kMaxScheduleMs = 20LL * 24 * 3600 * 1000;

std::optional<ScheduledCommand> parseScheduledCommand(const QString& text, const QDateTime& now, QString* error);

}  // namespace blend::sim
