/*
 * Runs a real mosquitto broker on the loopback address for tests, with its password file,
 * configuration, certificates and log in a temporary folder. The constructor prepares that folder
 * and starts the broker; port and folder stay the same afterwards, so a test can stop, freeze or
 * kill the broker and start it again where its clients expect it. Messages go in through
 * mosquitto_pub and come back through Subscriber, which keeps a mosquitto_sub process and turns
 * its output lines into messages. Setup steps that fail throw std::runtime_error with the
 * program's own output where there is any.
 */
#include "support/mosquitto_broker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace blend::test {

namespace {

// Binding to port 0 makes the kernel choose a free port, and getsockname() tells which. The socket
// never listened or connected, so the number can be bound again as soon as it is closed.
int freePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// A connection that succeeds shows that the port is being served, which a running process alone
// does not.
bool listening(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(quint16(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

void run(const QString& program, const QStringList& arguments, const QString& folder) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(program, arguments);
    // waitForFinished() is also false when the program could not be started, so a tool that is not
    // installed ends up here too. The command line in the message then tells which one.
    if (!p.waitForFinished(30'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error((program + u' ' + arguments.join(u' ') + QStringLiteral(": ") +
                                  QString::fromLocal8Bit(p.readAllStandardError()))
                                     .toStdString());
}

void write(const QString& path, const QByteArray& text) {
    QFile f(path);
    // A short write counts as a failure. The file is closed on return, so its content is there for
    // the program started next.
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        throw std::runtime_error(("cannot write " + path).toStdString());
}

void makeCertificates(const QString& dir) {
    const QString openssl = QStringLiteral("openssl");
    // -nodes leaves the keys without a passphrase; otherwise openssl and the broker would ask for
    // one, with nobody there to answer.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // Two unrelated authorities, of which only "ca" signs the server's certificate below. A client
    // that trusts only other-ca.crt must therefore refuse this broker.
    for (const char* ca : {"ca", "other-ca"})
        run(openssl,
            QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                QStringList{QStringLiteral("-keyout"), QStringLiteral("%1.key").arg(QLatin1String(ca)),
                            QStringLiteral("-out"), QStringLiteral("%1.crt").arg(QLatin1String(ca)),
                            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                            QStringLiteral("/CN=%1 of the test").arg(QLatin1String(ca))},
            dir);
    run(openssl,
        QStringList{QStringLiteral("req")} + ec +
            QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                        QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
        dir);
    // The address goes into the certificate as an alternative name, because clients compare the
    // host they connect to with these names. It is handed over in a file at signing, as the
    // request made above does not contain it.
    write(dir + QStringLiteral("/server.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    run(openssl,
        {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
         QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
         QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.crt"),
         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")},
        dir);
}

// Started as root, mosquitto changes to an account of its own, which could not read the private
// temporary folder. Naming the present user in the configuration prevents that.
QByteArray currentUser() {
    const passwd* pw = getpwuid(geteuid());
    return pw ? QByteArray(pw->pw_name) : QByteArray("root");
}

}  // namespace

MosquittoBroker::MosquittoBroker(bool tls, const QByteArray& extra, bool persistence) : tls_(tls), port_(freePort()) {
    const QString dir = dir_.path();
    // -c creates the password file anew, which is right only here; addUser() leaves it out so that
    // the existing names stay.
    run(QStringLiteral("mosquitto_passwd"),
        {QStringLiteral("-b"), QStringLiteral("-c"), QStringLiteral("passwd"), user(), password()}, dir);
    QByteArray conf = "listener " + QByteArray::number(port_) + " 127.0.0.1\n" + "allow_anonymous false\n" +
                      "password_file " + (dir + QStringLiteral("/passwd")).toUtf8() + "\n" +
                      (persistence ? "persistence true\n" : "persistence false\n") + "persistence_location " +
                      dir.toUtf8() + "/\n" + "user " + currentUser() + "\n" + "log_dest stderr\nlog_type all\n";
    if (tls) {
        makeCertificates(dir);
        // These settings belong to the listener opened at the top of the configuration, so they
        // must come after it and before any other listener that extra may add.
        conf += "cafile " + caFile().toUtf8() + "\ncertfile " + (dir + QStringLiteral("/server.crt")).toUtf8() +
                "\nkeyfile " + (dir + QStringLiteral("/server.key")).toUtf8() + "\n";
    }
    write(dir + QStringLiteral("/mosquitto.conf"), conf + extra);
    start();
}

MosquittoBroker::~MosquittoBroker() {
    stop();
}

void MosquittoBroker::start() {
    // Makes start() a restart when a broker is still running; the port must be free before the new
    // one can take it.
    stop();
    process_ = std::make_unique<QProcess>();
    // The broker leads a process group of its own, so that the signals sent to the negative
    // process id reach it and any children, but not the test.
    process_->setChildProcessModifier([] { setpgid(0, 0); });
    // Appended, so log() still has the lines from before a restart.
    process_->setStandardErrorFile(dir_.filePath(QStringLiteral("mosquitto.log")), QIODevice::Append);
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->start(QStringLiteral("mosquitto"),
                    {QStringLiteral("-c"), dir_.filePath(QStringLiteral("mosquitto.conf"))});
    const QDeadlineTimer deadline(10'000);
    while (!deadline.hasExpired()) {
        if (listening(port_))
            return;
        if (process_->state() == QProcess::NotRunning)
            break;
        QThread::msleep(20);
    }
    throw std::runtime_error(("mosquitto did not start: " + log()).toStdString());
}

void MosquittoBroker::stop() {
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        ::kill(-pid_t(process_->processId()), SIGTERM);
        // A broker stopped by freeze() does not act on SIGTERM while it is stopped, so it uses up
        // these ten seconds and is then ended by SIGKILL, which works on a stopped process too.
        if (!process_->waitForFinished(10'000)) {
            ::kill(-pid_t(process_->processId()), SIGKILL);
            process_->waitForFinished(5'000);
        }
    }
    process_.reset();
}

// The sockets of a stopped process stay open and the kernel still accepts data for them, so
// clients see a broker that has gone silent, not a closed connection.
void MosquittoBroker::freeze() {
    if (process_ && process_->state() != QProcess::NotRunning)
        ::kill(-pid_t(process_->processId()), SIGSTOP);
}

// Unlike stop(), this gives the broker no chance to save its persistent state or take leave of its
// clients.
void MosquittoBroker::kill() {
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        ::kill(-pid_t(process_->processId()), SIGKILL);
        process_->waitForFinished(5'000);
    }
    process_.reset();
}

QString MosquittoBroker::log() const {
    QFile f(dir_.filePath(QStringLiteral("mosquitto.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool MosquittoBroker::publish(const QString& topic, const QByteArray& payload, bool retain, const QString& asUser,
                              const QString& password) const {
    // With asUser empty the broker's own account is used and the password argument is ignored. The
    // parameter hides the static password(), hence the qualified call.
    QStringList args{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                     QStringLiteral("-p"), QString::number(port_),
                     QStringLiteral("-u"), asUser.isEmpty() ? user() : asUser,
                     QStringLiteral("-P"), asUser.isEmpty() ? MosquittoBroker::password() : password,
                     QStringLiteral("-q"), QStringLiteral("1"),
                     QStringLiteral("-t"), topic,
                     QStringLiteral("-s")};
    if (retain)
        args << QStringLiteral("-r");
    if (tls_)
        args << QStringLiteral("--cafile") << caFile();
    QProcess p;
    p.start(QStringLiteral("mosquitto_pub"), args);
    p.write(payload);
    // With -s the message is everything up to the end of the input, so mosquitto_pub sends nothing
    // until this channel is closed.
    p.closeWriteChannel();
    // At QoS 1 the broker acknowledges the message, so true means that it was taken, not merely
    // sent. The wait blocks the caller's event loop.
    return p.waitForFinished(60'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void MosquittoBroker::addUser(const QString& name, const QString& password) {
    // The broker reads its password file when it starts, so a name added while it is running
    // counts from the next start().
    run(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-b"), QStringLiteral("passwd"), name, password},
        dir_.path());
}

Subscriber::Subscriber(const MosquittoBroker& broker, const QString& topic) : process_(std::make_unique<QProcess>()) {
    // The fixed client id and -c make the session persistent: the broker keeps QoS 1 messages for
    // it while no subscriber is connected. Two subscribers cannot run side by side, as the broker
    // drops the older connection with the same id.
    QStringList args{QStringLiteral("-h"),
                     QStringLiteral("127.0.0.1"),
                     QStringLiteral("-p"),
                     QString::number(broker.port()),
                     QStringLiteral("-u"),
                     MosquittoBroker::user(),
                     QStringLiteral("-P"),
                     MosquittoBroker::password(),
                     QStringLiteral("-q"),
                     QStringLiteral("1"),
                     QStringLiteral("-c"),
                     QStringLiteral("-i"),
                     QStringLiteral("test-subscriber"),
                     QStringLiteral("-t"),
                     topic,
                     QStringLiteral("-F"),
                     QStringLiteral("%r %t %p")};
    if (broker.tls())
        args << QStringLiteral("--cafile") << broker.caFile();
    process_->setChildProcessModifier([] { setpgid(0, 0); });
    QObject::connect(process_.get(), &QProcess::readyReadStandardOutput, [this] { read(); });
    process_->start(QStringLiteral("mosquitto_sub"), args);
    process_->waitForStarted(5'000);
    // Subscribed once the broker has the session: a moment on a local broker.
    collectFor(300);
}

Subscriber::~Subscriber() {
    if (process_->state() != QProcess::NotRunning) {
        ::kill(-pid_t(process_->processId()), SIGTERM);
        process_->waitForFinished(5'000);
    }
}

// Output arrives in arbitrary pieces, so an unfinished line waits in pending_ for its rest. For "1
// a/b {}" the spaces are at 1 and 5, which gives the topic from position 2 with length 3 and the
// payload from 6. Later spaces stay in the payload, but a topic must have none, and a payload must
// fit on one line. A payload that is no JSON object is kept as an empty one.
void Subscriber::read() {
    pending_ += process_->readAllStandardOutput();
    qsizetype end;
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        // "%r %t %p": retained flag, topic, payload.
        const qsizetype a = line.indexOf(' '), b = line.indexOf(' ', a + 1);
        if (a < 0 || b < 0)
            continue;
        messages_.push_back({QString::fromUtf8(line.mid(a + 1, b - a - 1)),
                             QJsonDocument::fromJson(line.mid(b + 1)).object(), line.left(a) == "1"});
    }
}

// done() is given all messages since the subscriber was made, so one that came before the call can
// satisfy it at once.
bool Subscriber::waitFor(const std::function<bool(const std::vector<Message>&)>& done, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!done(messages_)) {
        if (deadline.hasExpired())
            return false;
        // Keeps the objects of the test's own thread working, so that code under test can send
        // what is being waited for.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        process_->waitForReadyRead(10);
        read();
    }
    return true;
}

void Subscriber::collectFor(int ms) {
    // The condition never holds, so the whole time is spent and the false result means nothing.
    // What arrives is added to the messages already there.
    waitFor([](const auto&) { return false; }, ms);
}

// Copies, in the order of arrival; an empty suffix gives them all.
std::vector<Subscriber::Message> Subscriber::messages(const QString& topicSuffix) const {
    std::vector<Message> out;
    for (const Message& m : messages_)
        if (topicSuffix.isEmpty() || m.topic.endsWith(topicSuffix))
            out.push_back(m);
    return out;
}

}  // namespace blend::test
