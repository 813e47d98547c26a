/*
 * Runs a virtual X server with a window manager as child processes and questions it through small
 * command-line tools. The constructor starts Xvfb, reads the display number it reports, starts
 * xfwm4 on that display and returns only once wmctrl sees it managing the screen; the destructor
 * ends the two in reverse. These two children are forked directly and known by pid, while run()
 * uses a QProcess and keeps the Qt event loop turning. The window queries are built on run() and
 * parse the text that wmctrl and xprop print.
 */
#include "support/x_session.h"

#include "support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <csignal>
#include <stdexcept>
#include <vector>

namespace blend::test {

void endProcessGroup(QProcess& process, int graceMs) {
    if (process.state() == QProcess::NotRunning)
        return;
    // Read before waiting: processId() is 0 once the process has finished, and kill(-0, ...) would
    // signal the test's own group.
    const pid_t group = static_cast<pid_t>(process.processId());
    ::kill(-group, SIGTERM);
    if (!process.waitForFinished(graceMs)) {
        ::kill(-group, SIGKILL);
        process.waitForFinished(5000);
    }
    // What the leader left behind in its group.
    ::kill(-group, SIGKILL);
}

void endProcessGroup(pid_t leader, int graceMs) {
    // A pid of -1 means the child was never started; negating it would address process 1, and 0
    // would address the caller's own group.
    if (leader <= 0)
        return;
    ::kill(-leader, SIGTERM);
    // Polls every 20 ms, so the default grace of 5000 ms gives 250 looks. Once waitpid has reaped
    // the leader, SIGKILL still goes to the group for members that outlived it.
    for (int waited = 0; waited < graceMs; waited += 20) {
        if (::waitpid(leader, nullptr, WNOHANG) == leader) {
            ::kill(-leader, SIGKILL);
            return;
        }
        ::usleep(20000);
    }
    ::kill(-leader, SIGKILL);
    ::waitpid(leader, nullptr, 0);
}

namespace {

// At most the last 2000 bytes, for an exception's message; empty when the log cannot be read.
std::string logOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().right(2000).toStdString() : std::string();
}

// Starts a program in a process group of its own with this environment, its output appended to
// the log; with outFd, its standard output goes to a pipe whose read end is returned there.
pid_t spawn(const QStringList& command, const QProcessEnvironment& env, const QString& log, int* outFd = nullptr) {
    // Strings and pointer arrays are built before the fork, leaving the child only plain system
    // calls to make before exec. argv and envp point into the buffers of args and vars, which
    // therefore have to stay alive and unchanged until then.
    std::vector<QByteArray> args;
    for (const QString& a : command)
        args.push_back(a.toLocal8Bit());
    std::vector<QByteArray> vars;
    for (const QString& v : env.toStringList())
        vars.push_back(v.toLocal8Bit());
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    const QByteArray logPath = log.toLocal8Bit();

    // O_CLOEXEC closes both pipe ends at exec, but the copy dup2 makes on descriptor 1 does not
    // carry the flag, so the program keeps just its standard output.
    int pipeFds[2] = {-1, -1};
    if (outFd && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("X session: no pipe");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("X session: cannot fork");
    // Parent and child both call setpgid: whichever runs first, the group exists before spawn()
    // returns and can be signalled at once. A failed exec shows as exit code 127.
    if (pid == 0) {
        ::setpgid(0, 0);
        const int logFd = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::dup2(outFd ? pipeFds[1] : logFd, 1);
        ::dup2(logFd, 2);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    // The parent has to drop its write end, or reading the pipe would not reach end of file when
    // the program ends.
    if (outFd) {
        ::close(pipeFds[1]);
        *outFd = pipeFds[0];
    }
    return pid;
}

// The child's exit code, -1 when it did not end in time (it is then ended).
int waitFor(pid_t pid, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        int status = 0;
        // A child ended by a signal gives -1 too, the same as one that ran out of time.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ::usleep(20000);
    }
    endProcessGroup(pid, 500);
    return -1;
}

}  // namespace

XSession::XSession() {
    if (!dir_.isValid())
        throw std::runtime_error("X session: no temporary folder");

    // The server writes its display number to the pipe once it accepts clients.
    int displayFd = -1;
    server_ =
        spawn({QStringLiteral("Xvfb"), QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
               QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")},
              QProcessEnvironment::systemEnvironment(), dir_.filePath(QStringLiteral("Xvfb.log")), &displayFd);
    QByteArray number;
    pollfd readable{displayFd, POLLIN, 0};
    const QDeadlineTimer deadline(20000);
    // The number may come in pieces, so only the newline counts as the end of it. Polling in
    // slices of 200 ms lets the 20 s deadline be checked while nothing arrives.
    while (!number.contains('\n') && !deadline.hasExpired()) {
        if (::poll(&readable, 1, 200) <= 0)
            continue;
        char buffer[32];
        const ssize_t n = ::read(displayFd, buffer, sizeof buffer);
        // End of file here means the server closed its output without giving a full number; the
        // check after the loop then reports its log.
        if (n <= 0)
            break;
        number.append(buffer, n);
    }
    ::close(displayFd);
    if (!number.contains('\n'))
        throw std::runtime_error("X session: Xvfb gave no display: " + logOf(dir_.filePath("Xvfb.log")));
    display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

    // xfwm4 keeps its settings in xfconf, which it reaches over a session bus.
    QProcessEnvironment env = environment();
    // Settings and cache go into the session's temporary folder, so the user's own xfwm4
    // configuration is neither read nor changed.
    env.insert(QStringLiteral("HOME"), dir_.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir_.filePath(QStringLiteral("cache")));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("SESSION_MANAGER"));
    // The pid kept is that of dbus-run-session. What it starts inherits its process group, so
    // ending the group reaches xfwm4 as well.
    windowManager_ = spawn({QStringLiteral("dbus-run-session"), QStringLiteral("--"), QStringLiteral("xfwm4"),
                            QStringLiteral("--compositor=off")},
                           env, dir_.filePath(QStringLiteral("xfwm4.log")));
    const QString probeLog = dir_.filePath(QStringLiteral("wmctrl.log"));
    const QDeadlineTimer managing(30000);
    for (;;) {
        // wmctrl -m names the window manager once it has taken the screen.
        int out = -1;
        const pid_t probe = spawn({QStringLiteral("wmctrl"), QStringLiteral("-m")}, environment(), probeLog, &out);
        QByteArray answer;
        char buffer[256];
        ssize_t n;
        pollfd p{out, POLLIN, 0};
        // Reads until wmctrl closes its output, or gives up after 2 s of silence; waitFor() then
        // reaps the probe, so repeated probes leave no zombies.
        while (::poll(&p, 1, 2000) > 0 && (n = ::read(out, buffer, sizeof buffer)) > 0)
            answer.append(buffer, n);
        ::close(out);
        waitFor(probe, 5000);
        if (answer.contains("Xfwm4"))
            break;
        // Gives up after 30 s, or at once when the window manager's process has already ended,
        // instead of probing a display nobody will manage.
        if (managing.hasExpired() || ::waitpid(windowManager_, nullptr, WNOHANG) == windowManager_)
            throw std::runtime_error("X session: xfwm4 does not manage the display: " +
                                     logOf(dir_.filePath("xfwm4.log")));
        ::usleep(100000);
    }
}

XSession::~XSession() {
    // The window manager is a client of the display, so it goes before the server.
    endProcessGroup(windowManager_);
    endProcessGroup(server_);
}

QProcessEnvironment XSession::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    env.remove(QStringLiteral("XAUTHORITY"));
    return env;
}

