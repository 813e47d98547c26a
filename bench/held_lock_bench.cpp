// The meter poll while another program holds DB1.mdb's lock during a handover, timed on the meter
// line: the poll letters are read off the far end of a pseudo-terminal by a thread of their own,
// so a frozen event loop shows as a gap. A python3 process holds BEGIN EXCLUSIVE on a database with
// 30 years of bookings while the handover is pressed (refused after the wait), then lets go and the
// handover is pressed again (booked). Prints the gaps between poll letters (median and worst) before,
// during and after the held wait, the time the refused press took and the time of the booking.
//
//     held_lock_bench [seconds of polling before and after, default 3]
#include "app/form_zhu.h"
#include "db/database.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

class FixedClock final : public blend::core::Clock {
public:
    QDateTime now() const override { return QDateTime(QDate::currentDate(), QTime(15, 56)); }
};

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "held_lock_bench: %s\n", what);
    std::exit(1);
}

// A pseudo-terminal for a port link; the slave stays open here so the master never reads EIO.
struct Pty {
    int master = -1;
    int slave = -1;
    QString path;
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            die("no pseudo-terminal");
        path = QString::fromLocal8Bit(::ptsname(master));
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    ~Pty() {
        ::close(slave);
        ::close(master);
    }
};

// Arrival times (ms) of the poll letters on the meters' end of the line.
class LineWatch {
public:
    LineWatch(int fd, const QElapsedTimer& clock)
        : thread_([this, fd, &clock] {
              while (!stop_) {
                  pollfd p{fd, POLLIN, 0};
                  if (::poll(&p, 1, 10) <= 0)
                      continue;
                  char buf[64];
                  const ssize_t n = ::read(fd, buf, sizeof buf);
                  const qint64 t = clock.elapsed();
                  std::lock_guard lock(mutex_);
                  for (ssize_t i = 0; i < n; ++i)
                      if (buf[i] >= 'a' && buf[i] <= 'g')
                          arrivals_.push_back(t);
              }
          }) {}
    ~LineWatch() {
        stop_ = true;
        thread_.join();
    }
    std::vector<qint64> gapsBetween(qint64 from, qint64 to) const {
        std::lock_guard lock(mutex_);
        std::vector<qint64> gaps;
        for (std::size_t i = 1; i < arrivals_.size(); ++i)
            if (arrivals_[i - 1] >= from && arrivals_[i] <= to)
                gaps.push_back(arrivals_[i] - arrivals_[i - 1]);
        return gaps;
    }

private:
    std::atomic<bool> stop_ = false;
    mutable std::mutex mutex_;
    std::vector<qint64> arrivals_;
    std::thread thread_;
};

void printGaps(const char* what, std::vector<qint64> gaps) {
    if (gaps.empty()) {
        std::printf("%-34s no poll letters\n", what);
        return;
    }
    std::sort(gaps.begin(), gaps.end());
    std::printf("%-34s %3zu gaps, median %4lld ms, worst %4lld ms\n", what, gaps.size(),
                static_cast<long long>(gaps[gaps.size() / 2]), static_cast<long long>(gaps.back()));
}

void runLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// python3 holding BEGIN EXCLUSIVE until its standard input closes; in its own process group.
struct Holder {
    pid_t pid = -1;
    int input = -1;
    explicit Holder(const QString& db, const QString& ready) {
        static const char* script =
            "import sqlite3, sys\n"
            "con = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=0)\n"
            "con.execute('BEGIN EXCLUSIVE')\n"
            "open(sys.argv[2], 'w').write('held')\n"
            "sys.stdin.read()\n"
            "con.execute('ROLLBACK')\n";
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            die("pipe");
        const QByteArray dbPath = QFile::encodeName(db), readyPath = QFile::encodeName(ready);
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::dup2(fds[0], STDIN_FILENO);
            ::execlp("python3", "python3", "-c", script, dbPath.constData(), readyPath.constData(), nullptr);
            ::_exit(127);
        }
        ::close(fds[0]);
        input = fds[1];
        for (int i = 0; i < 2000 && !QFileInfo::exists(ready); ++i)
            QThread::msleep(5);
        if (!QFileInfo::exists(ready))
            die("the lock holder did not get its lock");
    }
    void release() {
        if (input >= 0)
            ::close(input);
        input = -1;
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Holder() {
        if (pid > 0)
            ::kill(-pid, SIGKILL);
        release();
    }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int settle = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("DB1.mdb"));
    QProcess builder;
    builder.start(QStringLiteral(BLEND_NEWDB), {db});
    builder.write("b1\nb2\nb3\nb4\n");
    builder.closeWriteChannel();
    builder.waitForFinished(60000);
    QProcess fill;
    fill.start(QStringLiteral("python3"), {QStringLiteral(BLEND_FILL_HISTORY), db, QStringLiteral("--years"), "30"});
    fill.waitForFinished(120000);
    if (builder.exitCode() != 0 || fill.exitCode() != 0)
        die("cannot prepare the database");
    Pty meters, controller;
    QFile::link(meters.path, dir.filePath(QStringLiteral("COM1")));
    QFile::link(controller.path, dir.filePath(QStringLiteral("COM2")));

    static const FixedClock clock;
    blend::app::Environment env;
    env.programFolder = dir.path();
    env.clock = &clock;
    blend::app::FormZhu window(env);
    window.load();
    window.start();
    auto* handover = window.findChild<QPushButton*>(QStringLiteral("Command4"));
    for (int b = 0; b < 4; ++b)
        window.findChild<QLabel*>(QStringLiteral("Lab%1_lei").arg(b + 1))->setText(QStringLiteral("1234.5"));
    // The refusal's message box, answered as the operator would.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
    });
    answer.start(50);
    const auto arm = [&] {
        window.state().handoverDue = {0, blend::core::kTrue, 0};
        handover->setEnabled(true);
        handover->show();
    };

    QElapsedTimer t;
    t.start();
    LineWatch line(meters.master, t);
    runLoopFor(settle * 1000);
    const qint64 beforeEnd = t.elapsed();

    Holder holder(db, dir.filePath(QStringLiteral("ready")));
    arm();
    const qint64 pressed = t.elapsed();
    handover->click();
    const qint64 refused = t.elapsed();
    holder.release();
    runLoopFor(settle * 1000);

    arm();
    QElapsedTimer booking;
    booking.start();
    handover->click();
    const double bookingMs = booking.nsecsElapsed() / 1e6;
    runLoopFor(1000);
    const qint64 end = t.elapsed();

    std::printf("poll period 500 ms; another process holds BEGIN EXCLUSIVE during the first press\n");
    printGaps("before the press:", line.gapsBetween(0, beforeEnd));
    printGaps("while the station waits:", line.gapsBetween(pressed, refused));
    printGaps("whole run:", line.gapsBetween(0, end));
    std::printf("%-34s %lld ms (the wait is %d ms)\n",
                "refused press, until the message:", static_cast<long long>(refused - pressed),
                blend::db::Database::kLockWaitMs);
    std::printf("%-34s %.1f ms\n", "booking once the lock is gone:", bookingMs);
    return 0;
}
