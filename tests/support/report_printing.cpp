/*
 * Starts a private cupsd, gives access to what was printed on it, and turns PDFs and workbooks
 * into text that tests can compare. The other external programs go through run(), which turns a
 * missing tool, a timeout or a non-zero exit into std::runtime_error; tool() adds the server's
 * address and retries. Construction has a fixed order: folders and configuration, the daemon, an
 * answer from it, the queue, and only then CUPS_SERVER. Printed documents are afterwards read as
 * files from the spool.
 */
#include "report_printing.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <stdexcept>

namespace blend::test {

namespace {

// PATH comes first, then fixed folders: cupsd and lpadmin usually sit in /usr/sbin, which an
// ordinary user's PATH may lack.
QString findTool(const QString& name) {
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                                     QStringLiteral("/usr/lib/libreoffice/program")});
    if (path.isEmpty())
        throw std::runtime_error(name.toStdString() + " is not installed (run scripts/install-deps)");
    return path;
}

// Runs a program to its end; returns its output, throws with it when the program fails.
QString run(const QString& program, const QStringList& arguments, int timeoutMs = 30000, const QString& server = {}) {
    QProcess p;
    // The address goes into the child's environment alone, so a server can be spoken to before, or
    // without, this process's own CUPS_SERVER being changed.
    if (!server.isEmpty()) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CUPS_SERVER"), server);
        p.setProcessEnvironment(env);
    }
    // Error text joins the output so that it ends up in the exception, where tool() looks for the
    // reason.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(findTool(program), arguments);
    const bool done = p.waitForFinished(timeoutMs);
    const QString out = QString::fromUtf8(p.readAll());
    if (!done || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (!done)
            p.kill();
        throw std::runtime_error(
            (program + u' ' + arguments.join(u' ') + QStringLiteral(" failed: ") + out).toStdString());
    }
    return out;
}

void writeFile(const QString& path, const QString& text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text.toUtf8()) < 0)
        throw std::runtime_error(("cannot write " + path).toStdString());
}

// One CSV line as the office writes it: fields quoted when they hold a comma or a quote.
QStringList csvFields(const QString& line) {
    QStringList fields{QString()};
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == u'"' && i + 1 < line.size() && line[i + 1] == u'"') {
                fields.back() += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            fields.append(QString());
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

}  // namespace

