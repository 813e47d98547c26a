#include "support/line_flood.h"

#include <stdexcept>

namespace blend::test {

LineFlood::LineFlood(PtyPair& pty, QByteArray pattern, qint64 limit)
    : thread_([this, &pty, pattern = std::move(pattern), limit] { run(pty, pattern, limit); }) {}

LineFlood::~LineFlood() {
    stop_ = true;
    thread_.join();
}

void LineFlood::run(PtyPair& pty, QByteArray pattern, qint64 limit) {
    QByteArray chunk;
    while (chunk.size() < 1024)
        chunk += pattern;
    try {
        while (!stop_ && written_ < limit) {
            pty.writeMaster(chunk);
            written_ += chunk.size();
        }
    } catch (const std::runtime_error&) {
        // The line stayed full (nobody reads it any more) or went away: the flood is over.
    }
    finished_ = true;
}

}  // namespace blend::test
