#include "link/serial_port.h"

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStringList>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace blend::link {

namespace {

// Input nobody takes (port 2 is never read) must not grow without bound; a real UART would have
// dropped it long before this.
constexpr qsizetype kInputLimit = 1 << 20;

// What one receive event takes from the driver. The notifier is level-triggered, so the rest brings
// another event after the clock, the other port and the operator had their turn: a line that floods
// (a stuck transmitter, a wrong baud rate) can never keep the event loop to itself. 4 KiB is over
// 200 meter replies, and about 9 s of the meter line at 4800 Bd.
constexpr qsizetype kReadBudget = 4096;

QString systemError(int code) {
    return qt_error_string(code);
}

speed_t speedCode(int baud) {
    switch (baud) {
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 1800:
            return B1800;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B0;
    }
}

// A plain run of ASCII digits; "+9600" or "9600.0" are not a setting anyone means.
bool readDecimal(const QString& item, int& value) {
    if (item.isEmpty() || item.size() > 6)
        return false;
    int v = 0;
    for (QChar c : item) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        v = v * 10 + (c.unicode() - '0');
    }
    value = v;
    return true;
}

}  // namespace

QString portDevicePath(const QString& programFolder, int portNumber) {
    const QString link = QDir(programFolder).filePath(QStringLiteral("COM%1").arg(portNumber));
    const QFileInfo info(link);
    if (info.exists() || info.isSymLink())
        return link;
    return QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
}

LineSettings parseLineSettings(const QString& text) {
    const auto refuse = [&text](const QString& why) {
        return SerialError(QStringLiteral("串口设置“%1”有误：%2").arg(text, why));
    };
    const QStringList items = text.split(QLatin1Char(','));
    if (items.size() != 4)
        throw refuse(QStringLiteral("应为“波特率,校验位,数据位,停止位”四项"));

    LineSettings s;
    const QString baud = items[0].trimmed();
    if (!readDecimal(baud, s.baud) || speedCode(s.baud) == B0)
        throw refuse(QStringLiteral("不支持的波特率“%1”").arg(baud));

    const QString parity = items[1].trimmed().toLower();
    if (parity.size() != 1 || !QStringLiteral("neosm").contains(parity[0]))
        throw refuse(QStringLiteral("不支持的校验位“%1”（应为 n、e、o、s、m 之一）").arg(items[1].trimmed()));
    s.parity = parity[0].toLatin1();

    const QString data = items[2].trimmed();
    if (!readDecimal(data, s.dataBits) || s.dataBits < 5 || s.dataBits > 8)
        throw refuse(QStringLiteral("不支持的数据位“%1”（应为 5 至 8）").arg(data));

    const QString stop = items[3].trimmed();
    if (!readDecimal(stop, s.stopBits) || (s.stopBits != 1 && s.stopBits != 2))
        throw refuse(QStringLiteral("不支持的停止位“%1”（应为 1 或 2）").arg(stop));
    return s;
}

void makeLineAttributes(termios& t, const LineSettings& settings) {
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CRTSCTS | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR | ISTRIP);
    switch (settings.dataBits) {
        case 5:
            t.c_cflag |= CS5;
            break;
        case 6:
            t.c_cflag |= CS6;
            break;
        case 7:
            t.c_cflag |= CS7;
            break;
        default:
            t.c_cflag |= CS8;
            break;
    }
    if (settings.stopBits == 2)
        t.c_cflag |= CSTOPB;
    switch (settings.parity) {
        case 'e':
            t.c_cflag |= PARENB;
            break;
        case 'o':
            t.c_cflag |= PARENB | PARODD;
            break;
        case 's':
            t.c_cflag |= PARENB | CMSPAR;
            break;  // the parity bit always 0
        case 'm':
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        default:
            break;
    }
    // Checked parity: a bad byte is marked 0xFF 0x00 x, a real 0xFF doubled, and decoded to "?".
    if (settings.parity != 'n')
        t.c_iflag |= INPCK | PARMRK;
    t.c_cc[VMIN] = 1;  // with O_NONBLOCK an empty read is EAGAIN, so 0 bytes means hang-up
    t.c_cc[VTIME] = 0;
    const speed_t speed = speedCode(settings.baud);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
}

