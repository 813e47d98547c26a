/*
 * Holds a SQLite lock from a second process, steered through a pipe and a marker file. The
 * constructor forks python3 and polls until the script has created the marker, which it does only
 * after taking the lock. The script then blocks on its standard input, so closing the pipe's write
 * end lets it roll back and exit.
 */
#include "support/lock_holder.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <csignal>
#include <stdexcept>

namespace blend::test {

namespace {

// A plain BEGIN takes no lock until the first read, hence the SELECT in the shared case. With
// timeout=0 a database that is already locked makes the script fail at once instead of waiting,
// and the constructor reports its output.
const char* const kScript = R"(
import sqlite3, sys
path, lock, ready = sys.argv[1:4]
con = sqlite3.connect(path, isolation_level=None, timeout=0)
if lock == 'exclusive':
    con.execute('BEGIN EXCLUSIVE')
else:
    con.execute('BEGIN')
    con.execute('SELECT count(*) FROM sqlite_master').fetchall()
open(ready, 'w').write('held\n')
sys.stdin.read()
con.execute('ROLLBACK')
)";

}  // namespace

LockHolder::LockHolder(const QString& dbPath, Lock lock) {
    if (!dir_.isValid())
        throw std::runtime_error("LockHolder: no temporary folder");
    const QByteArray ready = QFile::encodeName(dir_.filePath(QStringLiteral("ready")));
    const QByteArray out = QFile::encodeName(dir_.filePath(QStringLiteral("holder.log")));
    const QByteArray path = QFile::encodeName(dbPath);
    const char* lockName = lock == Lock::Exclusive ? "exclusive" : "shared";
    int pipeFds[2];
    // Close-on-exec keeps the write end out of python3; with a copy of its own there it would
    // never see the end of its input. dup2() clears the flag on the standard input copy.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("LockHolder: pipe");
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("LockHolder: fork");
    // Parent and child both call setpgid(), so the group exists whichever of them runs first, and
    // end() can signal it.
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::dup2(pipeFds[0], STDIN_FILENO);
        const int log = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        ::execlp("python3", "python3", "-c", kScript, path.constData(), lockName, ready.constData(), nullptr);
        ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    ::close(pipeFds[0]);
    input_ = pipeFds[1];
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(QFile::decodeName(ready))) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_ || waited.elapsed() > 20000) {
            pid_ = -1;
            QFile log(QFile::decodeName(out));
            log.open(QIODevice::ReadOnly);
            end();
            throw std::runtime_error("LockHolder: the lock was not had: " + log.readAll().toStdString());
        }
        QThread::msleep(5);
    }
}

LockHolder::~LockHolder() {
    end();
}

// Returns only after the process has exited, so the lock is gone by then. Both members are reset,
// which makes a second call, or the destructor's end(), do nothing.
void LockHolder::release() {
    if (input_ >= 0)
        ::close(input_);
    input_ = -1;
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

void LockHolder::end() {
    if (input_ >= 0)
        ::close(input_);
    input_ = -1;
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

}  // namespace blend::test
