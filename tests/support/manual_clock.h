/*
 * Supplies code that asks a core::Clock with a time that stands still until set() changes it, so
 * results are repeatable.
 */
#pragma once

#include "core/clock.h"

namespace blend::test {

// A clock the test sets.
class ManualClock final : public core::Clock {
public:
    explicit ManualClock(QDateTime t = QDateTime(QDate(2004, 9, 17), QTime(9, 5, 7))) : now_(std::move(t)) {}
    QDateTime now() const override { return now_; }
    void set(const QDateTime& t) { now_ = t; }

private:
    QDateTime now_;
};

}  // namespace blend::test
