// The control interface's command lines, good and bad, and faults scheduled on the command line.
#include "control_command.h"

#include <gtest/gtest.h>

using namespace blend::sim;
using Kind = ControlCommand::Kind;

// Each row is read, compared field by field, then written out by commandText and read once more.
// The rows mix letter case, tabs, repeated blanks and CR LF endings, so the reader has to tolerate
// all of these.
TEST(ControlCommand, ReadsEachCommand) {
    struct Case {
        const char* line;
        Kind kind;
        // Carries the number after the command word: a bin for most rows, the line for unplug and
        // plug, and 0 for status, which takes none.
        int bin;
        // Stays 0 for commands that take no value; only the limit and drift rows set it.
        double value;
    } cases[] = {
        {"empty 2", Kind::Empty, 2, 0},        {"refill 2\n", Kind::Refill, 2, 0},
        {"limit 3 20", Kind::Limit, 3, 20},    {"  LIMIT\t3   0.5 \r\n", Kind::Limit, 3, 0.5},
        {"limit 1 0", Kind::Limit, 1, 0},      {"silent 1", Kind::Silent, 1, 0},
        {"answer 4", Kind::Answer, 4, 0},      {"drift 4 2.5", Kind::Drift, 4, 2.5},
        {"drift 4 -.5", Kind::Drift, 4, -0.5}, {"clear 2", Kind::Clear, 2, 0},
        {"unplug 1", Kind::Unplug, 1, 0},      {"plug 2", Kind::Plug, 2, 0},
        {"status", Kind::Status, 0, 0},
    };
    for (const Case& c : cases) {
        QString error;
        const auto got = parseControlCommand(QString::fromLatin1(c.line), &error);
        // Has to be an ASSERT, because the lines below dereference the result.
        ASSERT_TRUE(got) << c.line << ": " << error.toStdString();
        EXPECT_EQ(got->kind, c.kind) << c.line;
        EXPECT_EQ(got->bin, c.bin) << c.line;
        EXPECT_DOUBLE_EQ(got->value, c.value) << c.line;
        // What the command is logged as reads back as the same command.
        const auto again = parseControlCommand(commandText(*got), nullptr);
        ASSERT_TRUE(again) << commandText(*got).toStdString();
        EXPECT_EQ(again->kind, got->kind);
        // A value must survive being written as text: -.5 is read as -0.5, and the logged form has
        // to give -0.5 again.
        EXPECT_DOUBLE_EQ(again->value, got->value);
    }
}

TEST(ControlCommand, RefusesMalformedLinesSayingWhy) {
    struct Case {
        // A QString and not a plain C string, because the rows include a 5000-character word,
        // Chinese text and a leading zero character.
        QString line;
        const char* because;
    } cases[] = {
        {"", "empty line"},
        {"   \n", "empty line"},
        {"explode 2", "unknown command \"explode\""},
        {"empty", "empty wants a bin after it: empty BIN"},
        {"empty 2 3", "empty wants a bin after it: empty BIN"},
        {"empty 0", "bin must be 1 to 4, not \"0\""},
        {"empty 5", "bin must be 1 to 4"},
        {"empty two", "bin must be 1 to 4, not \"two\""},
        {"empty 2.0", "bin must be 1 to 4"},
        {"unplug", "unplug wants a line after it: unplug LINE"},
        {"unplug 3", "line must be 1 (COM1, the meters) or 2 (COM2, the controller), not \"3\""},
        {"plug 0", "line must be 1"},
        {"limit 3", "limit wants a bin and a value after it: limit BIN VALUE"},
        {"limit 3 -1", "limit wants a flow in t/h"},
        {"limit 3 100000", "limit wants a flow in t/h"},
        {"limit 3 inf", "limit wants a flow"},
        {"limit 3 nan", "limit wants a flow"},
        {"limit 3 1e3", "limit wants a flow"},
        {"limit 3 20t/h", "limit wants a flow"},
        {"drift 4 101", "drift wants percent per minute"},
        {"drift 4 -101", "drift wants percent per minute"},
        {"status now", "status takes nothing"},
        {QString(5000, u'x'), "unknown command"},
        {QString::fromUtf8("清空 2"), "unknown command"},
        {QString(QChar(0)) + "empty 2", "unknown command"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(parseControlCommand(c.line, &error)) << c.line.toStdString();
        // Looks for a part of the message, so a row may give just the words that identify its
        // reason.
        EXPECT_TRUE(error.contains(QLatin1String(c.because)))
            << c.line.left(40).toStdString() << ": " << error.toStdString();
        // The unknown word is quoted in the answer, so the 5000-character row fails here unless
        // the quote is cut short.
        EXPECT_LT(error.size(), 200) << "an answer stays one short line";
    }
}

TEST(ControlCommand, SchedulesAtATimeOrAfterSeconds) {
    // The current time is passed in, which makes the delays exact: 15:54:30 less 15:50:00 is 270
    // s, or 270'000 ms.
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-22T15:50:00"), Qt::ISODate);
    struct Good {
        const char* text;
        Kind kind;
        // Milliseconds, while "after" takes seconds and accepts fractions: 0.25 becomes 250.
        qint64 delayMs;
    } good[] = {
        {"empty 2 at 2026-12-22T15:54:30", Kind::Empty, 270'000},
        {"empty 2 at 2026-12-22T15:50:00", Kind::Empty, 0},
        {"limit 3 20 after 90", Kind::Limit, 90'000},
        {"silent 1 after 0.25", Kind::Silent, 250},
        {"drift 4 -2.5 after 0", Kind::Drift, 0},
    };
    for (const Good& g : good) {
        QString error;
        const auto s = parseScheduledCommand(QString::fromLatin1(g.text), now, &error);
        ASSERT_TRUE(s) << g.text << ": " << error.toStdString();
        EXPECT_EQ(s->command.kind, g.kind) << g.text;
        EXPECT_EQ(s->delayMs, g.delayMs) << g.text;
    }
    // A time equal to now is accepted above with delay 0, and one second earlier is refused here.
    // An error in the command itself, such as bin 7, has to come through the scheduling parser
    // too, and status cannot be scheduled at all.
    struct Bad {
        const char* text;
        const char* because;
    } bad[] = {
        {"empty 2", "wants \"<command> at"},
        {"empty 2 at", "wants \"<command> at"},
        {"empty 2 at 15:54", "at wants a date and time"},
        {"empty 2 at 2026-12-22T15:49:59", "already past"},
        {"empty 2 at 2027-06-01T00:00:00", "days away"},
        {"empty 2 after -1", "after wants seconds"},
        {"empty 2 after soon", "after wants seconds"},
        {"empty 7 after 1", "bin must be 1 to 4"},
        {"status after 1", "status is a question"},
    };
    for (const Bad& b : bad) {
        QString error;
        EXPECT_FALSE(parseScheduledCommand(QString::fromLatin1(b.text), now, &error)) << b.text;
        EXPECT_TRUE(error.contains(QLatin1String(b.because))) << b.text << ": " << error.toStdString();
    }
}
