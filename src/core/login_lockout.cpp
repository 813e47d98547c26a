/*
 * Counts failed logins per account and times the lock. Callers must ask secondsLocked before
 * trying a password, since failed and succeeded do not look at the lock.
 */
#include "core/login_lockout.h"

namespace blend::core {

int LoginLockout::secondsLocked(const QString& account, const QDateTime& now) {
    const auto it = entries_.find(account);
    if (it == entries_.end() || !it->lockedAt.isValid())
        return 0;
    qint64 elapsedMs = it->lockedAt.msecsTo(now);
    if (elapsedMs < 0) {
        it->lockedAt = now;
        elapsedMs = 0;
    }
    const qint64 leftMs = kLockSeconds * 1000LL - elapsedMs;
    if (leftMs <= 0) {
        it->lockedAt = QDateTime();
        return 0;
    }
    // Rounded up because 0 means the account may try: 1 ms left still gives 1.
    return static_cast<int>((leftMs + 999) / 1000);
}

bool LoginLockout::failed(const QString& account, const QDateTime& now) {
    Entry& e = entries_[account];
    if (++e.failures < kAttempts)
        return false;
    e.failures = 0;
    e.lockedAt = now;
    return true;
}

void LoginLockout::succeeded(const QString& account) {
    entries_.remove(account);
}

}  // namespace blend::core
