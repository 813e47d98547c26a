#pragma once

// What the station benchmarks share: a program folder holding a database with years of bookings and
// port links to pseudo-terminals whose far ends a thread of the benchmark reads (stamping each poll
// letter as it comes off the line, and answering it as a meter would when asked to), the console
// shown on the offscreen platform, percentiles of samples, and the answering of message boxes.
//
// Environment:
//   BENCH_HISTORY_YEARS   years of bookings in the database (default 30; 0 for a new database)
//   BENCH_DB_TEMPLATE     a DB1.mdb to copy instead of making one (bench/check-goals makes one per size)
#include "app/environment.h"
#include "app/form_zhu.h"
#include "app/station.h"
#include "db/database.h"
#include "meter_reply.h"  // the plant simulator's
#include "plant_simulator.h"

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace blend::bench {

inline int historyYears() {
    const QByteArray years = qgetenv("BENCH_HISTORY_YEARS");
    return years.isEmpty() ? 30 : std::max(0, years.toInt());
}

// A new DB1.mdb (passwords b1 .. b4) with the given years of bookings, or a copy of BENCH_DB_TEMPLATE.
inline void makeDatabase(const QString& db, int years) {
    const QString tmpl = qEnvironmentVariable("BENCH_DB_TEMPLATE");
    if (!tmpl.isEmpty()) {
        if (!QFile::copy(tmpl, db))
            qFatal("cannot copy %s", qPrintable(tmpl));
        QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
        return;
    }
    QProcess builder;
    builder.start(QStringLiteral(BLEND_NEWDB), {db});
    builder.write("b1\nb2\nb3\nb4\n");
    builder.closeWriteChannel();
    builder.waitForFinished(60000);
    if (builder.exitCode() != 0)
        qFatal("cannot make %s", qPrintable(db));
    if (years <= 0)
        return;
    QProcess fill;
    fill.start(QStringLiteral("python3"),
               {QStringLiteral(BLEND_FILL_HISTORY), db, QStringLiteral("--years"), QString::number(years)});
    fill.waitForFinished(300000);
    if (fill.exitCode() != 0)
        qFatal("cannot fill %s with %d years", qPrintable(db), years);
}

// A pseudo-terminal for a port link; the slave stays open here so the master never reads EIO.
struct Pty {
    int master = -1;
    int slave = -1;
    QString path;
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            qFatal("no pseudo-terminal");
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
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
};

// The meters' end of the line, read by a thread of its own: the arrival time of every poll letter
// (ms on a monotonic clock that starts with the watch), and, when answering, a meter's reply to each.
class LineWatch {
public:
    LineWatch(int fd, bool answer) : fd_(fd), answer_(answer) {
        clock_.start();
        thread_ = std::thread([this] { run(); });
    }
    ~LineWatch() {
        stop_ = true;
        thread_.join();
    }
    qint64 now() const { return clock_.elapsed(); }
    std::vector<qint64> arrivals() const {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }
    // Gaps between consecutive letters that both arrived within [from, to]; the gap that crosses
    // "from" counts too, so a stall that began before the stretch is seen.
    std::vector<qint64> gapsBetween(qint64 from, qint64 to) const {
        std::lock_guard lock(mutex_);
        std::vector<qint64> gaps;
        for (std::size_t i = 1; i < arrivals_.size(); ++i)
            if (arrivals_[i] >= from && arrivals_[i - 1] <= to)
                gaps.push_back(arrivals_[i] - arrivals_[i - 1]);
        return gaps;
    }

private:
    void run() {
        std::array<qint64, 4> totals{1000000, 2000000, 3000000, 4000000};
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            char buf[64];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            const qint64 t = clock_.elapsed();
            for (ssize_t i = 0; i < n; ++i) {
                const int bin = sim::binForLetter(buf[i]);
                if (bin == 0)
                    continue;
                {
                    std::lock_guard lock(mutex_);
                    arrivals_.push_back(t);
                }
                if (answer_) {
                    totals[bin - 1] += 17;
                    const QByteArray reply = sim::encodeMeterReply(bin, totals[bin - 1], 1234 + bin);
                    [[maybe_unused]] const ssize_t w = ::write(fd_, reply.constData(), size_t(reply.size()));
                }
            }
        }
    }

    int fd_;
    bool answer_;
    QElapsedTimer clock_;
    std::atomic<bool> stop_ = false;
    mutable std::mutex mutex_;
    std::vector<qint64> arrivals_;
    std::thread thread_;
};

