#pragma once

#include <termios.h>
#include <QByteArray>
#include <QString>
#include <functional>

namespace blend::test {

// A pseudo-terminal standing in for a serial line: the station opens the slave path, the test plays
// the field device on the master.
//
// The pair keeps a descriptor of the slave open itself, set to raw mode. Without it the master
// reads EIO (and polls as hung up) whenever no one has the slave open, for instance before the
// station opens it or between a close and a reopen; and a slave in its default cooked mode would
// echo and line-buffer what the master writes before the station sets raw mode. That descriptor
// holds no lock, so it never makes the port look "in use", and it never reads.
class PtyPair {
public:
    PtyPair();  // throws std::runtime_error when no pseudo-terminal can be had
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const QString& slavePath() const { return slavePath_; }
    bool isOpen() const { return master_ >= 0; }

    // Writes all bytes, waiting for room when the line is full; throws when it cannot.
    void writeMaster(const QByteArray& bytes);
    // Collects what the station sent: with expectedBytes >= 0 until that many bytes came or the
    // time is up, otherwise everything arriving within timeoutMs (so it always waits that long;
    // use it to see that nothing more comes).
    QByteArray readMaster(int timeoutMs, int expectedBytes = -1);
    // The device goes away: the slave side is hung up, its /dev/pts node disappears.
    void closeMaster();

    // The line's current termios, as the station left it.
    termios lineAttributes() const;

private:
    int master_ = -1;
    int slave_ = -1;
    QString slavePath_;
};

// Makes <folder>/COM<n> a symbolic link to target, replacing any link there in one step (the
// station, retrying, never finds the name missing in between).
void linkComPort(const QString& folder, int portNumber, const QString& target);

// Runs the Qt event loop until done() holds or timeoutMs passed; returns done() at the end. It
// polls between rounds, so it cannot show how busy the loop would be on its own.
bool processEventsUntil(const std::function<bool()>& done, int timeoutMs);

// Runs a real (blocking) event loop for the time given: a descriptor that keeps firing shows up as
// CPU time here.
void runEventLoopFor(int milliseconds);

}  // namespace blend::test
