/*
 * Plays a serial device over a pseudo-terminal and gives tests bounded ways to wait for it. The
 * constructor opens both ends without blocking, so the waiting in writeMaster and readMaster is
 * done by poll with a time limit. The free functions publish a port under a COM name and run Qt's
 * event loop.
 */
#include "support/pty_pair.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace blend::test {

namespace {

// Reads errno, so it must be called straight after the failed call.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

PtyPair::PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        fail("posix_openpt");
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        fail("grantpt/unlockpt");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0)
        fail("ptsname_r");
    slavePath_ = QString::fromLocal8Bit(name);
    if (::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0)
        fail("fcntl O_NONBLOCK");

    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0)
        fail(std::string("open ") + name);
    termios t{};
    if (::tcgetattr(slave_, &t) != 0)
        fail("tcgetattr");
    ::cfmakeraw(&t);
    if (::tcsetattr(slave_, TCSANOW, &t) != 0)
        fail("tcsetattr");
}

PtyPair::~PtyPair() {
    closeMaster();
}

void PtyPair::writeMaster(const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        if (master_ < 0)
            throw std::runtime_error("writeMaster: master is closed");
        const ssize_t n = ::write(master_, bytes.constData() + sent, size_t(bytes.size() - sent));
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            fail("write master");
        // Reached when the line took nothing. The two seconds apply to each wait, so a long write
        // may take longer as long as the reader keeps draining the line.
        pollfd p{master_, POLLOUT, 0};
        if (::poll(&p, 1, 2000) <= 0)
            throw std::runtime_error("writeMaster: the line stayed full");
    }
}

QByteArray PtyPair::readMaster(int timeoutMs, int expectedBytes) {
    QByteArray got;
    if (master_ < 0)
        return got;
    QElapsedTimer clock;
    clock.start();
    // A read takes up to 4096 bytes, so the result can be longer than expectedBytes: asked for 5
    // with 8 waiting, it returns all 8. Asked for 0, it returns at once.
    while (expectedBytes < 0 || got.size() < expectedBytes) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            break;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
    }
    return got;
}

void PtyPair::closeMaster() {
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    // Resetting to -1 makes a second call harmless, such as the destructor's after a test has
    // closed the pair.
    master_ = -1;
    slave_ = -1;
}

termios PtyPair::lineAttributes() const {
    termios t{};
    if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0)
        throw std::runtime_error("lineAttributes: no line");
    return t;
}

void linkComPort(const QString& folder, int portNumber, const QString& target) {
    const QString link = QDir(folder).filePath(QStringLiteral("COM%1").arg(portNumber));
    // The new link is made under a spare name and then renamed over the old one, which replaces it
    // atomically. A leftover spare is unlinked first, since symlink fails on an existing name.
    const QByteArray staged = QFile::encodeName(link + QStringLiteral(".new"));
    ::unlink(staged.constData());
    if (::symlink(QFile::encodeName(target).constData(), staged.constData()) != 0)
        fail("symlink " + staged.toStdString());
    if (::rename(staged.constData(), QFile::encodeName(link).constData()) != 0)
        fail("rename to " + link.toStdString());
}

bool processEventsUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // Asks done() once more at the deadline, so a condition met since the last check still
        // counts.
        if (clock.elapsed() >= timeoutMs)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(1);
    }
    return true;
}

void runEventLoopFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace blend::test
