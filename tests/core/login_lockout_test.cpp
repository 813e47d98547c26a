/*
 * Checks the lock that an account gets after kAttempts wrong passwords in a row. The caller passes
 * in each time, so the tests can move the clock freely. Failures add up, a correct password clears
 * them, and secondsLocked gives the wait that is left.
 */
#include "core/login_lockout.h"

#include <gtest/gtest.h>

namespace blend::core {
namespace {

const QDateTime kStart(QDate(2026, 12, 22), QTime(9, 0));

QDateTime at(double seconds) {
    return kStart.addMSecs(static_cast<qint64>(seconds * 1000));
}

TEST(LoginLockout, FiveWrongInARowLockOneAccountForAMinute) {
    LoginLockout lockout;
    for (int i = 1; i < LoginLockout::kAttempts; ++i)
        EXPECT_FALSE(lockout.failed(QStringLiteral("一班"), at(i)));
    EXPECT_TRUE(lockout.failed(QStringLiteral("一班"), at(5)));

    const struct {
        double at;
        int left;
    } cases[] = {{5, 60}, {5.001, 60}, {6, 59}, {64.2, 1}, {64.999, 1}, {65, 0}};
    // The questions go to a copy, so `lockout` enters the next step as the failures left it. Part
    // of a second counts as a whole one: the lock ends at 65, so 64.2 gives 1.
    LoginLockout copy = lockout;
    for (const auto& c : cases)
        EXPECT_EQ(copy.secondsLocked(QStringLiteral("一班"), at(c.at)), c.left) << c.at;
    EXPECT_EQ(lockout.secondsLocked(QStringLiteral("二班"), at(6)), 0) << "other accounts are not locked";

    // Once the minute is over, five more tries.
    for (int i = 1; i < LoginLockout::kAttempts; ++i)
        EXPECT_FALSE(lockout.failed(QStringLiteral("一班"), at(70 + i)));
    EXPECT_EQ(lockout.secondsLocked(QStringLiteral("一班"), at(75)), 0);
}

TEST(LoginLockout, ACorrectPasswordClearsTheCount) {
    LoginLockout lockout;
    for (int i = 1; i < LoginLockout::kAttempts; ++i)
        lockout.failed(QStringLiteral("管理员"), at(i));
    lockout.succeeded(QStringLiteral("管理员"));
    for (int i = 1; i < LoginLockout::kAttempts; ++i)
        EXPECT_FALSE(lockout.failed(QStringLiteral("管理员"), at(10 + i)));
    EXPECT_TRUE(lockout.failed(QStringLiteral("管理员"), at(20)));
}

// Asking changes the state: the question at 0 restarts the minute there, and the answers at 30 and
// 60 depend on it.
TEST(LoginLockout, AClockSetBackRestartsTheMinuteFromNow) {
    LoginLockout lockout;
    for (int i = 0; i < LoginLockout::kAttempts; ++i)
        lockout.failed(QStringLiteral("一班"), at(3600));
    EXPECT_EQ(lockout.secondsLocked(QStringLiteral("一班"), at(0)), 60);
    EXPECT_EQ(lockout.secondsLocked(QStringLiteral("一班"), at(30)), 30);
    EXPECT_EQ(lockout.secondsLocked(QStringLiteral("一班"), at(60)), 0);
}

}  // namespace
}  // namespace blend::core
