/*
 * Turns typed fault commands into checked values and back into text. A line is split into words,
 * the first is looked up in kWords, and the row found decides how many words must follow and how
 * they are checked. The scheduled form cuts a trailing time off the text, hands the rest to the
 * plain parser and turns the time into a delay in milliseconds. Refusals go through fail(), which
 * stores the message and yields an empty optional. Nothing is kept between calls but constants and
 * compiled patterns.
 */
#include "control_command.h"

#include "meter_reply.h"

#include <QRegularExpression>
#include <QStringList>
#include <cmath>

namespace blend::sim {

namespace {

constexpr double kMaxLimit = 99999.9;  // what the meter's flow digits carry, t/h
constexpr double kMaxDrift = 100;      // percent per minute, either way

const QString kCommands = QStringLiteral("empty, refill, limit, silent, answer, drift, clear, unplug, plug, status");

struct Word {
    const char* name;
    ControlCommand::Kind kind;
    const char* valueHelp;  // nullptr: the command takes a bin only
};

// Status has no row: parsing and printing both deal with it before they search here. A valueHelp
// does double duty: its presence makes the value compulsory, and its wording completes the
// refusal, as in "limit wants a flow in t/h ...".
constexpr Word kWords[] = {
    {"empty", ControlCommand::Kind::Empty, nullptr},
    {"refill", ControlCommand::Kind::Refill, nullptr},
    {"limit", ControlCommand::Kind::Limit, "a flow in t/h from 0 to 99999.9, e.g. \"limit 3 20\""},
    {"silent", ControlCommand::Kind::Silent, nullptr},
    {"answer", ControlCommand::Kind::Answer, nullptr},
    {"drift", ControlCommand::Kind::Drift, "percent per minute from -100 to 100, e.g. \"drift 4 2.5\""},
    {"clear", ControlCommand::Kind::Clear, nullptr},
    {"unplug", ControlCommand::Kind::Unplug, nullptr},
    {"plug", ControlCommand::Kind::Plug, nullptr},
};

bool takesLine(ControlCommand::Kind kind) {
    return kind == ControlCommand::Kind::Unplug || kind == ControlCommand::Kind::Plug;
}

// A plain decimal number: toDouble() alone would also take "inf", "nan" and "1e3".
std::optional<double> decimal(const QString& word) {
    static const QRegularExpression plain(QStringLiteral("^[+-]?([0-9]+([.][0-9]*)?|[.][0-9]+)$"));
    // The size is tested first, so an overlong word never reaches the pattern. "5.", ".5" and
    // "-2.5" pass; a lone "-" or "." does not.
    if (word.size() > 20 || !plain.match(word).hasMatch())
        return std::nullopt;
    return word.toDouble();
}

// Sets *error and gives an empty optional of any kind.
std::nullopt_t fail(QString* error, const QString& message) {
    if (error)
        *error = message;
    return std::nullopt;
}

}  // namespace

std::optional<ControlCommand> parseControlCommand(QStringView line, QString* error) {
    // simplified() trims the ends and folds tabs and runs of blanks into one, so "  Limit 3   20"
    // becomes "limit", "3", "20".
    const QStringList words = line.toString().simplified().toLower().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return fail(error, QStringLiteral("empty line; commands: %1").arg(kCommands));
    const QString& name = words[0];
    if (name == u"status") {
        if (words.size() > 1)
            return fail(error, QStringLiteral("status takes nothing after it"));
        return ControlCommand{};
    }
    const Word* word = nullptr;
    for (const Word& w : kWords)
        if (name == QLatin1String(w.name))
            word = &w;
    if (!word)
        return fail(error, QStringLiteral("unknown command \"%1\"; commands: %2").arg(name.left(40), kCommands));

    // The count includes the command itself: three words for "limit 3 20", two for "empty 2". The
    // check on it is what makes words[1] and words[2] exist further down.
    const qsizetype want = word->valueHelp ? 3 : 2;
    const QString usage = word->valueHelp         ? QStringLiteral("%1 BIN VALUE").arg(name)
                          : takesLine(word->kind) ? QStringLiteral("%1 LINE").arg(name)
                                                  : QStringLiteral("%1 BIN").arg(name);
    if (words.size() != want)
        return fail(error, QStringLiteral("%1 wants %2 after it: %3")
                               .arg(name,
                                    word->valueHelp         ? QStringLiteral("a bin and a value")
                                    : takesLine(word->kind) ? QStringLiteral("a line")
                                                            : QStringLiteral("a bin"),
                                    usage));
    bool ok = false;
    const int bin = words[1].toInt(&ok);
    // unplug and plug leave here with the line number in bin, ahead of the bin check: "unplug 3"
    // is refused while "empty 3" goes on.
    if (takesLine(word->kind)) {
        if (!ok || bin < 1 || bin > 2)
            return fail(error,
                        QStringLiteral("line must be 1 (COM1, the meters) or 2 (COM2, the controller), not \"%1\"")
                            .arg(words[1].left(40)));
        return ControlCommand{word->kind, bin, 0};
    }
    if (!ok || bin < 1 || bin > kBins)
        return fail(error, QStringLiteral("bin must be 1 to 4, not \"%1\"").arg(words[1].left(40)));

    ControlCommand c{word->kind, bin, 0};
    if (word->valueHelp) {
        const auto v = decimal(words[2]);
        // An unreadable number and one out of range are refused alike. Only limit has a range of
        // its own; another command given a valueHelp would be held to drift's.
        const bool inRange =
            v && (c.kind == ControlCommand::Kind::Limit ? *v >= 0 && *v <= kMaxLimit : std::abs(*v) <= kMaxDrift);
        if (!inRange)
            return fail(
                error,
                QStringLiteral("%1 wants %2, not \"%3\"").arg(name, QLatin1String(word->valueHelp), words[2].left(40)));
        c.value = *v;
    }
    return c;
}

QString commandText(const ControlCommand& c) {
    if (c.kind == ControlCommand::Kind::Status)
        return QStringLiteral("status");
    for (const Word& w : kWords) {
        if (w.kind != c.kind)
            continue;
        QString text = QStringLiteral("%1 %2").arg(QLatin1String(w.name)).arg(c.bin);
        if (w.valueHelp)
            text += QStringLiteral(" %1").arg(c.value);
        return text;
    }
    // Reached only by a kind without a row in kWords.
    return {};
}

std::optional<ScheduledCommand> parseScheduledCommand(const QString& text, const QDateTime& now, QString* error) {
    // The first group is greedy, so the last "at" or "after" splits the text: "limit 3 20 after
    // 90" gives "limit 3 20", "after" and "90". These two words must be in lower case, unlike the
    // command.
    static const QRegularExpression when(QStringLiteral("^(.*)\\s+(at|after)\\s+(\\S+)\\s*$"));
    const auto m = when.match(text);
    if (!m.hasMatch())
        return fail(error, QStringLiteral("\"%1\" wants \"<command> at <YYYY-MM-DDTHH:MM:SS>\" or "
                                          "\"<command> after <seconds>\"")
                               .arg(text.left(80)));
    QString why;
    const auto command = parseControlCommand(m.captured(1), &why);
    if (!command)
        return fail(error, why);
    if (command->kind == ControlCommand::Kind::Status)
        return fail(error, QStringLiteral("status is a question, not a fault to schedule"));

    qint64 delayMs = 0;
    const QString& arg = m.captured(3);
    if (m.captured(2) == u"after") {
        const auto s = decimal(arg);
        // decimal() lets a sign through, so negative seconds are refused here. The limit is tested
        // before rounding to whole milliseconds; "after 1.5" gives 1500.
        if (!s || *s < 0 || *s * 1000 > kMaxScheduleMs)
            return fail(error, QStringLiteral("after wants seconds from 0 to %1, not \"%2\"")
                                   .arg(kMaxScheduleMs / 1000)
                                   .arg(arg.left(40)));
        delayMs = std::llround(*s * 1000);
    } else {
        const QDateTime at = QDateTime::fromString(arg, Qt::ISODate);
        if (!at.isValid())
            return fail(
                error,
                QStringLiteral("at wants a date and time like 2026-12-22T15:54:30, not \"%1\"").arg(arg.left(40)));
        // A time written without an offset counts as local, and msecsTo() compares instants
        // whatever the zones. A time equal to now gives 0 and is accepted.
        delayMs = now.msecsTo(at);
        if (delayMs < 0)
            return fail(error, QStringLiteral("%1 is already past").arg(arg));
        if (delayMs > kMaxScheduleMs)
            return fail(error, QStringLiteral("%1 is more than %2 days away").arg(arg).arg(kMaxScheduleMs / 86400000));
    }
    return ScheduledCommand{*command, delayMs};
}

}  // namespace blend::sim