QByteArray ParmrkDecoder::decode(const QByteArray& raw) {
    QByteArray out;
    out.reserve(raw.size());
    for (const char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        switch (state_) {
            case 0:
                if (c == 0xFF)
                    state_ = 1;
                else
                    out += ch;
                break;
            case 1:
                if (c == 0xFF) {
                    out += '\xFF';
                    state_ = 0;
                } else if (c == 0x00) {
                    state_ = 2;
                } else {
                    // The driver never sends this; pass both bytes on rather than lose one.
                    out += '\xFF';
                    out += ch;
                    state_ = 0;
                }
                break;
            default:  // the byte that came with the error; its value is meaningless
                out += '?';
                state_ = 0;
                break;
        }
    }
    return out;
}

SerialPort::SerialPort(QObject* parent) : QObject(parent) {}

SerialPort::~SerialPort() {
    dropDescriptor();
}

void SerialPort::open(const QString& devicePath) {
    close();
    const QByteArray native = QFile::encodeName(devicePath);
    const int fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        throw SerialError(QStringLiteral("无法打开串口 %1：%2").arg(devicePath, systemError(code)));
    }
    // TIOCEXCL means nothing to root, and the station runs as root on the plant PC; a lock does.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK)
            throw SerialError(QStringLiteral("串口 %1 已被占用").arg(devicePath));
        throw SerialError(QStringLiteral("无法锁定串口 %1：%2").arg(devicePath, systemError(code)));
    }
    fd_ = fd;
    path_ = devicePath;
    try {
        setAttributes(LineSettings{});
    } catch (...) {
        dropDescriptor();
        throw;
    }
    // Whatever waited in the driver before the station came up answers nothing it sent.
    ::tcflush(fd_, TCIOFLUSH);

    readNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, &SerialPort::onReadable);
    writeNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &SerialPort::onWritable);
}

void SerialPort::close() {
    dropDescriptor();
    input_.clear();
}

void SerialPort::applySettings(const QString& text) {
    applySettings(parseLineSettings(text));
}

void SerialPort::applySettings(const LineSettings& settings) {
    if (fd_ < 0)
        throw SerialError(QStringLiteral("串口 %1 未打开，无法设置").arg(path_));
    // B0 would hang the line up, so a hand-made value gets the same scrutiny as a text.
    const bool supported = speedCode(settings.baud) != B0 && QByteArrayView("neosm").contains(settings.parity) &&
                           settings.dataBits >= 5 && settings.dataBits <= 8 &&
                           (settings.stopBits == 1 || settings.stopBits == 2);
    if (!supported)
        throw SerialError(QStringLiteral("不支持的串口设置 %1,%2,%3,%4")
                              .arg(settings.baud)
                              .arg(QChar::fromLatin1(settings.parity))
                              .arg(settings.dataBits)
                              .arg(settings.stopBits));
    setAttributes(settings);
}

void SerialPort::setAttributes(const LineSettings& s) {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0)
        throw SerialError(QStringLiteral("无法设置串口 %1：%2").arg(path_, systemError(errno)));

    makeLineAttributes(t, s);
    t.c_cc[VMIN] = static_cast<cc_t>(wakeSize_);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0)
        throw SerialError(QStringLiteral("无法设置串口 %1：%2").arg(path_, systemError(errno)));
    parityMarking_ = s.parity != 'n';
    decoder_.reset();
}

