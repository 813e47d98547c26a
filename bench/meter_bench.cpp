// Cost of the two field-link hot paths against the time their text takes on the wire.
// The counter "wire_ppm" is the cost of one operation in millionths of that wire time.
//   MeterReplyOnShownConsole: a meter reply written into the meters' end of the line until the
//     shown console has repainted the bin's labels with it (pty, receive event, parsing, labels,
//     repaint); counters us_p50, us_p99, us_max in microseconds. The console is as busy as a bad
//     shift makes it: the line started (so 实际总流量 and each bin's 实际配比 follow every reply) and
//     the alarm band listing five active alarms. The other two console benchmarks run on the same.
//   MeterTrickledReplyOnShownConsole: the same reply arriving three characters at a time, each piece
//     after the wire time of the one before; timed from the last piece to the repaint.
//   MeterReplyOnShownConsoleWhileTheToneSounds: the first with an alarm waiting for 确认, its tone
//     looping into a PulseAudio null sink of the benchmark's own (the tone reacts to alarm
//     transitions only, so the poll path should not feel it).
//   MeterReplyOneRead, MeterReplyCharByChar: the parser alone.
//   meter reply: 19 characters x 11 bits (start, 8 data, space parity, stop) at 4800 Bd = 43.5 ms
//   controller frame: 45 characters x 10 bits at 9600 Bd = 46.9 ms

#include "alarm/alarm_sound.h"
#include "bench_plant.h"
#include "core/controller_frame.h"
#include "core/meter_reply.h"
#include "events/station_events.h"

#include <QEvent>
#include <QLabel>

#include <QDir>
#include <optional>

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include <chrono>

namespace {

constexpr double kReplyWireSeconds = 19 * 11 / 4800.0;
constexpr double kFrameWireSeconds = 45 * 10 / 9600.0;

// Times the loop itself: the library reports times, not ratios of them.
class WireRatio {
public:
    WireRatio(benchmark::State& state, double wireSeconds)
        : state_(state), wireSeconds_(wireSeconds), start_(std::chrono::steady_clock::now()) {}
    ~WireRatio() {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        if (state_.iterations() > 0)
            state_.counters["wire_ppm"] = 1e6 * elapsed.count() / double(state_.iterations()) / wireSeconds_;
    }

private:
    benchmark::State& state_;
    double wireSeconds_;
    std::chrono::steady_clock::time_point start_;
};

// Notes the paint of a label.
class PaintSeen : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// A PulseAudio server with one null sink in a folder of its own, named by PULSE_SERVER while it runs.
class NullSinkServer {
public:
    NullSinkServer() {
        const QString socket = dir_.filePath(QStringLiteral("native"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* sub : {"runtime", "home"})
            QDir(dir_.path()).mkpath(QString::fromLatin1(sub));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("HOME"), dir_.filePath(QStringLiteral("home")));
        server_.setProcessEnvironment(env);
        server_.setStandardOutputFile(QProcess::nullDevice());
        server_.setStandardErrorFile(dir_.filePath(QStringLiteral("pulseaudio.log")));
        server_.start(QStringLiteral("pulseaudio"),
                      {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
                       QStringLiteral("--use-pid-file=no"), QStringLiteral("--realtime=no"),
                       QStringLiteral("--load=module-null-sink sink_name=null"),
                       QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket});
        if (!server_.waitForStarted(5000))
            return;
        for (int i = 0; i < 100 && !QFile::exists(socket) && server_.state() == QProcess::Running; ++i)
            blend::bench::runLoopFor(50);
        up_ = QFile::exists(socket);
        qputenv("PULSE_SERVER", (QStringLiteral("unix:") + socket).toUtf8());
    }
    ~NullSinkServer() {
        qunsetenv("PULSE_SERVER");
        server_.terminate();
        server_.waitForFinished(5000);
    }
    bool up() const { return up_; }

private:
    QTemporaryDir dir_;
    QProcess server_;
    bool up_ = false;
};

// Writes replies for the four bins in turn into the meters' end of the line under the shown console,
// each handed over by `write` (which starts the timer at the write the time counts from and says
// whether the line took it), and times until the console has repainted the bin's label.
// toneSounding: with an alarm waiting for 确认 and its tone playing meanwhile.
template <typename Write>
void timeReplyToRepaint(benchmark::State& state, qint64 total, qint64 step, Write write, bool toneSounding = false) {
    static const blend::core::SystemClock clock;
    blend::bench::HistoryPlant plant(clock, 0, false);
    std::optional<NullSinkServer> pulse;
    if (toneSounding) {
        pulse.emplace();
        if (!pulse->up() || !QFile::copy(QStringLiteral(BLEND_ALARM_TONE), plant.env.alarmTonePath())) {
            state.SkipWithError("no PulseAudio server or no alarm tone for it");
            return;
        }
    }
    blend::app::FormZhu window(plant.env);
    blend::bench::showConsole(window);
    // The line runs on all four bins (the worked example's start frame): the actual figures beside
    // the settings are worked out afresh at each reply.
    emit window.events().lineStarted("gW11110A141E280C0C0C0C0A0A0A0A1000000000005CG");
    // Five alarms waiting for 确认 in the band.
    using blend::core::AlarmKind;
    for (const blend::core::AlarmId id : {blend::core::AlarmId{AlarmKind::NoCoal, 2},
                                          {AlarmKind::FlowDeviation, 1},
                                          {AlarmKind::BlendDeviation, 3},
                                          {AlarmKind::MeterSilent, 4},
                                          {AlarmKind::LinkDown, 2}}) {
        blend::core::AlarmTransition raised;
        raised.atMs = clock.now().toMSecsSinceEpoch();
        raised.id = id;
        raised.to = blend::core::AlarmState::ActiveUnacked;
        emit window.events().alarmChanged(raised);
    }
    blend::bench::runLoopFor(toneSounding ? 500 : 100);
    const auto* shares = window.findChild<QLabel*>(QStringLiteral("Lab1_shibi"));
    const auto* count = window.findChild<QLabel*>(QStringLiteral("Lab_baoshu"));
    if (!shares || !count || !count->text().contains(u'5')) {
        state.SkipWithError("the console does not show the actual shares or the five alarms");
        return;
    }
    if (toneSounding) {
        const auto* sound = window.findChild<blend::alarm::AlarmSound*>();
        if (!sound || !sound->available() || !sound->calledFor()) {
            state.SkipWithError("the alarm tone does not sound");
            return;
        }
    }
    std::array<PaintSeen, 4> seen;
    for (int b = 0; b < 4; ++b)
        window.findChild<QLabel*>(QStringLiteral("Lab%1_lei").arg(b + 1))->installEventFilter(&seen[b]);
    std::vector<double> samples;
    int bin = 0;
    for (auto _ : state) {
        bin = bin % 4 + 1;
        total += step;
        const QByteArray reply = blend::sim::encodeMeterReply(bin, total, 1000 + total % 500);
        seen[bin - 1].painted = false;
        QElapsedTimer timer;
        if (!write(plant.meters.master, reply, timer)) {
            state.SkipWithError("cannot write to the meter line");
            return;
        }
        while (!seen[bin - 1].painted && timer.elapsed() < 200)
            QCoreApplication::processEvents();
        blend::bench::settle();
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (!seen[bin - 1].painted) {
            state.SkipWithError("the label was not repainted");
            return;
        }
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);
        // The next reply comes with the next poll, not at once.
        blend::bench::runLoopFor(2);
    }
    if (shares->text() == QStringLiteral("--")) {
        state.SkipWithError("the actual shares did not follow the replies");
        return;
    }
    blend::bench::reportPercentiles(state, "us", samples);
}

