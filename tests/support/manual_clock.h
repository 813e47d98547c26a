#pragma once

#include "core/clock.h"

namespace blend::test {

// A clock the test sets. set() moves the time as if it had passed; jumpTo() moves only the wall
// clock, as someone setting the PC's time would.
class ManualClock final : public core::Clock {
public:
    explicit ManualClock(QDateTime t = QDateTime(QDate(2004, 9, 17), QTime(9, 5, 7))) : now_(std::move(t)) {}
    QDateTime now() const override { return now_; }
    qint64 steadyMs() const override { return now_.toMSecsSinceEpoch() - jumpedMs_; }
    void set(const QDateTime& t) { now_ = t; }
    void jumpTo(const QDateTime& t) {
        jumpedMs_ += now_.msecsTo(t);
        now_ = t;
    }

private:
    QDateTime now_;
    qint64 jumpedMs_ = 0;
};

}  // namespace blend::test
