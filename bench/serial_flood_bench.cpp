// A meter line that floods: what one receive event costs the console, and how late a timer fires
// while the flood goes on (it would never fire if a receive event took the flood to its end).
//   MeterFloodBite: one bite of garbage (the most a receive event takes) through the meter receiver.
//   TimerDuringFlood: a 1 ms single-shot timer on the event loop while another thread floods a pty
//     that a SerialPort reads the way the console does; "late_us" is the mean lateness, "worst_us"
//     the worst, "flood_MBps" what the loop still took of the flood meanwhile.

#include "core/meter_reply.h"
#include "link/serial_port.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>
#include <atomic>
#include <thread>

namespace {

QByteArray garbage(qsizetype size) {
    const QByteArray pattern = "a1098765000043210?z0123456789xx";
    QByteArray out;
    while (out.size() < size)
        out += pattern;
    return out.left(size);
}

void MeterFloodBite(benchmark::State& state) {
    const QString bite = QString::fromLatin1(garbage(4096));
    blend::core::MeterReceiver receiver;
    for (auto _ : state) {
        auto fed = receiver.feed(bite);
        benchmark::DoNotOptimize(fed);
    }
    state.SetBytesProcessed(state.iterations() * bite.size());
}
BENCHMARK(MeterFloodBite);

void TimerDuringFlood(benchmark::State& state) {
    // Non-blocking, so that the flood thread sees the stop flag when the line is full.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128];
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    blend::link::SerialPort port;
    port.open(QString::fromLocal8Bit(name));
    port.applySettings(QStringLiteral("4800,s,8,1"));
    blend::core::MeterReceiver receiver;
    qint64 taken = 0;
    QObject::connect(&port, &blend::link::SerialPort::readyRead, [&] {
        const QByteArray bite = port.readAll();
        taken += bite.size();
        benchmark::DoNotOptimize(receiver.feed(QString::fromLatin1(bite)));
    });

    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const QByteArray chunk = garbage(4096);
        while (!stop) {
            if (::write(master, chunk.constData(), size_t(chunk.size())) < 0) {
                pollfd p{master, POLLOUT, 0};
                ::poll(&p, 1, 10);
            }
        }
    });

    double lateSum = 0, worst = 0;
    QElapsedTimer total;
    total.start();
    const qint64 takenBefore = taken;
    for (auto _ : state) {
        QEventLoop loop;
        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(1, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        const double late = double(clock.nsecsElapsed()) / 1000 - 1000;
        lateSum += late;
        worst = std::max(worst, late);
    }
    const double seconds = double(total.nsecsElapsed()) / 1e9;
    stop = true;
    flood.join();
    port.close();
    ::close(master);
    state.counters["late_us"] = lateSum / double(state.iterations());
    state.counters["worst_us"] = worst;
    state.counters["flood_MBps"] = double(taken - takenBefore) / seconds / 1e6;
}
BENCHMARK(TimerDuringFlood)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