void MeterReplyOnShownConsole(benchmark::State& state) {
    timeReplyToRepaint(state, 5000000, 123, [](int line, const QByteArray& reply, QElapsedTimer& timer) {
        timer.start();
        return ::write(line, reply.constData(), size_t(reply.size())) == reply.size();
    });
}
BENCHMARK(MeterReplyOnShownConsole)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

void MeterReplyOnShownConsoleWhileTheToneSounds(benchmark::State& state) {
    timeReplyToRepaint(
        state, 6000000, 123,
        [](int line, const QByteArray& reply, QElapsedTimer& timer) {
            timer.start();
            return ::write(line, reply.constData(), size_t(reply.size())) == reply.size();
        },
        true);
}
BENCHMARK(MeterReplyOnShownConsoleWhileTheToneSounds)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The same on a slow adapter that hands the line over a few characters at a time, with the wire time
// of those characters between them: timed from the write of the last ones until the console has
// repainted the label. The earlier pieces are handled while the rest is still on the wire.
void MeterTrickledReplyOnShownConsole(benchmark::State& state) {
    constexpr int kPiece = 3;
    constexpr int kPieceWireMs = int(kPiece * 11 * 1000 / 4800.0 + 0.5);
    timeReplyToRepaint(state, 7000000, 321, [](int line, const QByteArray& reply, QElapsedTimer& timer) {
        for (qsizetype at = 0; at < reply.size(); at += kPiece) {
            const QByteArray piece = reply.mid(at, kPiece);
            const bool last = at + kPiece >= reply.size();
            if (last)
                timer.start();
            if (::write(line, piece.constData(), size_t(piece.size())) != piece.size())
                return false;
            if (!last)
                blend::bench::runLoopFor(kPieceWireMs);  // waiting in the event loop, as the station does
        }
        return true;
    });
}
BENCHMARK(MeterTrickledReplyOnShownConsole)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

// One reply as the port hands it over (bytes of one read) to the two label texts.
void MeterReplyOneRead(benchmark::State& state) {
    const QByteArray bytes("a10987650000432100z");
    blend::core::MeterReceiver receiver;
    const WireRatio ratio(state, kReplyWireSeconds);
    for (auto _ : state) {
        auto reading = receiver.feed(QString::fromLatin1(bytes));
        benchmark::DoNotOptimize(reading);
    }
}
BENCHMARK(MeterReplyOneRead);

// The same reply when the port raises one receive event per character.
void MeterReplyCharByChar(benchmark::State& state) {
    const QByteArray bytes("a10987650000432100z");
    blend::core::MeterReceiver receiver;
    const WireRatio ratio(state, kReplyWireSeconds);
    for (auto _ : state) {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            auto reading = receiver.feed(QString::fromLatin1(bytes.constData() + i, 1));
            benchmark::DoNotOptimize(reading);
        }
    }
}
BENCHMARK(MeterReplyCharByChar);

void ControllerFrameBuild(benchmark::State& state) {
    blend::core::FrameValues values;
    values.runCode = {1, 2, 1, 2};
    values.setFlow = {25, 0, 120, 15};
    values.gainP = {10, 100, 55, 21};
    values.gainI = {1, 100, 18, 5};
    values.lineCommand = 1;
    const WireRatio ratio(state, kFrameWireSeconds);
    for (auto _ : state) {
        auto frame = blend::core::buildControllerFrame(values);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(ControllerFrameBuild);

}  // namespace

int main(int argc, char** argv) {
    return blend::bench::runBenchmarks(argc, argv);
}
