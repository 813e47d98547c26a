// Arbitrary bytes as one line on the plant simulator's control socket, and as a --fault value.
//
// Checked: a line is either refused with a short one-line reason, or read as a command for a bin 1..4
// (status for none) with a finite value in the command's range, whose logged text reads back as
// the same command; a scheduled fault never waits less than 0 or more than the longest allowed.

#include "control_command.h"

#include <QDateTime>
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using blend::sim::ControlCommand;

[[noreturn]] void fail(const char* what, const QString& context) {
    std::fprintf(stderr, "invariant broken: %s [%s]\n", what, context.toUtf8().constData());
    std::abort();
}

void checkCommand(const ControlCommand& c, const QString& line) {
    using Kind = ControlCommand::Kind;
    if (c.kind == Kind::Status ? c.bin != 0 : c.bin < 1 || c.bin > 4)
        fail("bin out of range", line);
    if (!std::isfinite(c.value))
        fail("value not finite", line);
    if (c.kind == Kind::Limit && (c.value < 0 || c.value > 99999.9))
        fail("limit out of range", line);
    if (c.kind == Kind::Drift && std::abs(c.value) > 100)
        fail("drift out of range", line);
    if (c.kind != Kind::Limit && c.kind != Kind::Drift && c.value != 0)
        fail("value on a command that takes none", line);
    const auto again = blend::sim::parseControlCommand(blend::sim::commandText(c), nullptr);
    if (!again || again->kind != c.kind || again->bin != c.bin || std::abs(again->value - c.value) > 1e-6)
        fail("logged text reads back differently", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    if (const auto c = blend::sim::parseControlCommand(line, &error)) {
        checkCommand(*c, line);
    } else if (error.isEmpty() || error.size() > 300 || error.contains(u'\n')) {
        fail("refusal is not one short line", line);
    }

    static const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-22T15:50:00"), Qt::ISODate);
    error.clear();
    if (const auto s = blend::sim::parseScheduledCommand(line, now, &error)) {
        checkCommand(s->command, line);
        if (s->delayMs < 0 || s->delayMs > blend::sim::kMaxScheduleMs)
            fail("delay out of range", line);
    } else if (error.isEmpty()) {
        fail("refused without a reason", line);
    }
    return 0;
}
