#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

namespace blend::core {

// Wrong passwords in a row, per account: the fifth locks that account's login for a minute, so
// that a password cannot be tried out at the desk. A correct password clears the count; so does
// the lock, which gives five more tries once it has run out.
class LoginLockout {
public:
    static constexpr int kAttempts = 5;
    static constexpr int kLockSeconds = 60;

    // Whole seconds (rounded up) the account's login is still refused at now; 0 when it may try.
    // A clock set back while the account is locked starts the minute again from now, rather than
    // leaving the account locked until the clock catches up.
    int secondsLocked(const QString& account, const QDateTime& now);
    // A wrong password at now; true when it was the one that locked the account.
    bool failed(const QString& account, const QDateTime& now);
    void succeeded(const QString& account);

private:
    struct Entry {
        int failures = 0;
        QDateTime lockedAt;  // invalid while not locked
    };
    QHash<QString, Entry> entries_;
};

}  // namespace blend::core
