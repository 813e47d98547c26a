#pragma once

#include "support/pty_pair.h"

#include <QByteArray>
#include <atomic>
#include <thread>

namespace blend::test {

// A field device that floods its line: a thread writes a pattern to the master side of a pty as fast
// as the line takes it, until asked to stop or `limit` bytes are out (so a station that never lets
// go of the line still ends the test). The pty must outlive the flood.
class LineFlood {
public:
    LineFlood(PtyPair& pty, QByteArray pattern, qint64 limit = qint64(64) << 20);
    ~LineFlood();  // stops and joins
    LineFlood(const LineFlood&) = delete;
    LineFlood& operator=(const LineFlood&) = delete;

    void requestStop() { stop_ = true; }
    bool finished() const { return finished_; }
    qint64 written() const { return written_; }

private:
    void run(PtyPair& pty, QByteArray pattern, qint64 limit);

    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<qint64> written_{0};
    std::thread thread_;
};

}  // namespace blend::test
