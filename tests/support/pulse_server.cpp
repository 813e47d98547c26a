#include "pulse_server.h"

#include "support/pty_pair.h"

#include <sys/types.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>

namespace blend::test {

namespace {

// A loaded machine (the whole suite in parallel) can take many seconds to bring a server up; the
// tests' own timeout is the bound, not a guess at how fast the machine is.
constexpr int kStartMs = 60000;

// Runs a client of the server to its end, handling this process's events meanwhile; its output,
// or a null string when it failed.
QString runClient(const QString& program, const QStringList& arguments) {
    QProcess client;
    client.setProcessChannelMode(QProcess::SeparateChannels);
    client.start(program, arguments);
    if (!client.waitForStarted(5000))
        return {};
    processEventsUntil([&] { return client.state() == QProcess::NotRunning; }, 10000);
    if (client.state() != QProcess::NotRunning) {
        client.kill();
        client.waitForFinished(2000);
        return {};
    }
    if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0)
        return {};
    return QString::fromUtf8(client.readAllStandardOutput());
}

}  // namespace

PulseServer::PulseServer() {
    if (!dir_.isValid()) {
        failure_ = QStringLiteral("no temporary folder");
        return;
    }
    for (const char* sub : {"runtime", "state", "home"})
        QDir(dir_.path()).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(dir_.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString socket = dir_.filePath(QStringLiteral("native"));
    address_ = QStringLiteral("unix:") + socket;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir_.filePath(QStringLiteral("runtime/pulse")));
    env.insert(QStringLiteral("PULSE_STATE_PATH"), dir_.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("HOME"), dir_.filePath(QStringLiteral("home")));
    env.remove(QStringLiteral("PULSE_SERVER"));
    daemon_.setProcessEnvironment(env);
    const QString log = dir_.filePath(QStringLiteral("pulseaudio.log"));
    daemon_.setStandardOutputFile(log);
    daemon_.setStandardErrorFile(log);
    daemon_.setChildProcessModifier([] { setpgid(0, 0); });
    // No default script, no autospawn, no realtime (which asks rtkit over D-Bus): a null sink and the
    // native protocol on the folder's socket, open to any client of this machine's user.
    daemon_.start(
        QStringLiteral("pulseaudio"),
        {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
         QStringLiteral("--use-pid-file=no"), QStringLiteral("--realtime=no"), QStringLiteral("--high-priority=no"),
         QStringLiteral("--log-target=stderr"), QStringLiteral("--load=module-null-sink sink_name=null"),
         QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket});
    QElapsedTimer waited;
    waited.start();
    if (!daemon_.waitForStarted(kStartMs)) {
        failure_ = QStringLiteral("pulseaudio cannot be started: ") + daemon_.errorString();
        return;
    }
    serverVariable_.set("PULSE_SERVER", address_.toUtf8());
    const bool up = processEventsUntil(
        [&] {
            return daemon_.state() == QProcess::NotRunning ||
                   (QFile::exists(socket) && !runClient(QStringLiteral("pactl"), {QStringLiteral("info")}).isNull());
        },
        kStartMs);
    if (up && daemon_.state() != QProcess::NotRunning)
        return;
    QFile text(log);
    text.open(QIODevice::ReadOnly);
    failure_ = (daemon_.state() == QProcess::NotRunning
                    ? QStringLiteral("pulseaudio ended after %1 ms: ").arg(waited.elapsed())
                    : QStringLiteral("pulseaudio did not answer within %1 ms: ").arg(waited.elapsed())) +
               QString::fromUtf8(text.readAll().right(2000));
}

PulseServer::~PulseServer() {
    serverVariable_.restore();
    if (daemon_.state() != QProcess::NotRunning) {
        // The pid is valid only while the daemon runs. SIGCONT goes first because a server held by
        // pause() would not act on SIGTERM until continued; SIGKILL follows if it is still there
        // after five seconds.
        const pid_t group = static_cast<pid_t>(daemon_.processId());
        ::kill(-group, SIGCONT);
        ::kill(-group, SIGTERM);
        if (!daemon_.waitForFinished(5000)) {
            ::kill(-group, SIGKILL);
            daemon_.waitForFinished(5000);
        }
    }
}

void PulseServer::pause() {
    // Without a process processId() is 0, and kill with 0 would stop the test's own process group.
    if (daemon_.state() != QProcess::NotRunning)
        ::kill(-static_cast<pid_t>(daemon_.processId()), SIGSTOP);
}

void PulseServer::resume() {
    if (daemon_.state() != QProcess::NotRunning)
        ::kill(-static_cast<pid_t>(daemon_.processId()), SIGCONT);
}

QString PulseServer::deadAddress() const {
    return QStringLiteral("unix:") + dir_.filePath(QStringLiteral("no_server_here"));
}

QList<qint64> PulseServer::streamProcesses() const {
    QList<qint64> pids;
    // A failed pactl gives a null string, which matches nothing: the result is then empty, as with
    // no streams.
    const QString listing = runClient(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    static const QRegularExpression pid(QStringLiteral(R"re(application\.process\.id = "(\d+)")re"));
    for (auto it = pid.globalMatch(listing); it.hasNext();)
        pids << it.next().captured(1).toLongLong();
    return pids;
}

int PulseServer::peakOver(int milliseconds) const {
    // Mono 16-bit samples make 44100 bytes a second: 500 ms asks for 22050 bytes, which are 11025
    // samples.
    constexpr int kRate = 22050;
    QProcess recorder;
    recorder.start(QStringLiteral("parec"), {QStringLiteral("--raw"), QStringLiteral("--device=null.monitor"),
                                             QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(kRate),
                                             QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
    if (!recorder.waitForStarted(5000))
        return -1;
    // An idle null sink's monitor brings its first samples only after a second or two: wait for the
    // samples of the time asked for rather than for the time itself.
    const qsizetype wanted = qsizetype(kRate) * 2 * milliseconds / 1000;
    QByteArray samples;
    processEventsUntil(
        [&] {
            samples += recorder.readAllStandardOutput();
            return samples.size() >= wanted;
        },
        milliseconds + 5000);
    // parec records until it is told to stop, so the verdict rests on the bytes received and not
    // on its exit status.
    recorder.terminate();
    recorder.waitForFinished(2000);
    if (samples.size() < wanted)
        return -1;
    int peak = 0;
    // Bytes past the wanted span are left out, and so is half a sample: 10 ms gives 441 bytes,
    // read as 220 samples.
    for (qsizetype i = 0; i + 1 < wanted; i += 2) {
        std::int16_t s = 0;
        std::memcpy(&s, samples.constData() + i, 2);
        peak = std::max(peak, std::abs(int(s)));
    }
    return peak;
}

}  // namespace blend::test
