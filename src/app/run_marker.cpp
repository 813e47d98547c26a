/*
 * Carries a record from one run to the next in a marker file, through its existence and its
 * modification time. begin() reads the old marker, rewrites it and starts the timer that calls
 * touch(); end() stops the timer and removes the file. All share one descriptor, and while it is
 * -1 touch() does nothing and end() leaves the path alone.
 */
#include "app/run_marker.h"

#include "db/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace blend::app {

RunMarker::RunMarker(const QString& programFolder, const core::Clock& clock, QObject* parent)
    : QObject(parent), path_(programFolder + QStringLiteral("/blendstation.running")), clock_(clock) {
    heartbeat_ = new QTimer(this);
    heartbeat_->setInterval(kHeartbeatMs);
    connect(heartbeat_, &QTimer::timeout, this, &RunMarker::touch);
}

RunMarker::~RunMarker() {
    // Closes without unlinking: if end() was not called, the file stays and the next begin()
    // reports an abnormal end.
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<QDateTime> RunMarker::begin() {
    std::optional<QDateTime> abnormal;
    const QByteArray path = QFile::encodeName(path_);
    struct stat st;
    // Has to precede the open and truncation below, which would overwrite the previous run's last
    // heartbeat time.
    if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
        abnormal = QFileInfo(path_).lastModified();

    // Never truncated or written through a link or into a FIFO or device.
    QString why;
    fd_ = db::openRegularFile(path_, O_WRONLY | O_CREAT, 0664, why);
    const QByteArray content =
        "pid=" + QByteArray::number(::getpid()) + "\nstarted=" + clock_.now().toString(Qt::ISODate).toLatin1() + "\n";
    if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0)
        why = QString::fromLocal8Bit(std::strerror(errno));
    // Durable, so that a power cut right after the start is still seen.
    else if (fd_ >= 0 && (::write(fd_, content.constData(), content.size()) != content.size() || ::fsync(fd_) != 0))
        why = QString::fromLocal8Bit(std::strerror(errno));
    if (!why.isEmpty()) {
        std::fprintf(stderr, "blendstation: 无法写入运行标记 %s：%s\n", path.constData(), why.toUtf8().constData());
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        // A marker this run cannot replace says nothing about the run before.
        return std::nullopt;
    }
    // The timer first fires after a full interval, so the time is stamped from clock_ at once.
    touch();
    heartbeat_->start();
    return abnormal;
}

void RunMarker::touch() {
    if (fd_ < 0)
        return;
    const qint64 ms = clock_.now().toMSecsSinceEpoch();
    // Splits milliseconds into seconds and nanoseconds: 1500 ms gives 1 s and 500000000 ns.
    const timespec when{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    const timespec times[2] = {when, when};
    ::futimens(fd_, times);
}

void RunMarker::end() {
    heartbeat_->stop();
    if (fd_ < 0)
        return;
    ::close(fd_);
    // Keeps the destructor from closing the same descriptor number again.
    fd_ = -1;
    ::unlink(QFile::encodeName(path_).constData());
}

QString abnormalEndMessage(const QDateTime& lastSeen, const QDateTime& restarted) {
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    return QStringLiteral(
               "配煤操作站上次运行异常结束（最后一次运行记录：%1），已于 %2 重新启动。\n"
               "请检查串口、控制器和各仓参数是否正常。")
        .arg(lastSeen.toString(format), restarted.toString(format));
}

}  // namespace blend::app