PrivateCups::PrivateCups(quint16 ippPort) : setsServer_(ippPort == 0) {
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder for cupsd");
    const QString root = dir_.path();
    for (const char* sub : {"etc", "spool", "tmp", "cache", "state", "log"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    // Filters and backends run as lp: they need to reach the scratch folder, and a backend that
    // sends a job on reads it from the spool.
    QFile::setPermissions(root + QStringLiteral("/tmp"), QFileDevice::Permissions(0x7777));
    // Each hex digit holds the rights of one class: owner, current user, group, others. This
    // amounts to mode 0755, where the temporary folder was created for its owner alone.
    QFile::setPermissions(root, QFileDevice::Permissions(0x7755));
    // %2 becomes a second Listen line only when a port was given. The two Preserve settings keep
    // finished jobs and their documents, which jobs() and jobDocuments() depend on.
    writeFile(root + QStringLiteral("/etc/cupsd.conf"),
              QStringLiteral("Listen %1\n"
                             "%2"
                             "LogLevel info\n"
                             "DefaultAuthType None\n"
                             "PreserveJobFiles Yes\n"
                             "PreserveJobHistory Yes\n"
                             "Browsing No\n"
                             "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                             "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
                  .arg(socket(), ippPort ? QStringLiteral("Listen 127.0.0.1:%1\n").arg(ippPort) : QString()));
    writeFile(root + QStringLiteral("/etc/cups-files.conf"),
              QStringLiteral("ServerRoot %1/etc\nRequestRoot %1/spool\nTempDir %1/tmp\nCacheDir %1/cache\n"
                             "StateDir %1/state\nErrorLog %1/log/error_log\nAccessLog %1/log/access_log\n"
                             "PageLog %1/log/page_log\nFileDevice Yes\n")
                  .arg(root));

    cupsd_.setProgram(findTool(QStringLiteral("cupsd")));
    cupsd_.setArguments({QStringLiteral("-f"), QStringLiteral("-c"), root + QStringLiteral("/etc/cupsd.conf"),
                         QStringLiteral("-s"), root + QStringLiteral("/etc/cups-files.conf")});
    cupsd_.setStandardInputFile(QProcess::nullDevice());
    cupsd_.setStandardOutputFile(root + QStringLiteral("/log/cupsd.out"));
    cupsd_.setStandardErrorFile(root + QStringLiteral("/log/cupsd.out"));
    cupsd_.setChildProcessModifier([] { ::setpgid(0, 0); });
    cupsd_.start();
    if (!cupsd_.waitForStarted(10000))
        throw std::runtime_error("cupsd does not start: " + cupsd_.errorString().toStdString());

    // A constructor that throws gets no destructor call for its object, so the daemon is ended
    // here. CUPS_SERVER is still untouched at this point and needs no restoring.
    try {
        waitUntilUp();
        addQueue();
    } catch (...) {
        stop();
        throw;
    }

    if (setsServer_) {
        // The flag tells an unset variable from one set to an empty value, which qgetenv alone
        // does not; the destructor unsets the first and puts back the second.
        hadServer_ = qEnvironmentVariableIsSet("CUPS_SERVER");
        previousServer_ = qgetenv("CUPS_SERVER");
        qputenv("CUPS_SERVER", socket().toLocal8Bit());
    }
}

// Asks with lpstat, pausing 50 ms after a failure, which just means another try while time
// remains. The final failure carries cupsd's own output instead of lpstat's.
void PrivateCups::waitUntilUp() {
    const QString root = dir_.path();
    const QDeadlineTimer deadline(20000);
    for (;;) {
        try {
            run(QStringLiteral("lpstat"), {QStringLiteral("-r")}, 10000, socket());
            break;
        } catch (const std::runtime_error&) {
            if (deadline.hasExpired() || cupsd_.state() == QProcess::NotRunning) {
                QFile log(root + QStringLiteral("/log/cupsd.out"));
                log.open(QIODevice::ReadOnly);
                throw std::runtime_error("cupsd did not come up: " + log.readAll().toStdString());
            }
            QThread::msleep(50);
        }
    }
}

PrivateCups::~PrivateCups() {
    if (setsServer_) {
        if (hadServer_)
            qputenv("CUPS_SERVER", previousServer_);
        else
            qunsetenv("CUPS_SERVER");
    }
    stop();
}

// SIGTERM goes to cupsd alone so that it can shut down by itself; only after ten seconds is the
// whole group killed. Does nothing when the daemon is not running.
void PrivateCups::stop() {
    if (cupsd_.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(cupsd_.processId()), SIGTERM);
        if (!cupsd_.waitForFinished(10000)) {
            ::kill(static_cast<pid_t>(-cupsd_.processId()), SIGKILL);
            cupsd_.waitForFinished(5000);
        }
    }
}

QString PrivateCups::socket() const {
    return dir_.path() + QStringLiteral("/cups.sock");
}

QString PrivateCups::tool(const QString& program, const QStringList& arguments) const {
    // A server still settling in (just started, just changed) now and then refuses a connection.
    const QDeadlineTimer deadline(15000);
    for (;;) {
        try {
            return run(program, arguments, 30000, socket());
        } catch (const std::runtime_error& e) {
            // Other failures would not pass by waiting and are thrown at once.
            if (deadline.hasExpired() || !QString::fromUtf8(e.what()).contains(QStringLiteral("Unable to connect")))
                throw;
            QThread::msleep(100);
        }
    }
}

void PrivateCups::removeQueue() const {
    tool(QStringLiteral("lpadmin"), {QStringLiteral("-x"), QStringLiteral("capture")});
}

void PrivateCups::addQueue() const {
    // A queue without a driver hands the document on as it came; the file device drops it, the
    // spool keeps it.
    tool(QStringLiteral("lpadmin"),
         {QStringLiteral("-p"), QStringLiteral("capture"), QStringLiteral("-E"), QStringLiteral("-v"),
          QStringLiteral("file:///dev/null"), QStringLiteral("-m"), QStringLiteral("raw")});
    tool(QStringLiteral("lpadmin"), {QStringLiteral("-d"), QStringLiteral("capture")});
}

QList<PrivateCups::Job> PrivateCups::jobs() const {
    // ippPort() here is the CUPS function, not the constructor's parameter. The socket is named
    // outright, so this also works for a server that leaves CUPS_SERVER alone.
    http_t* http = httpConnect2(socket().toLocal8Bit().constData(), ippPort(), nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER,
                                1, 10000, nullptr);
    if (!http)
        throw std::runtime_error("cannot connect to the private cupsd");
    cups_job_t* list = nullptr;
    // The null name and the 0 ask for the jobs of all queues and all users. On failure the count
    // is -1, the loop does not run and the result is empty.
    const int n = cupsGetJobs2(http, &list, nullptr, 0, CUPS_WHICHJOBS_ALL);
    QList<Job> out;
    for (int i = 0; i < n; ++i)
        out << Job{list[i].id, QString::fromUtf8(list[i].title), QString::fromUtf8(list[i].dest), list[i].state};
    cupsFreeJobs(n, list);
    httpClose(http);
    std::sort(out.begin(), out.end(), [](const Job& a, const Job& b) { return a.id < b.id; });
    return out;
}

quint16 freeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the system choose; getsockname then tells which one it took.
    // The socket is closed before returning, so nothing holds the port for the caller.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("no free TCP port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

QStringList PrivateCups::jobDocuments() const {
    QDir spool(dir_.path() + QStringLiteral("/spool"));
    QStringList out;
    // Spool documents carry the job number padded to five digits, so order by name is job order:
    // d00002-001 comes before d00010-001. The pattern takes the first document of each job.
    for (const QString& name : spool.entryList({QStringLiteral("d*-001")}, QDir::Files, QDir::Name))
        out << spool.filePath(name);
    return out;
}

QStringList PrivateCups::waitForJobs(int n, int timeoutMs) const {
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QStringList docs = jobDocuments();
        bool complete = docs.size() >= n;
        // A file may be in the spool before it is fully received; while it gives no text the loop
        // goes on. At the deadline whatever is there is returned, so callers must check the count
        // themselves.
        for (const QString& d : docs)
            complete = complete && !pdfText(d).isEmpty();
        if (complete || deadline.hasExpired())
            return docs;
        QThread::msleep(50);
    }
}

// An unreadable file is an ordinary answer here, since waitForJobs() asks again until there is
// text. A missing pdftotext gives the same empty string.
QString pdfText(const QString& pdfPath) {
    try {
        return run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdfPath, QStringLiteral("-")});
    } catch (const std::runtime_error&) {
        return {};
    }
}

