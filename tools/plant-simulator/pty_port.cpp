/*
 * Creates a pseudo-terminal pair, publishes its slave under a symbolic link and moves bytes over
 * the master through the Qt event loop. open() sets up both ends and the link before it attaches
 * the read notifier; incoming bytes then leave through received(). write() only queues: flushDue()
 * sends what the configured pace allows and rearms a one-shot timer while anything remains.
 * close() undoes all of this, and open(), its failure path, unplug() and the destructor rely on
 * it, so it has to cope with a port that is only partly open.
 */
#include "pty_port.h"

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace blend::sim {

namespace {

// Output the station does not read is dropped beyond this, so a stalled port cannot grow memory.
constexpr qsizetype kMaxPending = 64 * 1024;

// Reads errno when called, so it must run before any other call that could change errno.
QString systemError(const QString& what) {
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

// Rates not listed fall back to 9600. This sets only the terminal attribute; the pace of output
// comes from setPacing().
speed_t speedFor(int baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 19200:
            return B19200;
        default:
            return B9600;
    }
}

}  // namespace

PtyPort::PtyPort(QObject* parent) : QObject(parent), writeTimer_(new QTimer(this)) {
    writeTimer_->setSingleShot(true);
    writeTimer_->setTimerType(Qt::PreciseTimer);
    connect(writeTimer_, &QTimer::timeout, this, &PtyPort::flushDue);
    clock_.start();
}

PtyPort::~PtyPort() {
    close();
}

bool PtyPort::open(const QString& linkPath, int baud, QString* error) {
    close();
    baud_ = baud;
    // The reason is already built as the argument when close() runs, so the cleanup's own system
    // calls cannot alter the reported errno.
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        close();
        return false;
    };
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0)
        return fail(systemError(QStringLiteral("posix_openpt")));
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        return fail(systemError(QStringLiteral("grantpt/unlockpt")));
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0)
        return fail(systemError(QStringLiteral("ptsname")));
    slavePath_ = QString::fromLocal8Bit(name);

    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0)
        return fail(systemError(slavePath_));
    // Raw from the start: with the default echo the station's absence would bounce every reply
    // back into the simulator as if the station had sent it.
    termios tio{};
    if (::tcgetattr(slave_, &tio) != 0)
        return fail(systemError(QStringLiteral("tcgetattr")));
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&tio, speedFor(baud));
    ::cfsetospeed(&tio, speedFor(baud));
    if (::tcsetattr(slave_, TCSANOW, &tio) != 0)
        return fail(systemError(QStringLiteral("tcsetattr")));

    // Point the link at the slave atomically: a station looking the port up never finds it missing.
    QFileInfo existing(linkPath);
    // exists() follows links and is false for a dangling one, so a link left pointing at a
    // vanished device passes and gets replaced.
    if ((existing.exists() || existing.isSymLink()) && !existing.isSymLink())
        return fail(QStringLiteral("%1 exists and is not a link; not replacing it").arg(linkPath));
    const QByteArray target = QFile::encodeName(slavePath_);
    const QByteArray link = QFile::encodeName(linkPath);
    // The temporary name sits in the same folder because rename() is atomic only within one file
    // system; the process id keeps concurrent runs apart.
    const QByteArray tmp = link + ".tmp-" + QByteArray::number(::getpid());
    ::unlink(tmp.constData());
    if (::symlink(target.constData(), tmp.constData()) != 0)
        return fail(systemError(QString::fromLocal8Bit(tmp)));
    if (::rename(tmp.constData(), link.constData()) != 0) {
        // Taken before unlink(), which may overwrite errno.
        const QString why = systemError(linkPath);
        ::unlink(tmp.constData());
        return fail(why);
    }
    // Recorded only once the link is in place, so close() after an earlier failure does not touch
    // a link at that path.
    linkPath_ = linkPath;

    readNotifier_ = new QSocketNotifier(master_, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, &PtyPort::onReadable);
    return true;
}

void PtyPort::unplug() {
    if (master_ < 0)
        return;
    const QString link = linkPath_;
    const QString slave = slavePath_;
    linkPath_.clear();  // kept in place by close()
    close();
    // Set after close(), which would otherwise remove the link and clear both fields.
    unpluggedLink_ = link;
    unpluggedSlave_ = slave;
}

bool PtyPort::plug(QString* error) {
    if (unpluggedLink_.isEmpty())
        return true;
    const QString link = unpluggedLink_;
    // Forgotten before open(), whose initial close() would remove the link; this way rename()
    // replaces it without a gap.
    unpluggedLink_.clear();
    unpluggedSlave_.clear();
    return open(link, baud_, error);
}

