// plant-simulator: the belt scales and the feeder controller of the blending line on
// pseudo-terminals, linked as COM1 and COM2 into the station's program folder.
#include "control_server.h"
#include "frame_log.h"
#include "meter_reply.h"
#include "plant_simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace blend::sim;

namespace {

// The write end [1] belongs to onSignal and the read end [0] to the notifier in main. The pair
// sits at file scope because a signal handler receives nothing but the signal number, and it must
// be open before the handlers are installed.
int signalPipe[2] = {-1, -1};
// Filled in main once all options are added, so usageError must not be called before that: it
// would print no help.
QString usageText;  // the parser's help, shown after every wrong argument

// Runs in signal context, where only async-signal-safe calls such as write() are allowed: no Qt,
// no printing, no allocation. The one byte carries the signal's number (15 for SIGTERM) to the
// notifier in main, which does the rest inside the event loop.
void onSignal(int signo) {
    const char c = char(signo);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

// Ends the process through std::exit, which does not destroy main's local objects. It is therefore
// only fit for the checks made before the simulator starts and sets up its links. As it never
// returns, callers can use the checked value right after the test.
[[noreturn]] void usageError(const QString& message) {
    std::fprintf(stderr, "plant-simulator: %s\n\n%s", qPrintable(message), qPrintable(usageText));
    std::exit(2);
}

// Reads an option's value, or its default when it was not given, with both bounds allowed. "1.5"
// for a rate from 0 to 1 parses but exceeds hi, so the program ends with status 2; text that is no
// number ends it the same way.
double number(const QCommandLineParser& p, const QString& name, double lo, double hi) {
    bool ok = false;
    const double v = p.value(name).toDouble(&ok);
    if (!ok || v < lo || v > hi)
        usageError(QStringLiteral("--%1 wants a number from %2 to %3, not \"%4\"")
                       .arg(name)
                       .arg(lo)
                       .arg(hi)
                       .arg(p.value(name)));
    return v;
}

}  // namespace

// Exit status 2 means wrong arguments, 1 a failure at run time or an answer other than "ok" to
// --control; otherwise it is the event loop's own code. The arguments are checked before anything
// is opened or linked, so a typing mistake leaves nothing behind.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("plant-simulator"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Stands in for the four flow meters (COM1) and the feeder controller (COM2) of the blending line.\n"
        "Frames received on COM2 are logged as JSON lines; meter activity goes to stderr with --verbose.\n"
        "Plant faults are triggered through DIR/simulator.sock, one command a line:\n"
        "  empty BIN         the bin runs empty (flow falls to 0 within 3 s)    refill BIN\n"
        "  limit BIN T/H     the feeder delivers at most T/H\n"
        "  silent BIN        the meter stops answering                         answer BIN\n"
        "  drift BIN PCT     the flow drifts PCT % of the set flow per minute (may be negative)\n"
        "  clear BIN         all faults of the bin off\n"
        "  unplug LINE       line 1 (COM1, meters) or 2 (COM2, controller) goes away, its link left\n"
        "                    pointing at nothing, as a pulled-out adapter      plug LINE\n"
        "  status            set flow, flow, total and faults of each bin\n"
        "  quit              the simulator ends (a new one for the same DIR asks the old one so)\n"
        "  plant-simulator --control DIR COMMAND...   sends one and prints the answer (status 1 on error)."));
    // From the first word that is no option on, everything is a plain word. Without this the
    // "-2.5" in "--control DIR drift 4 -2.5" would be taken for an option. It also means that
    // options of the simulator itself must come before such a word.
    p.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    p.addHelpOption();
    // Without valueName the option is a plain switch. A default is both shown in the help and
    // returned by value(), but isSet() stays false for it, so the code below asks isSet() only
    // where leaving the option out has a meaning of its own.
    const auto opt = [&](const char* name, const char* help, const char* valueName = nullptr,
                         const char* def = nullptr) {
        QString text = QString::fromLatin1(help);
        if (def)
            text += QStringLiteral(" Default %1.").arg(QString::fromLatin1(def));
        QCommandLineOption o(QString::fromLatin1(name), text);
        if (valueName)
            o.setValueName(QString::fromLatin1(valueName));
        if (def)
            o.setDefaultValue(QString::fromLatin1(def));
        p.addOption(o);
    };
    opt("program-folder", "Folder that gets the COM1 and COM2 links (required).", "DIR");
    opt("frame-log", "Write the frame log to FILE (appended) instead of stdout.", "FILE");
    for (int b = 1; b <= kBins; ++b) {
        // Named variables keep the bytes alive while opt reads them through constData(); opt makes
        // its own QString copies.
        const QByteArray name = "total" + QByteArray::number(b);
        const QByteArray help = "Start total of meter " + QByteArray::number(b) + " in t.";
        opt(name.constData(), help.constData(), "T", "0");
    }
    opt("running", "Start with the line running at these set flows, t/h, bins 1 to 4 (comma list).", "F1,F2,F3,F4");
    opt("time-constant", "Seconds a feeder takes to reach 63% of a new set flow.", "S", "5");
    opt("flow-noise", "Standard deviation of the measured flow on a moving belt, t/h.", "X", "0.2");
    opt("reply-delay-ms", "Delay from poll letter to reply.", "N", "10");
    opt("no-pacing", "Send replies at once instead of at the line's 4800 Bd pace.");
    opt("parity-errors", "Share of replies with one digit received as \"?\".", "RATE", "0");
    opt("drop-chars", "Share of replies that lose one character.", "RATE", "0");
    opt("extra-chars", "Share of replies with one stray character inserted.", "RATE", "0");
    opt("garbage-z", "Share of replies preceded by noise holding a stray \"z\".", "RATE", "0");
    opt("silent-meter", "Meter of bin N never answers (repeatable, or a comma list).", "N");
    opt("late-reply-ms", "Replies start N ms after the poll, over the next poll (0: never late).", "N", "0");
    opt("late-rate", "Share of replies that are late when --late-reply-ms is given.", "RATE", "1");
    opt("seed", "Seed of the random faults and noise (default: from the clock).", "N");
    opt("verbose", "Log every poll and reply on stderr.");
    opt("fault",
        "Trigger a plant fault later: \"COMMAND at YYYY-MM-DDTHH:MM:SS\" (local time) or \"COMMAND after "
        "SECONDS\", e.g. \"empty 2 at 2026-12-22T15:54:30\" (repeatable).",
        "WHEN");
    opt("end-with", "End when the process PID ends (the demo that started the simulator).", "PID");
    opt("control", "Send the command given after it to the simulator running for DIR, print the answer.", "DIR");
    usageText = p.helpText();
    // Not process(): it exits 1 on an unknown option and prints no usage.
    if (!p.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "plant-simulator: %s\n\n%s", qPrintable(p.errorText()), qPrintable(p.helpText()));
        return 2;
    }
    // parse() only records --help, so it has to be acted on here, before the check for required
    // options could refuse a bare --help. showHelp ends the process.
    if (p.isSet(QStringLiteral("help")))
        p.showHelp(0);
    // The client side: it talks to a simulator already running and returns without starting one.
    // It stands before the --program-folder check because DIR is given with --control itself.
    if (p.isSet(QStringLiteral("control"))) {
        if (p.positionalArguments().isEmpty()) {
            std::fprintf(stderr, "plant-simulator: --control DIR wants a command after it, e.g. \"empty 2\"\n\n%s",
                         qPrintable(p.helpText()));
            return 2;
        }
        QString error;
        // The words are joined by single blanks, so limit 3 20 and a quoted "limit 3 20" send the
        // same line. 5000 is the time in milliseconds allowed for connecting and answering
        // together.
        const auto answer =
            sendControl(p.value(QStringLiteral("control")), p.positionalArguments().join(u' '), 5000, &error);
        if (!answer) {
            std::fprintf(stderr, "plant-simulator: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("%s\n", qPrintable(*answer));
        return answer->startsWith(QStringLiteral("ok")) ? 0 : 1;
    }
    // Catches a list split by blanks: "--running 25, 25, 30, 20" gives the option only "25," and
    // leaves the rest as loose words.
    if (!p.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "plant-simulator: unexpected argument \"%s\"\n\n%s",
                     qPrintable(p.positionalArguments().constFirst()), qPrintable(p.helpText()));
        return 2;
    }

    if (!p.isSet(QStringLiteral("program-folder")))
        usageError(QStringLiteral("--program-folder DIR is required"));

    SimOptions o;
    // The upper bound is the largest total the meter's 11 digits can show: 99999999.999 t is
    // 99,999,999,999 thousandths, one less than kTotalModulus.
    for (int b = 1; b <= kBins; ++b)
        o.startTotals[b - 1] = number(p, QStringLiteral("total%1").arg(b), 0, 99999999.999);
    if (p.isSet(QStringLiteral("running"))) {
        const QStringList flows = p.value(QStringLiteral("running")).split(',');
        for (int b = 1; b <= kBins; ++b) {
            // A list that is too short makes ok false before flows is indexed, so "25,25" is
            // refused at bin 3. The bound 99999.9 t/h equals kMaxFlowTenths, the most that six
            // digits of tenths can carry.
            bool ok = b <= flows.size();
            const double f = ok ? flows[b - 1].trimmed().toDouble(&ok) : 0;
            if (!ok || f < 0 || f > 99999.9)
                usageError(QStringLiteral("--running wants four set flows 0 to 99999.9, e.g. 25,25,30,20"));
            o.startFlows[b - 1] = f;
        }
    }
    o.timeConstant = number(p, QStringLiteral("time-constant"), 0, 3600);
    o.flowNoise = number(p, QStringLiteral("flow-noise"), 0, 1000);
    o.replyDelayMs = int(number(p, QStringLiteral("reply-delay-ms"), 0, 60000));
    o.wirePacing = !p.isSet(QStringLiteral("no-pacing"));
    o.verbose = p.isSet(QStringLiteral("verbose"));
    // A reference into o, so the faults set through it reach the simulator only if they are set
    // before sim is built from o.
    FaultOptions& f = o.faults;
    f.parityErrorRate = number(p, QStringLiteral("parity-errors"), 0, 1);
    f.dropCharRate = number(p, QStringLiteral("drop-chars"), 0, 1);
    f.extraCharRate = number(p, QStringLiteral("extra-chars"), 0, 1);
    f.garbageZRate = number(p, QStringLiteral("garbage-z"), 0, 1);
    f.lateReplyMs = int(number(p, QStringLiteral("late-reply-ms"), 0, 60000));
    f.lateRate = number(p, QStringLiteral("late-rate"), 0, 1);
    // Joining and splitting again treats repeated options and comma lists alike: "--silent-meter 1
    // --silent-meter 2,3" becomes 1, 2, 3. When the option is absent the loop does not run.
    for (const QString& item : p.values(QStringLiteral("silent-meter")).join(',').split(',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int bin = item.trimmed().toInt(&ok);
        if (!ok || bin < 1 || bin > kBins)
            usageError(QStringLiteral("--silent-meter wants a bin 1 to 4, not \"%1\"").arg(item));
        f.silent[bin - 1] = true;
    }
    if (p.isSet(QStringLiteral("seed"))) {
        bool ok = false;
        o.seed = p.value(QStringLiteral("seed")).toULongLong(&ok);
        if (!ok)
            usageError(QStringLiteral("--seed wants a whole number"));
    } else {
        // The seed is printed in the start message, so a run seeded from the clock can be given
        // the same seed again with --seed.
        o.seed = quint64(QDateTime::currentMSecsSinceEpoch());
    }

    std::vector<ScheduledCommand> scheduled;
    // Parsed now, though the timers are set only after the start, so that a mistyped fault stops
    // the program before any link is made.
    for (const QString& text : p.values(QStringLiteral("fault"))) {
        QString error;
        const auto s = parseScheduledCommand(text, QDateTime::currentDateTime(), &error);
        if (!s)
            usageError(QStringLiteral("--fault: %1").arg(error));
        scheduled.push_back(*s);
    }

    // 0 stands for "not asked for", which is why 0 is refused as a given process id.
    pid_t endWith = 0;
    if (p.isSet(QStringLiteral("end-with"))) {
        bool ok = false;
        endWith = pid_t(p.value(QStringLiteral("end-with")).toInt(&ok));
        if (!ok || endWith <= 0)
            usageError(
                QStringLiteral("--end-with wants a process id, not \"%1\"").arg(p.value(QStringLiteral("end-with"))));
    }

    // Declared before sim, and so destroyed after it: the frameReceived handler keeps a reference
    // to it. Without --frame-log the path is empty, which means standard output.
    FrameLog frameLog;
    QString error;
    if (!frameLog.open(p.value(QStringLiteral("frame-log")), &error))
        usageError(error);

    // Signals only wake the event loop; the links are removed on the normal way out.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        std::perror("plant-simulator: socketpair");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // System calls that a signal interrupts are restarted where the system allows it, instead of
    // failing with EINTR.
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(s, &sa, nullptr);
    // Writing to a reader that has gone, such as a closed pipe on standard output, then fails with
    // an error instead of killing the process before its links are removed.
    std::signal(SIGPIPE, SIG_IGN);
    // A signal that arrives before app.exec() is not lost: its byte waits in the socket until the
    // loop runs and this notifier fires.
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        char c = 0;
        if (::read(signalPipe[0], &c, 1) == 1)
            std::fprintf(stderr, "plant-simulator: signal %d, removing the links\n", int(c));
        app.quit();
    });

    // The process it ends with is watched through a pidfd, which becomes readable when that process
    // is gone however it ended (killed too), and stays right if its pid is used again.
    std::unique_ptr<QSocketNotifier> endWithNotifier;
    if (endWith > 0) {
        // Called by number, so no C library wrapper is needed. It fails when the process has
        // already ended, and the simulator then refuses to start instead of running on with
        // nothing to end it.
        const int fd = int(::syscall(SYS_pidfd_open, endWith, 0));
        if (fd < 0) {
            std::fprintf(stderr, "plant-simulator: process %d to end with: %s\n", int(endWith), std::strerror(errno));
            return 1;
        }
        endWithNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(endWithNotifier.get(), &QSocketNotifier::activated, &app, [&app, endWith] {
            std::fprintf(stderr, "plant-simulator: process %d ended, removing the links\n", int(endWith));
            app.quit();
        });
    }

    PlantSimulator sim(o);
    // Connected before start(), so that the first frame is logged too.
    QObject::connect(&sim, &PlantSimulator::frameReceived, &app,
                     [&frameLog](const ControllerFrame& frame) { frameLog.write(frame); });
    const QString folder = p.value(QStringLiteral("program-folder"));
    if (!sim.start(folder)) {
        std::fprintf(stderr, "plant-simulator: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    // Without its socket (a folder path too long for one, say) the simulator still plays the line.
    ControlServer control(&sim);
    QObject::connect(&control, &ControlServer::quitRequested, &app, [&app] {
        std::fprintf(stderr, "plant-simulator: asked to quit, removing the links\n");
        app.quit();
    });
    // Comes after sim.start(): listen() tells a simulator of an earlier run to quit, which is
    // right only once this run has taken over the COM links.
    const bool controlled = control.listen(folder);
    if (!controlled)
        std::fprintf(stderr, "plant-simulator: no control interface: %s\n", qPrintable(control.errorString()));
    else if (!control.replaced().isEmpty())
        std::fprintf(stderr, "plant-simulator: %s replaced: %s\n", qPrintable(ControlServer::socketPath(folder)),
                     qPrintable(control.replaced()));
    for (const ScheduledCommand& s : scheduled) {
        // A precise timer, because Qt's coarse ones may be off by 5 %, three minutes for a fault
        // an hour ahead. The longest delay, 20 days or 1,728,000,000 ms, still fits a 32-bit int.
        // With sim as context the timer cannot fire after sim is destroyed, and s is copied
        // because the loop variable is gone by then.
        QTimer::singleShot(std::chrono::milliseconds(s.delayMs), Qt::PreciseTimer, &sim, [&sim, s] {
            const QString answer = sim.apply(s.command);
            std::fprintf(stderr, "plant-simulator: scheduled %s: %s\n", qPrintable(commandText(s.command)),
                         qPrintable(answer));
            std::fflush(stderr);
        });
    }
    std::fprintf(stderr, "plant-simulator: COM1 (meters) -> %s, COM2 (controller) -> %s, control %s, seed %llu\n",
                 qPrintable(sim.meterDevice()), qPrintable(sim.controllerDevice()),
                 qPrintable(controlled ? ControlServer::socketPath(folder) : QStringLiteral("none")),
                 static_cast<unsigned long long>(o.seed));
    std::fflush(stderr);

    // A signal, the end of the watched process and the "quit" command all just call app.quit(), so
    // the clean-up below is the one way out of a running simulator.
    const int rc = app.exec();
    control.close();
    sim.stop();
    return rc;
}