QStringList reportLine(const QString& text, const QString& label) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString& line : text.split(u'\n')) {
        // Indentation is ignored and the first match wins: with the label Total, a line holding
        // Total, 12 and 3.5 between runs of blanks gives those three strings.
        const QString t = line.trimmed();
        if (t.startsWith(label))
            return t.split(blanks, Qt::SkipEmptyParts);
    }
    return {};
}

QMap<QString, QList<QStringList>> readWorkbook(const QString& path) {
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("book.xls"));
    if (!QFile::copy(path, copy))
        throw std::runtime_error(("cannot copy " + path).toStdString());
    QDir(dir.path()).mkpath(QStringLiteral("out"));
    // The profile of its own keeps this run apart from an office already open, which could
    // otherwise take over the request.
    run(QStringLiteral("soffice"),
        {QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
         QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
         // Comma-separated, UTF-8, values unformatted (not as shown: 9th token false), every sheet
         // to a file of its own.
         QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1"),
         QStringLiteral("--outdir"), dir.filePath(QStringLiteral("out")), copy},
        120000);
    QMap<QString, QList<QStringList>> sheets;
    QDir out(dir.filePath(QStringLiteral("out")));
    for (const QString& name : out.entryList({QStringLiteral("book-*.csv")}, QDir::Files)) {
        QFile f(out.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        QList<QStringList> rows;
        for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n')) {
            if (!line.isEmpty())
                rows << csvFields(line);
        }
        // The copy's fixed name gives each output file the prefix book-. Dropping its 5 characters
        // and the 4 of .csv leaves the sheet: book-Sheet1.csv has 15, so 6 are kept, Sheet1.
        sheets.insert(name.mid(5, name.size() - 9), rows);
    }
    if (sheets.isEmpty())
        throw std::runtime_error(("the office read no sheet from " + path).toStdString());
    return sheets;
}

}  // namespace blend::test
