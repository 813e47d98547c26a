// Start-up of the built station, measured from outside: from the exec of blendstation in a temporary
// program folder (a DB1.mdb with BENCH_HISTORY_YEARS of bookings, COM1 and COM2 linked to
// pseudo-terminals whose meters' end answers every poll) to its first painted console on a display of
// its own (Xvfb, -displayfd). The first paint is seen from another X client: the map of a window the
// size of the screen, then the first moment most of the screen is no longer the black root (the
// console is dark blue); a screenshot with ImageMagick's import confirms it at the end. The last
// start then runs on for a while, and its resident memory and the gaps between the poll letters on
// the meters' line are taken.
//
//     startup_bench [--runs 10] [--run-seconds 10] [--screenshot FILE.ppm]
//     startup_bench --floor [--runs 10]
//
// --floor times bench/startup_floor instead, a bare Qt window of the console's size with as many
// labels: what any Qt Widgets console costs here, beside which the station's figure is read.
// The last line is "RESULT name=value ..." for bench/check-goals.
#include "bench_plant.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <sys/wait.h>
#include <xcb/xcb.h>
#include <cctype>
#include <chrono>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "startup_bench: %s\n", what.c_str());
    std::exit(1);
}

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Xvfb on a display number of its own choosing, in a process group of its own.
struct XServer {
    pid_t pid = -1;
    std::string name;
    XServer() {
        int fds[2];
        if (::pipe(fds) != 0)
            die("pipe");
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-br", "-nolisten", "tcp",
                     "-noreset", nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        char buf[32] = {};
        std::size_t got = 0;
        pollfd p{fds[0], POLLIN, 0};
        while (got < sizeof buf - 1 && ::poll(&p, 1, 10000) > 0) {
            const ssize_t n = ::read(fds[0], buf + got, sizeof buf - 1 - got);
            if (n <= 0)
                break;
            got += std::size_t(n);
            if (std::memchr(buf, '\n', got))
                break;
        }
        ::close(fds[0]);
        if (got == 0)
            die("Xvfb did not start (scripts/install-deps installs it)");
        name = ":" + std::string(buf, std::strcspn(buf, "\n"));
    }
    ~XServer() {
        if (pid > 0) {
            ::kill(-pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// The X client that watches for the console.
class Watcher {
public:
    explicit Watcher(const std::string& display) {
        conn_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(conn_))
            die("cannot connect to " + display);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, screen_->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(conn_);
    }
    ~Watcher() { xcb_disconnect(conn_); }

    // A top-level window the size of the screen was mapped since the last call.
    bool fullScreenMapped() {
        bool mapped = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                xcb_get_geometry_reply_t* g =
                    xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, map->window), nullptr);
                if (g && g->width >= screen_->width_in_pixels && g->height >= screen_->height_in_pixels)
                    mapped = true;
                std::free(g);
            }
            std::free(event);
        }
        return mapped;
    }

    // Share of pixels on five rows across the screen that are not the black of the bare root.
    double paintedShare() {
        int lit = 0, all = 0;
        const int w = screen_->width_in_pixels, h = screen_->height_in_pixels;
        for (int row = 1; row <= 5; ++row) {
            xcb_get_image_reply_t* image =
                xcb_get_image_reply(conn_,
                                    xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, 0,
                                                  int16_t(h * row / 6), uint16_t(w), 1, ~0u),
                                    nullptr);
            if (!image)
                continue;
            const uint8_t* data = xcb_get_image_data(image);
            const int length = xcb_get_image_data_length(image);
            for (int i = 0; i + 3 < length; i += 4, ++all)
                if (data[i] | data[i + 1] | data[i + 2])
                    ++lit;
            std::free(image);
        }
        return all ? double(lit) / all : 0;
    }

    int fd() const { return xcb_get_file_descriptor(conn_); }

private:
    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

struct Start {
    pid_t pid = -1;
    double mappedMs = 0;
    double paintedMs = 0;
};

Start startStation(const QString& exe, const std::string& display, const QString& log, Watcher& watcher) {
    const QByteArray program = QFile::encodeName(exe), logPath = QFile::encodeName(log);
    watcher.fullScreenMapped();  // what an earlier start left
    Start s;
    const auto t0 = Clock::now();
    s.pid = ::fork();
    if (s.pid == 0) {
        ::setpgid(0, 0);
        ::setenv("DISPLAY", display.c_str(), 1);
        ::unsetenv("QT_QPA_PLATFORM");
        const int out = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execl(program.constData(), program.constData(), nullptr);
        ::_exit(127);
    }
    bool mapped = false;
    while (msSince(t0) < 20000) {
        int status = 0;
        if (::waitpid(s.pid, &status, WNOHANG) == s.pid)
            die("the station ended during its start; see " + log.toStdString());
        if (!mapped) {
            pollfd p{watcher.fd(), POLLIN, 0};
            ::poll(&p, 1, 1);
            if (watcher.fullScreenMapped()) {
                mapped = true;
                s.mappedMs = msSince(t0);
            }
            continue;
        }
        if (watcher.paintedShare() > 0.5) {
            s.paintedMs = msSince(t0);
            return s;
        }
        ::usleep(500);
    }
    die(mapped ? "the console was mapped but never painted" : "no full-screen window within 20 s");
}

