// The meter poll while another program holds DB1.mdb's lock during a handover on the shown console,
// timed on the meter line: the poll letters are read off the far end of a pseudo-terminal by a thread
// of their own (which answers them as the meters do), so a frozen event loop shows as a gap. A python3
// process holds BEGIN EXCLUSIVE on a database with BENCH_HISTORY_YEARS (default 30) of bookings while
// the handover is pressed (refused after the wait), then lets go and the handover is pressed again
// (booked). The last line is "RESULT name=value ..." for bench/check-goals. Prints the gaps between poll letters
// (median and worst) before, during and after the held wait, the time the refused press took and the time of the
// booking.
//
//     held_lock_bench [seconds of polling before and after, default 3]
#include "app/form_zhu.h"
#include "app/station.h"
#include "bench_plant.h"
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

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "held_lock_bench: %s\n", what);
    std::exit(1);
}

void printGaps(const char* what, std::vector<qint64> gaps) {
    if (gaps.empty()) {
        std::printf("%-34s no poll letters\n", what);
        return;
    }
    std::sort(gaps.begin(), gaps.end());
    std::printf("%-34s %3zu gaps, median %4lld ms, worst %4lld ms\n", what, gaps.size(),
                static_cast<long long>(gaps[gaps.size() / 2]), static_cast<long long>(gaps.back()));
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
    blend::app::prepareApplication(app);
    const int settle = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    using blend::bench::runLoopFor;

    static const blend::bench::HandoverClock clock;
    // The meters answer on the line, as in the plant.
    blend::bench::HistoryPlant plant(clock, blend::bench::historyYears(), true);
    plant.commissionAtLineTotals();
    blend::app::FormZhu window(plant.env);
    blend::bench::showConsole(window);
    auto* handover = window.findChild<QPushButton*>(QStringLiteral("Command4"));
    // The refusal's message box, and any note of the booking, answered as the operator would.
    blend::bench::BoxAnswerer boxes;
    const auto arm = [&] {
        window.state().handoverDue = {0, blend::core::kTrue, 0};
        handover->setEnabled(true);
    };

    const blend::bench::LineWatch& line = plant.line;
    runLoopFor(settle * 1000);
    const qint64 beforeEnd = line.now();

    Holder holder(plant.env.databasePath(), plant.dir.filePath(QStringLiteral("ready")));
    arm();
    const qint64 pressed = line.now();
    handover->click();
    const qint64 refused = line.now();
    holder.release();
    runLoopFor(settle * 1000);

    arm();
    QElapsedTimer booking;
    booking.start();
    handover->click();
    blend::bench::settle();
    const double bookingMs = booking.nsecsElapsed() / 1e6;
    runLoopFor(1000);
    const qint64 end = line.now();

    std::printf("history %d years; poll period 500 ms; another process holds BEGIN EXCLUSIVE during the first press\n",
                blend::bench::historyYears());
    printGaps("before the press:", line.gapsBetween(0, beforeEnd));
    const std::vector<qint64> during = line.gapsBetween(pressed, refused);
    printGaps("while the station waits:", during);
    const std::vector<qint64> whole = line.gapsBetween(0, end);
    printGaps("whole run:", whole);
    std::printf("%-34s %lld ms (the wait is %d ms)\n",
                "refused press, until the message:", static_cast<long long>(refused - pressed),
                blend::db::Database::kLockWaitMs);
    std::printf("%-34s %.1f ms\n", "booking once the lock is gone:", bookingMs);
    std::printf("RESULT held_gap_worst_ms=%lld run_gap_worst_ms=%lld refused_ms=%lld booking_ms=%.1f\n",
                static_cast<long long>(during.empty() ? -1 : *std::max_element(during.begin(), during.end())),
                static_cast<long long>(whole.empty() ? -1 : *std::max_element(whole.begin(), whole.end())),
                static_cast<long long>(refused - pressed), bookingMs);
    return 0;
}
