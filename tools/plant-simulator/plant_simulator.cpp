/*
 * Plays both devices of the line on four shared bin models: poll letters on COM1 are answered with
 * a bin's total and flow, and valid controller frames on COM2 set the bins' targets. Control
 * commands act on the same models and on the silent switches in options_. The models move only
 * through advance(), so the methods that report or change their flow or total once the simulator
 * runs call it first. The work is driven by port signals and timers, so it needs a running event
 * loop.
 */
#include "plant_simulator.h"

#include "meter_reply.h"

#include <QDateTime>
#include <QDir>
#include <QTime>
#include <QTimer>

#include <cmath>
#include <cstdio>

namespace blend::sim {

namespace {

// A controller frame is 47 ms on the wire at 9600 Bd; a fragment left this long has lost its end.
constexpr int kPartialFrameTimeoutMs = 1000;

// Writes other bytes as hex, for example a line feed as \x0a, so that stray bytes cannot break up
// a log line.
QString printable(const QByteArray& bytes) {
    QString out;
    for (char c : bytes) {
        if (c >= 0x20 && c < 0x7f)
            out += QChar(c);
        else
            out += QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QChar('0'));
    }
    return out;
}

}  // namespace

// rng_ takes its seed from options_, because the parameter has been moved from by then; options_
// must therefore be declared before rng_.
PlantSimulator::PlantSimulator(SimOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      partialTimer_(new QTimer(this)),
      modelTimer_(new QTimer(this)),
      rng_(options_.seed) {
    for (int b = 0; b < kBins; ++b) {
        bins_[b].setTimeConstant(options_.timeConstant);
        bins_[b].setTotal(options_.startTotals[b]);
        // A start flow is only a target. The flow itself begins at 0 and climbs: with a time
        // constant of 5 s, a target of 25 t/h gives about 15.8 t/h after 5 s.
        bins_[b].setTarget(options_.startFlows[b]);
    }
    clock_.start();
    partialTimer_->setSingleShot(true);
    // The stream stopped in the middle of a message. The fragment is decoded like any other
    // message, so it shows up in the log as a frame with a length error.
    connect(partialTimer_, &QTimer::timeout, this, [this] {
        if (auto partial = assembler_.takePartial())
            handleFrame(*partial);
    });
    // Totals grow between polls too, so a query between polls sees the belt moving.
    modelTimer_->setInterval(100);
    connect(modelTimer_, &QTimer::timeout, this, [this] { advance(); });
    connect(&meters_, &PtyPort::received, this, &PlantSimulator::onMeterBytes);
    connect(&controller_, &PtyPort::received, this, &PlantSimulator::onControllerBytes);
}

PlantSimulator::~PlantSimulator() {
    stop();
}

bool PlantSimulator::start(const QString& folder) {
    // Allows a second start(): ports still open from an earlier one are closed first.
    stop();
    if (!QDir().mkpath(folder)) {
        error_ = QStringLiteral("cannot create %1").arg(folder);
        return false;
    }
    const QDir dir(folder);
    // If COM1 fails, COM2 is not tried. stop() then closes whatever did open, and error_ keeps the
    // message for the caller.
    if (!meters_.open(dir.filePath(QStringLiteral("COM1")), 4800, &error_) ||
        !controller_.open(dir.filePath(QStringLiteral("COM2")), 9600, &error_)) {
        stop();
        return false;
    }
    meters_.setPacing(options_.wirePacing ? 4800 : 0, 11);
    controller_.setPacing(0, 10);  // the controller never answers
    // Leaves out the time before the start. Otherwise an hour spent stopped at 25 t/h would add 25
    // t in the first step.
    lastAdvanceNs_ = clock_.nsecsElapsed();
    modelTimer_->start();
    error_.clear();
    return true;
}

// The bin models are not reset, so totals and targets carry over to the next start().
void PlantSimulator::stop() {
    modelTimer_->stop();
    partialTimer_->stop();
    meters_.close();
    controller_.close();
}

void PlantSimulator::setTotals(const std::array<double, 4>& tonnes) {
    for (int b = 1; b <= kBins; ++b)
        setTotal(b, tonnes[b - 1]);
}

void PlantSimulator::setTotal(int bin, double tonnes) {
    // Counts the time up to now against the old total; otherwise it would be added to the new one.
    advance();
    bins_[bin - 1].setTotal(tonnes);
}

double PlantSimulator::currentFlow(int bin) const {
    advance();
    return bins_[bin - 1].flow();
}

double PlantSimulator::currentTotal(int bin) const {
    advance();
    return bins_[bin - 1].total();
}

double PlantSimulator::targetFlow(int bin) const {
    return bins_[bin - 1].target();
}

QString PlantSimulator::control(QStringView line) {
    QString error;
    const auto command = parseControlCommand(line, &error);
    return command ? apply(*command) : QStringLiteral("error ") + error;
}

// Answers start with "ok " or "error ", which --control in main turns into its exit status. For
// Unplug and Plug, c.bin holds the number of a line, 1 or 2, and not of a bin.
QString PlantSimulator::apply(const ControlCommand& c) {
    using Kind = ControlCommand::Kind;
    // Handled before the range checks, as the status covers all bins and does not use c.bin.
    if (c.kind == Kind::Status)
        return QStringLiteral("ok ") + status();
    if (c.kind == Kind::Unplug || c.kind == Kind::Plug) {
        if (c.bin < 1 || c.bin > 2)
            return QStringLiteral("error line must be 1 or 2, not %1").arg(c.bin);
        PtyPort& port = c.bin == 1 ? meters_ : controller_;
        const QString name = c.bin == 1 ? QStringLiteral("COM1 (meters)") : QStringLiteral("COM2 (controller)");
        QString answer;
        if (c.kind == Kind::Unplug) {
            port.unplug();
            answer = QStringLiteral("%1 unplugged").arg(name);
        } else {
            QString error;
            if (!port.plug(&error))
                return QStringLiteral("error %1 cannot be plugged in again: %2").arg(name, error);
            answer = QStringLiteral("%1 plugged in on %2").arg(name, port.slavePath());
        }
        verbose(QStringLiteral("control: %1").arg(answer));
        return QStringLiteral("ok ") + answer;
    }
    if (c.bin < 1 || c.bin > kBins)
        return QStringLiteral("error bin must be 1 to 4, not %1").arg(c.bin);
    // The fault acts from now on, on a model brought up to now.
    advance();
    BinModel& b = bins_[c.bin - 1];
    const QString bin = QString::number(c.bin);
    QString answer;
    switch (c.kind) {
        case Kind::Empty:
            b.setEmpty(true);
            answer = QStringLiteral("bin %1 runs empty").arg(bin);
            break;
        case Kind::Refill:
            // Ends only the emptiness; a limit or drift set on the bin stays.
            b.setEmpty(false);
            answer = QStringLiteral("bin %1 refilled").arg(bin);
            break;
        case Kind::Limit:
            // Replaces an earlier limit. Among the commands, only Clear removes it.
            b.setLimit(c.value);
            answer = QStringLiteral("feeder %1 delivers at most %2 t/h").arg(bin).arg(c.value);
            break;
        case Kind::Silent:
            options_.faults.silent[c.bin - 1] = true;
            answer = QStringLiteral("meter %1 stops answering").arg(bin);
            break;
        case Kind::Answer:
            options_.faults.silent[c.bin - 1] = false;
            answer = QStringLiteral("meter %1 answers again").arg(bin);
            break;
        case Kind::Drift:
            b.setDrift(c.value);
            answer = QStringLiteral("bin %1 drifts %2 %/min").arg(bin).arg(c.value);
            break;
        case Kind::Clear:
            b.clearFaults();
            // clearFaults() knows only the faults of the model; the silent switch lives in
            // options_ and has to be reset here.
            options_.faults.silent[c.bin - 1] = false;
            answer = QStringLiteral("bin %1 has no faults").arg(bin);
            break;
        // These kinds have returned above and are listed only to make the switch complete.
        case Kind::Unplug:
        case Kind::Plug:
        case Kind::Status:
            break;
    }
    verbose(QStringLiteral("control: %1").arg(answer));
    return QStringLiteral("ok ") + answer;
}

QString PlantSimulator::status() const {
    advance();
    QStringList parts;
    for (int n = 1; n <= kBins; ++n) {
        const BinModel& b = bins_[n - 1];
        QStringList faults;
        if (b.empty())
            faults << QStringLiteral("empty");
        // Tests whether a limit is set, not its value, so a limit of 0 t/h is listed too.
        if (b.limit())
            faults << QStringLiteral("limit %1").arg(*b.limit());
        if (options_.faults.silent[n - 1])
            faults << QStringLiteral("silent");
        // A drift set back to 0 keeps what has built up: -2 %/min for two minutes and then 0 shows
        // as "drift 0 (-4.0%)".
        if (b.drift() != 0 || b.driftOffset() != 0)
            faults << QStringLiteral("drift %1 (%2%)").arg(b.drift()).arg(b.driftOffset() * 100, 0, 'f', 1);
        parts << QStringLiteral("bin %1 set %2 flow %3 total %4 faults %5")
                     .arg(n)
                     .arg(b.target(), 0, 'f', 1)
                     .arg(b.flow(), 0, 'f', 1)
                     .arg(b.total(), 0, 'f', 3)
                     .arg(faults.isEmpty() ? QStringLiteral("none") : faults.join(u','));
    }
    for (const auto& [line, port] : {std::pair{1, &meters_}, std::pair{2, &controller_}})
        if (port->unplugged())
            parts << QStringLiteral("line %1 unplugged").arg(line);
    return parts.join(QStringLiteral("; "));
}

// Const so that the getters can bring the models up to date; bins_ and lastAdvanceNs_ must be
// mutable for that. The step is the real time since the last call, so extra calls only split it
// into smaller steps.
void PlantSimulator::advance() const {
    const qint64 now = clock_.nsecsElapsed();
    const double dt = (now - lastAdvanceNs_) / 1e9;
    lastAdvanceNs_ = now;
    for (auto& b : bins_)
        b.advance(dt);
}

bool PlantSimulator::chance(double rate) {
    // At rate 0 no random number is drawn, so a fault that is off does not shift the sequence of a
    // seeded run. The draw stays below 1, so rate 1 always hits.
    return rate > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < rate;
}

void PlantSimulator::verbose(const QString& line) const {
    if (!options_.verbose)
        return;
    std::fprintf(stderr, "%s %s\n", qPrintable(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"))),
                 qPrintable(line));
    std::fflush(stderr);
}

void PlantSimulator::onMeterBytes(const QByteArray& bytes) {
    for (char c : bytes) {
        const int bin = binForLetter(c);
        if (bin == 0) {
            std::fprintf(stderr, "plant-simulator: COM1 ignored byte 0x%02x\n", uchar(c));
            continue;
        }
        // Emitted for silent meters too, as the poll did arrive.
        emit pollReceived(bin);
        if (options_.faults.silent[bin - 1]) {
            verbose(QStringLiteral("poll %1: meter %2 silent").arg(QChar(c)).arg(bin));
            continue;
        }
        const auto& f = options_.faults;
        const bool late = f.lateReplyMs > 0 && chance(f.lateRate);
        const int delay = late ? f.lateReplyMs : options_.replyDelayMs;
        // Each poll has its own timer, so a late reply can go out after the reply to a later poll.
        // The values are read when the timer fires, not at the poll.
        QTimer::singleShot(delay, Qt::PreciseTimer, this, [this, bin] { sendReply(bin); });
    }
}

void PlantSimulator::sendReply(int bin) {
    // The port may have closed while the reply was waiting.
    if (!meters_.isOpen())
        return;
    advance();
    const BinModel& model = bins_[bin - 1];
    double measured = model.flow();
    // Noise touches only the reported flow, not the total, and a stopped belt reads exactly 0.
    if (measured > 0 && options_.flowNoise > 0)
        measured += std::normal_distribution<double>(0, options_.flowNoise)(rng_);
    // Noise may push a small flow below zero, so it is cut off at 0 before rounding: 24.96 t/h is
    // sent as 250 tenths.
    const QByteArray reply =
        encodeMeterReply(bin, model.totalThousandths(), std::llround(std::max(measured, 0.0) * 10));
    const QByteArray out = withFaults(reply);
    meters_.write(out);
    verbose(QStringLiteral("poll %1: %2%3")
                .arg(QChar(meterLetter(bin)), printable(out), out == reply ? QString() : QStringLiteral(" (faulted)")));
    emit replySent(bin, out);
}

// Works on its own copy, so sendReply can compare the result with the unfaulted reply. The faults
// are drawn one after another and can combine in one reply.
QByteArray PlantSimulator::withFaults(QByteArray reply) {
    const auto& f = options_.faults;
    auto pick = [this](qsizetype lo, qsizetype hi) { return std::uniform_int_distribution<qsizetype>(lo, hi)(rng_); };
    static constexpr char digits[] = "0123456789";
    // Indexes 1 to 17 are the total and flow digits, so the letter and the final "z" are spared.
    // This must come first, while the reply still has its full length.
    if (chance(f.parityErrorRate))
        reply[pick(1, 17)] = '?';
    if (chance(f.dropCharRate))
        reply.remove(pick(0, reply.size() - 1), 1);
    // The position may equal the size, which puts the stray digit after the end.
    if (chance(f.extraCharRate))
        reply.insert(pick(0, reply.size()), digits[pick(0, 9)]);
    if (chance(f.garbageZRate)) {
        // Line noise between replies that happens to hold the end character.
        QByteArray noise;
        const qsizetype n = pick(1, 8);
        for (qsizetype i = 0; i < n; ++i)
            noise.append(digits[pick(0, 9)]);
        // The noise is one to eight digits with a "z" somewhere among them, so it ends a reply
        // before the real one has begun.
        noise.insert(pick(0, noise.size()), 'z');
        reply.prepend(noise);
    }
    return reply;
}

void PlantSimulator::onControllerBytes(const QByteArray& bytes) {
    for (const QByteArray& raw : assembler_.feed(bytes))
        handleFrame(raw);
    const QByteArray noise = assembler_.takeNoise();
    if (!noise.isEmpty())
        std::fprintf(stderr, "plant-simulator: COM2 ignored %lld bytes outside a frame: %s\n",
                     static_cast<long long>(noise.size()), qPrintable(printable(noise)));
    // Restarted with every chunk, so the timeout counts from the last bytes received and not from
    // the start of the message.
    if (assembler_.hasPartial())
        partialTimer_->start(kPartialFrameTimeoutMs);
    else
        partialTimer_->stop();
}

void PlantSimulator::handleFrame(const QByteArray& raw) {
    ControllerFrame frame = decodeControllerFrame(raw);
    lastFrame_ = frame;
    // An invalid frame leaves the targets as they were.
    if (frame.valid) {
        // The time until now still belongs to the old targets.
        advance();
        // A valid frame has all its fields, so setFlow can be dereferenced. A bin that is not told
        // to run gets 0 whatever its set flow says.
        for (int b = 1; b <= kBins; ++b)
            bins_[b - 1].setTarget(frame.binRuns(b) ? *frame.setFlow[b - 1] : 0);
        lastAccepted_ = frame;
    }
    // Sent for rejected frames as well, so that they are logged, and only after the targets have
    // changed.
    emit frameReceived(frame);
}

}  // namespace blend::sim
