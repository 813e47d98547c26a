#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>
#include <stdexcept>

class QSocketNotifier;
struct termios;

namespace blend::link {

class SerialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit SerialError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// Port N is the device COM<N> in the program folder when that exists (a link the installer or the
// simulator makes), else /dev/ttyS<N-1>. Looked up afresh at each open. A COM<N> link whose target
// is gone still counts: opening it then fails naming the link, rather than silently reaching the
// PC's own ttyS port.
QString portDevicePath(const QString& programFolder, int portNumber);

// Line settings "baud,parity,data,stop", parity one of n/e/o/s/m (none, even, odd, space, mark).
struct LineSettings {
    int baud = 9600;
    char parity = 'n';
    int dataBits = 8;
    int stopBits = 1;

    bool operator==(const LineSettings&) const = default;
};
// Throws SerialError with a clear (Chinese) reason for a malformed text or an unsupported value.
LineSettings parseLineSettings(const QString& text);

// Rewrites a device's termios for the settings: raw, CLOCAL|CREAD, no flow control, VMIN 1, and
// parity checked with PARMRK unless the parity is 'n'. The settings must come from parseLineSettings.
void makeLineAttributes(::termios& t, const LineSettings& settings);

// Turns the PARMRK-marked byte stream into the station's characters: 0xFF 0x00 x (a byte received
// with a parity or framing error) becomes "?", 0xFF 0xFF one 0xFF byte. Keeps its state across reads,
// so a marker split between two reads decodes the same as one in a single read.
class ParmrkDecoder {
public:
    QByteArray decode(const QByteArray& raw);
    void reset() { state_ = 0; }

private:
    int state_ = 0;  // 0 normal, 1 after 0xFF, 2 after 0xFF 0x00
};

// One serial port over termios, read through a QSocketNotifier on the UI thread.
class SerialPort : public QObject {
    Q_OBJECT
public:
    explicit SerialPort(QObject* parent = nullptr);
    ~SerialPort() override;

    // Opens the device non-blocking with O_NOCTTY (a port with no cable never hangs), takes an
    // exclusive flock ("in use" also for root), sets raw mode 9600,n,8,1 with CLOCAL and no flow
    // control. Throws SerialError with the device path and the system's error text. An open port is
    // closed first.
    void open(const QString& devicePath);
    // Drops the descriptor without a lost() signal; unsent output and unread input are discarded.
    void close();
    bool isOpen() const { return fd_ >= 0; }
    const QString& devicePath() const { return path_; }
    // Applies the settings at once (parity checking with PARMRK when parity is not 'n'; space parity
    // is CMSPAR without PARODD). Throws SerialError.
    void applySettings(const QString& text);
    void applySettings(const LineSettings& settings);
    // The receive event comes only once this many characters wait (the driver's VMIN, 1 unless set):
    // a reader that knows how many characters it still needs wakes once for them rather than once
    // per character. A read still takes whatever waits, and a hang-up is told at once. Kept across
    // opens.
    void setWakeSize(int characters);
    // Hands the bytes over without blocking; what the driver cannot take now is sent when it can.
    void write(const QByteArray& bytes);
    // The characters the last receive event took in, decoded; without an event in between, what one
    // read of at most a few KiB finds waiting. Empty when nothing waits. A flood is taken over several
    // events, so other events run between the bites.
    QByteArray readAll();

signals:
    // At least one character arrived, or the line reported an error or hang-up.
    void readyRead();
    // The device went away (adapter pulled, other end of a pty closed). The descriptor is already
    // closed; characters that came before the loss can still be taken with readAll().
    void lost(const QString& reason);

private:
    // Reads what waits, up to a bounded amount, into input_; the reason when the device turned out
    // to be gone.
    std::optional<QString> readInput();
    void onReadable();
    void onWritable();
    void flushPending();
    void setAttributes(const LineSettings& settings);
    void handleLoss(const QString& reason);
    void dropDescriptor();

    int fd_ = -1;
    QString path_;
    bool parityMarking_ = false;
    int wakeSize_ = 1;
    ParmrkDecoder decoder_;
    QByteArray input_;       // read from the driver, decoded, not yet taken by readAll()
    QByteArray pendingOut_;  // handed to write(), not yet taken by the driver
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
};

}  // namespace blend::link
