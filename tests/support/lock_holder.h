#pragma once

#include <sys/types.h>
#include <QString>
#include <QTemporaryDir>

namespace blend::test {

// Another program holding a database file's lock (DB1.mdb's or the station's own): a python3 process with its own
// sqlite3 connection, in its own process group, its output in files of its own. The constructor returns once the lock
// is held; release() ends the transaction and the process; the destructor kills what is left.
class LockHolder {
public:
    enum class Lock {
        Exclusive,  // BEGIN EXCLUSIVE: no one else reads or writes
        Shared,     // an open read transaction: others read, no one commits
    };
    LockHolder(const QString& dbPath, Lock lock);  // throws std::runtime_error when no lock is had
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    void release();

private:
    void end();

    QTemporaryDir dir_;
    pid_t pid_ = -1;
    int input_ = -1;  // the holder's standard input; closing it releases the lock
};

}  // namespace blend::test