// Today at 15:56, inside shift 2's handover window, for the benches that press 交  班.
class HandoverClock final : public core::Clock {
public:
    QDateTime now() const override { return QDateTime(QDate::currentDate(), QTime(15, 56)); }
};

struct HistoryPlant {
    QTemporaryDir dir;
    Pty meters;
    Pty controller;
    LineWatch line;
    app::Environment env;

    // answer: the line's thread answers each poll as the meters do (the labels then show its values).
    explicit HistoryPlant(const core::Clock& clock, int years = historyYears(), bool answer = false)
        : line(meters.master, answer) {
        makeDatabase(dir.filePath(QStringLiteral("DB1.mdb")), years);
        if (!QFile::link(meters.path, dir.filePath(QStringLiteral("COM1"))) ||
            !QFile::link(controller.path, dir.filePath(QStringLiteral("COM2"))))
            qFatal("cannot link the ports into the benchmark's program folder");
        env.programFolder = dir.path();
        env.clock = &clock;
    }

    // Commissioned at the totals the answering meters start from (1000 t, 2000 t ...), so that a
    // booking books what they counted since and no bin is set aside.
    void commissionAtLineTotals() const {
        db::Database::open(env.databasePath())
            ->exec(QStringLiteral("UPDATE cunchu SET yihao='1000.0', erhao='2000.0', sanhao='3000.0', sihao='4000.0'; "
                                  "UPDATE cunchu2 SET yihaoL='1000.0', erhaoL='2000.0', sanhaoL='3000.0', "
                                  "sihaoL='4000.0'"));
    }
};

// Runs the event loop for a while, as the station's own loop would run between actions.
inline void runLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The console after the station's own start: loaded, started, shown at 1024 x 768 and painted once.
inline void showConsole(app::FormZhu& window) {
    window.load();
    window.start();
    window.setGeometry(0, 0, 1024, 768);
    window.show();
    runLoopFor(200);
}

// Every paint and posted event the last action left, done: what the operator waits for.
inline void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Answers each modal message box as the operator would, noting when it showed.
class BoxAnswerer {
public:
    BoxAnswerer() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shownAtNs = since.isValid() ? since.nsecsElapsed() : 0;
                lastText = box->text();
                ++answered;
                box->accept();
            }
        });
        timer_.start(1);
    }
    // Starts the clock of an action; shownAtNs is 0 until a box shows.
    void startAction() {
        shownAtNs = 0;
        since.start();
    }
    QElapsedTimer since;
    qint64 shownAtNs = 0;
    QString lastText;
    int answered = 0;

private:
    QTimer timer_;
};

// p50, p99 and the worst of samples, as counters named <prefix>_p50 ...
inline double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto index = static_cast<std::size_t>(p * double(v.size() - 1) + 0.5);
    return v[std::min(index, v.size() - 1)];
}
inline void reportPercentiles(benchmark::State& state, const char* prefix, const std::vector<double>& samples) {
    const std::string p(prefix);
    state.counters[p + "_p50"] = percentile(samples, 0.50);
    state.counters[p + "_p99"] = percentile(samples, 0.99);
    state.counters[p + "_max"] = percentile(samples, 1.0);
}

inline int runBenchmarks(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The station's fonts and locale, so that the console paints what it paints on the plant PC.
    app::prepareApplication(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace blend::bench