XSession::Result XSession::run(const QString& program, const QStringList& arguments, int timeoutMs) const {
    QProcess tool;
    tool.setProcessEnvironment(environment());
    // endProcessGroup() signals the negative pid, which works only if the tool leads a group of
    // its own.
    tool.setChildProcessModifier([] { setpgid(0, 0); });
    tool.start(program, arguments);
    Result result;
    if (!tool.waitForStarted(10000)) {
        // A tool that cannot be started leaves exitCode at -1 and puts the reason in err.
        result.err = tool.errorString().toUtf8();
        return result;
    }
    const bool done = processEventsUntil([&] { return tool.state() == QProcess::NotRunning; }, timeoutMs);
    if (!done)
        endProcessGroup(tool, 1000);
    result.out = tool.readAllStandardOutput();
    result.err = tool.readAllStandardError();
    // -1 also stands for a timeout and for a crash; out and err still hold whatever was printed
    // until then.
    result.exitCode = done && tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return result;
}

unsigned long XSession::windowByTitle(const QString& title) const {
    // wmctrl -l: "<id> <desktop> <host> <title>"
    const QString listing = QString::fromUtf8(run(QStringLiteral("wmctrl"), {QStringLiteral("-l")}).out);
    for (const QString& line : listing.split(u'\n', Qt::SkipEmptyParts)) {
        // "0x01200003  0 host My window" splits into five parts, and the parts from index 3 joined
        // give "My window". Runs of blanks collapse, so a title with two blanks in a row would not
        // match.
        const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
        if (parts.size() >= 4 && parts.mid(3).join(u' ') == title)
            return parts[0].toULong(nullptr, 16);
    }
    return 0;
}

QStringList XSession::atoms(unsigned long window, const char* property) const {
    const QString text = QString::fromUtf8(
        run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QString::fromLatin1(property)})
            .out);
    // xprop prints "NAME(ATOM) = A, B" for a property that is set; without the equals sign there
    // is nothing to list and the result is empty.
    const qsizetype eq = text.indexOf(u'=');
    if (eq < 0)
        return {};
    QStringList names;
    for (const QString& name : text.mid(eq + 1).split(u',', Qt::SkipEmptyParts))
        names << name.trimmed();
    return names;
}

unsigned long XSession::activeWindow() const {
    const QString text = QString::fromUtf8(
        run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")}).out);
    static const QRegularExpression id(QStringLiteral("# (0x[0-9a-f]+)"));
    const auto match = id.match(text);
    // No id in the answer, as when the property is not set or xprop failed, gives 0, as does an id
    // of 0x0.
    return match.hasMatch() ? match.captured(1).toULong(nullptr, 16) : 0;
}

QList<unsigned long> XSession::stacking() const {
    const QString text = QString::fromUtf8(
        run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")}).out);
    QList<unsigned long> windows;
    static const QRegularExpression id(QStringLiteral("0x[0-9a-f]+"));
    // Takes the ids in the order xprop prints them, which is the stacking order the window manager
    // published.
    for (auto it = id.globalMatch(text); it.hasNext();)
        windows << it.next().captured(0).toULong(nullptr, 16);
    return windows;
}

}  // namespace blend::test