void stopStation(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        ::usleep(10000);
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

double residentMb(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

// The screenshot as ImageMagick takes it, and the share of its pixels that are not black.
double screenshotShare(const std::string& display, const QString& file) {
    QProcess import;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
    import.setProcessEnvironment(env);
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-depth"),
                                            QStringLiteral("8"), QStringLiteral("ppm:") + file});
    if (!import.waitForFinished(30000) || import.exitCode() != 0)
        return -1;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray ppm = f.readAll();
    // "P6\nW H\nMAX\n" then RGB triples.
    int fields = 0;
    qsizetype pos = 0;
    while (fields < 4 && pos < ppm.size()) {
        while (pos < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[pos])))
            ++pos;
        while (pos < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[pos])))
            ++pos;
        ++fields;
    }
    ++pos;
    qsizetype lit = 0, all = 0;
    for (; pos + 2 < ppm.size(); pos += 3, ++all)
        if (ppm[pos] | ppm[pos + 1] | ppm[pos + 2])
            ++lit;
    return all ? double(lit) / double(all) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int runs = 10, runSeconds = 10;
    QString screenshot;
    bool floor = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--floor") {
            floor = true;
            --i;
            continue;
        }
        if (i + 1 >= argc)
            die("no value for " + flag);
        if (flag == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--run-seconds")
            runSeconds = std::max(2, std::atoi(argv[i + 1]));
        else if (flag == "--screenshot")
            screenshot = QString::fromLocal8Bit(argv[i + 1]);
        else
            die("unknown flag " + flag);
    }
    const int years = blend::bench::historyYears();

    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("blendstation"));
    const QString built = floor ? QStringLiteral(BLEND_STARTUP_FLOOR) : QStringLiteral(BLEND_STATION);
    if (!QFile::copy(built, exe))
        die("cannot copy " + built.toStdString());
    QFile::copy(QFileInfo(built).absolutePath() + QStringLiteral("/BOOK.xls"),
                dir.filePath(QStringLiteral("BOOK.xls")));
    blend::bench::makeDatabase(dir.filePath(QStringLiteral("DB1.mdb")), years);
    blend::bench::Pty meters, controller;
    blend::bench::LineWatch line(meters.master, true);
    QFile::link(meters.path, dir.filePath(QStringLiteral("COM1")));
    QFile::link(controller.path, dir.filePath(QStringLiteral("COM2")));

    XServer display;
    Watcher watcher(display.name);
    const QString log = dir.filePath(QStringLiteral("station.log"));
    std::printf("history %d years, display %s; exec to the mapped console and to its first paint (ms):\n", years,
                display.name.c_str());
    std::vector<double> painted, mapped;
    for (int run = 1; run <= runs; ++run) {
        const qint64 execAt = line.now();
        const Start s = startStation(exe, display.name, log, watcher);
        painted.push_back(s.paintedMs);
        mapped.push_back(s.mappedMs);
        std::printf("  start %2d: mapped %6.1f, painted %6.1f\n", run, s.mappedMs, s.paintedMs);
        if (floor) {
            stopStation(s.pid);
            ::usleep(200000);
            if (run == runs)
                std::printf("RESULT floor_p50_ms=%.1f floor_max_ms=%.1f\n", blend::bench::percentile(painted, 0.5),
                            blend::bench::percentile(painted, 1.0));
            continue;
        }
        if (run < runs) {
            stopStation(s.pid);
            ::usleep(200000);
            continue;
        }
        // The last start runs on: its memory and its poll.
        QThread::sleep(runSeconds);
        const double rss = residentMb(s.pid);
        const qint64 end = line.now();
        const std::vector<qint64> arrivals = line.arrivals();
        std::vector<double> gaps;
        double firstPoll = -1;
        for (std::size_t i = 0; i < arrivals.size(); ++i) {
            if (arrivals[i] < execAt)
                continue;
            if (firstPoll < 0)
                firstPoll = double(arrivals[i] - execAt);
            else if (arrivals[i] <= end)
                gaps.push_back(double(arrivals[i] - arrivals[i - 1]));
        }
        double share = -1;
        if (!screenshot.isEmpty())
            share = screenshotShare(display.name, screenshot);
        stopStation(s.pid);
        std::printf("resident memory after %d s: %.1f MB\n", runSeconds, rss);
        std::printf("first poll letter %.0f ms after exec (the poll timer's first 500 ms period included)\n",
                    firstPoll);
        std::printf("poll gaps over the run: %zu, median %.0f ms, worst %.0f ms\n", gaps.size(),
                    blend::bench::percentile(gaps, 0.5), blend::bench::percentile(gaps, 1.0));
        if (!screenshot.isEmpty())
            std::printf("screenshot %s: %.0f %% of its pixels painted\n", qPrintable(screenshot), share * 100);
        std::printf(
            "RESULT startup_p50_ms=%.1f startup_max_ms=%.1f mapped_p50_ms=%.1f rss_mb=%.1f "
            "poll_gap_median_ms=%.0f poll_gap_worst_ms=%.0f first_poll_less_period_ms=%.0f "
            "screenshot_share=%.2f\n",
            blend::bench::percentile(painted, 0.5), blend::bench::percentile(painted, 1.0),
            blend::bench::percentile(mapped, 0.5), rss, blend::bench::percentile(gaps, 0.5),
            blend::bench::percentile(gaps, 1.0), firstPoll - 500, share);
    }
    return 0;
}
