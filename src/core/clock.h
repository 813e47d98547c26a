#pragma once

#include <QDateTime>
#include <ctime>

namespace blend::core {

// Where the station reads the date and time; tests set it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // A count of milliseconds that only runs forward, whatever is done to the wall clock: the watch
    // that sees the wall clock jump compares the two. A clock without one of its own follows its wall
    // time, and so never sees itself jump.
    virtual qint64 steadyMs() const { return now().toMSecsSinceEpoch(); }
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    // CLOCK_BOOTTIME rather than CLOCK_MONOTONIC: it runs on while the PC sleeps, so a resume is not
    // taken for a jump of the clock.
    qint64 steadyMs() const override {
        timespec t{};
        clock_gettime(CLOCK_BOOTTIME, &t);
        return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
    }
};

}  // namespace blend::core
