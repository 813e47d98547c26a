#pragma once

#include <sys/types.h>
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace blend::test {

// A display of the test's own: Xvfb (its number chosen by the server, -displayfd) with the xfwm4
// window manager on a session bus of its own, as the plant PC's desktop has it. Each child runs in
// a process group of its own, logs into the session's folder, and is ended with the object.
//
//     blend::test::XSession x;         // throws std::runtime_error when Xvfb or xfwm4 will not run
//     qputenv("DISPLAY", x.display().toUtf8());
//     x.run("wmctrl", {"-c", "窗口标题"});
class XSession {
public:
    XSession();
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    const QString& display() const { return display_; }
    QString folder() const { return dir_.path(); }
    // The environment a program on this display gets (DISPLAY, and no accessibility bus).
    QProcessEnvironment environment() const;

    struct Result {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    // Runs a tool (wmctrl, xdotool, xprop) on the display while the calling thread's Qt event loop
    // keeps running, so in-process windows answer the window manager meanwhile.
    Result run(const QString& program, const QStringList& arguments, int timeoutMs = 10000) const;

    // The X window id of the top-level client window whose title is exactly this, or 0.
    unsigned long windowByTitle(const QString& title) const;
    // _NET_WM_ALLOWED_ACTIONS, _NET_WM_STATE and other atom lists of a window, as xprop names them.
    QStringList atoms(unsigned long window, const char* property) const;
    // The root window's _NET_ACTIVE_WINDOW, and its client windows bottom to top.
    unsigned long activeWindow() const;
    QList<unsigned long> stacking() const;

private:
    QTemporaryDir dir_;
    // Started with fork and exec: the session comes up before the test's QApplication, which needs
    // the display.
    pid_t server_ = -1;
    pid_t windowManager_ = -1;
    QString display_;
};

// Ends a child started in a process group of its own (setpgid in its child modifier), the whole
// group: SIGTERM, then SIGKILL when it has not gone in time.
void endProcessGroup(QProcess& process, int graceMs = 5000);
void endProcessGroup(pid_t leader, int graceMs = 5000);

}  // namespace blend::test