void SerialPort::setWakeSize(int characters) {
    characters = std::clamp(characters, 1, 255);
    if (characters == wakeSize_)
        return;
    wakeSize_ = characters;
    termios t{};
    if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0)
        return;  // taken up when the line is next set
    t.c_cc[VMIN] = static_cast<cc_t>(wakeSize_);
    ::tcsetattr(fd_, TCSANOW, &t);
}

void SerialPort::write(const QByteArray& bytes) {
    if (fd_ < 0 || bytes.isEmpty())
        return;
    pendingOut_ += bytes;
    // While the notifier waits for room, new bytes queue behind the old ones.
    if (!writeNotifier_->isEnabled())
        flushPending();
}

void SerialPort::onWritable() {
    flushPending();
}

void SerialPort::flushPending() {
    qsizetype sent = 0;
    while (sent < pendingOut_.size()) {
        const ssize_t n = ::write(fd_, pendingOut_.constData() + sent, size_t(pendingOut_.size() - sent));
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const int code = n < 0 ? errno : EIO;
        if (code == EAGAIN || code == EWOULDBLOCK)
            break;
        handleLoss(QStringLiteral("串口 %1 已断开：%2").arg(path_, systemError(code)));
        return;
    }
    pendingOut_.remove(0, sent);
    writeNotifier_->setEnabled(!pendingOut_.isEmpty());
}

QByteArray SerialPort::readAll() {
    // After a receive event input_ holds what it took; a caller without events still gets one bite.
    if (input_.isEmpty()) {
        if (const auto reason = readInput())
            handleLoss(*reason);
    }
    QByteArray out;
    out.swap(input_);
    return out;
}

void SerialPort::onReadable() {
    const qsizetype before = input_.size();
    const auto reason = readInput();
    if (reason)
        dropDescriptor();
    // A loss also raises the receive event: the handler takes what came before it, maybe nothing.
    if (input_.size() != before || reason)
        emit readyRead();
    if (reason)
        emit lost(*reason);
}

std::optional<QString> SerialPort::readInput() {
    if (fd_ < 0)
        return std::nullopt;
    char buffer[kReadBudget];
    qsizetype taken = 0;
    while (taken < kReadBudget) {
        const ssize_t n = ::read(fd_, buffer, size_t(kReadBudget - taken));
        if (n > 0) {
            taken += n;
            const QByteArray raw(buffer, n);
            input_ += parityMarking_ ? decoder_.decode(raw) : raw;
            if (input_.size() > kInputLimit)
                input_.remove(0, input_.size() - kInputLimit);
            continue;
        }
        const int code = n < 0 ? errno : 0;
        if (code == EINTR)
            continue;
        if (code == EAGAIN || code == EWOULDBLOCK)
            return std::nullopt;
        if (n == 0) {
            // A hung-up tty reads 0 and polls readable for ever; without the hang-up it is just empty.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLHUP | POLLERR | POLLNVAL)))
                return std::nullopt;
            return QStringLiteral("串口 %1 已断开：线路挂断").arg(path_);
        }
        // EIO and the like: the device is gone, and its notifier would fire without end.
        return QStringLiteral("串口 %1 已断开：%2").arg(path_, systemError(code));
    }
    // The budget is spent; whatever still waits, a loss included, is found on the next event.
    return std::nullopt;
}

void SerialPort::handleLoss(const QString& reason) {
    if (fd_ < 0)
        return;
    dropDescriptor();
    emit lost(reason);
}

void SerialPort::dropDescriptor() {
    // Notifiers go before the descriptor: a watched closed descriptor spins the event loop. They
    // may be the sender of the running slot, so they are deleted later.
    for (QSocketNotifier* n : {readNotifier_, writeNotifier_}) {
        if (n) {
            n->setEnabled(false);
            n->deleteLater();
        }
    }
    readNotifier_ = nullptr;
    writeNotifier_ = nullptr;
    if (fd_ >= 0)
        ::close(fd_);  // releases the flock as well
    fd_ = -1;
    pendingOut_.clear();
    decoder_.reset();
}

}  // namespace blend::link