void PtyPort::close() {
    if (!unpluggedLink_.isEmpty()) {
        // The link left by unplug(), if nobody has taken the name over since.
        const QByteArray link = QFile::encodeName(unpluggedLink_);
        char target[256];
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        // readlink() adds no terminator, so the length comes from n.
        if (n > 0 && QByteArray(target, n) == QFile::encodeName(unpluggedSlave_))
            ::unlink(link.constData());
        unpluggedLink_.clear();
        unpluggedSlave_.clear();
    }
    if (readNotifier_) {
        readNotifier_->setEnabled(false);
        delete readNotifier_;
        readNotifier_ = nullptr;
    }
    writeTimer_->stop();
    pending_.clear();
    if (!linkPath_.isEmpty()) {
        // Only our own link: a later run may already have taken the name over.
        const QByteArray link = QFile::encodeName(linkPath_);
        char target[256];
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n > 0 && QByteArray(target, n) == QFile::encodeName(slavePath_))
            ::unlink(link.constData());
        linkPath_.clear();
    }
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
    slave_ = master_ = -1;
    slavePath_.clear();
}

void PtyPort::setPacing(int baud, int bitsPerChar) {
    // Time per character in nanoseconds: 11 bits at 4800 Bd give 11'000'000'000 / 4800 =
    // 2'291'666. The product is formed in 64 bits because it exceeds an int. Zero turns pacing
    // off.
    charNs_ = baud > 0 ? qint64(bitsPerChar) * 1'000'000'000 / baud : 0;
}

void PtyPort::write(const QByteArray& bytes) {
    if (master_ < 0 || bytes.isEmpty())
        return;
    // After an idle spell the schedule restarts at the present, so unused time does not become a
    // burst. If the last character still occupies the line, its later end time is kept.
    if (pending_.isEmpty())
        nextCharAtNs_ = std::max(nextCharAtNs_, clock_.nsecsElapsed());
    pending_.append(bytes);
    if (pending_.size() > kMaxPending) {
        std::fprintf(stderr, "plant-simulator: %s not read, dropping output\n", qPrintable(linkPath_));
        // Keeps the oldest bytes and drops the newest, so what does go out stays in order.
        pending_.truncate(kMaxPending);
    }
    flushDue();
}

void PtyPort::flushDue() {
    if (master_ < 0 || pending_.isEmpty())
        return;
    const qint64 now = clock_.nsecsElapsed();
    qsizetype due = pending_.size();
    if (charNs_ > 0) {
        // Characters whose time on the wire has begun; the line never runs ahead of its baud rate.
        due = 0;
        qint64 at = nextCharAtNs_;
        // With 2'291'666 ns per character, a schedule at 0 and now at 5'000'000, characters
        // starting at 0, 2'291'666 and 4'583'332 are due, so three go out and the next is set for
        // 6'874'998.
        while (due < pending_.size() && at <= now) {
            ++due;
            at += charNs_;
        }
    }
    bool blocked = false;
    if (due > 0) {
        const ssize_t n = ::write(master_, pending_.constData(), size_t(due));
        if (n > 0) {
            pending_.remove(0, n);
            // Advances by the characters accepted, not to the current time, so a late timer is
            // made up for at the next flush and the average rate holds.
            nextCharAtNs_ += qint64(n) * charNs_;
            blocked = n < due;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            blocked = true;
        } else {
            std::fprintf(stderr, "plant-simulator: write to %s: %s\n", qPrintable(linkPath_), std::strerror(errno));
            pending_.clear();
        }
    }
    if (pending_.isEmpty())
        return;
    qint64 waitNs = charNs_ > 0 ? nextCharAtNs_ - clock_.nsecsElapsed() : 0;
    // A full buffer (nobody reading) is retried at a slow pace instead of spinning.
    if (blocked)
        waitNs = 10'000'000;
    // Rounds up to whole milliseconds so the timer is not set short of the next character:
    // 1'874'998 ns becomes 2 ms. The lower bound of 1 avoids a zero-delay timer.
    writeTimer_->start(int(std::clamp<qint64>((waitNs + 999'999) / 1'000'000, 1, 1000)));
}

// Drains the descriptor until it would block and emits the result as one chunk. Chunk boundaries
// say nothing about message boundaries, so receivers must assemble messages themselves.
void PtyPort::onReadable() {
    QByteArray bytes;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            bytes.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        // EIO or end of file should not happen while we hold the slave; never spin on it.
        std::fprintf(stderr, "plant-simulator: read from %s: %s\n", qPrintable(linkPath_),
                     n == 0 ? "end of file" : std::strerror(errno));
        // A descriptor in this state may stay readable and fire the notifier continuously, hence
        // the 200 ms pause. The port may be closed meanwhile, so the callback checks the pointer
        // again.
        readNotifier_->setEnabled(false);
        QTimer::singleShot(200, this, [this] {
            if (readNotifier_)
                readNotifier_->setEnabled(true);
        });
        break;
    }
    if (!bytes.isEmpty())
        emit received(bytes);
}

}  // namespace blend::sim
