/*
 * Runs the helper as a child process and turns its line-based stdin and stdout into a blocking
 * request and reply. call() starts the process if needed, writes one line and spins a local event
 * loop until onReadyRead() has cut a full line from buffer_ into reply_, the process ends or the
 * time runs out. The group id taken from a "start" reply lets kill() and the finished handler end
 * the office along with the helper.
 */
#include "report/report_session.h"

#include "report/line_protocol.h"

#include <sys/types.h>
#include <unistd.h>
#include <QEventLoop>
#include <QTimer>
#include <csignal>

namespace blend::report {

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kQuitTimeoutMs = 20000;

}  // namespace

ReportSession::ReportSession(QString program, QStringList arguments, QObject* parent)
    : QObject(parent), program_(std::move(program)), arguments_(std::move(arguments)) {
    process_.setProgram(program_);
    process_.setArguments(arguments_ + QStringList{QStringLiteral("--work"), work_.path()});
    // Replies on stdout; the helper's diagnostics go where the station's own go.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Its own process group, so that a helper that has to be killed takes nothing else with it.
    process_.setChildProcessModifier([] { ::setpgid(0, 0); });
    connect(&process_, &QProcess::readyReadStandardOutput, this, &ReportSession::onReadyRead);
    // A helper that went away without ending its office (killed, crashed) leaves the office behind.
    connect(&process_, &QProcess::finished, this, [this] {
        // A negative pid addresses the whole process group; 0 means no group is known, and kill(0)
        // would hit the station's own.
        if (officeGroup_ > 0)
            ::kill(static_cast<pid_t>(-officeGroup_), SIGKILL);
        officeGroup_ = 0;
    });
}

ReportSession::~ReportSession() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.write("quit\n");
    // End of input follows the quit line, and the wait then blocks for up to 20 seconds before
    // force is used.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(kQuitTimeoutMs))
        kill();
}

void ReportSession::kill() {
    const qint64 pid = process_.processId();
    if (pid > 0)
        ::kill(static_cast<pid_t>(-pid), SIGKILL);
    if (officeGroup_ > 0)
        ::kill(static_cast<pid_t>(-officeGroup_), SIGKILL);
    // Cleared before the wait below, which can emit finished: its handler would otherwise signal
    // the same group again.
    officeGroup_ = 0;
    process_.kill();
    process_.waitForFinished(5000);
}

void ReportSession::onReadyRead() {
    buffer_ += process_.readAllStandardOutput();
    const qsizetype end = buffer_.indexOf('\n');
    // Output may arrive in pieces, so a partial line stays buffered; a reply not yet consumed is
    // not overwritten.
    if (end < 0 || reply_)
        return;
    reply_ = buffer_.left(end);
    buffer_.remove(0, end + 1);
    emit replyArrived();
}

ReportSession::Reply ReportSession::call(const QStringList& fields, int timeoutMs) {
    if (process_.state() == QProcess::NotRunning) {
        // Leftover output of an ended helper must not answer the new one's first request.
        buffer_.clear();
        officeGroup_ = 0;
        process_.start();
        if (!process_.waitForStarted(kStartTimeoutMs))
            return {
                false, kHelper, QStringLiteral("无法启动报表程序 %1：%2").arg(program_, process_.errorString()), {}};
    }

    std::vector<std::string> request;
    for (const QString& f : fields)
        request.push_back(f.toStdString());
    reply_.reset();
    process_.write(QByteArray::fromStdString(protocol::joinLine(request)) + '\n');

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &ReportSession::replyArrived, &loop, &QEventLoop::quit);
    connect(&process_, &QProcess::finished, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    onReadyRead();  // a reply already buffered
    // A reply taken just above emitted its signal before the loop ran, so quit() had no effect;
    // entering now would wait for the timeout.
    if (!reply_ && process_.state() != QProcess::NotRunning)
        loop.exec();

    if (!reply_) {
        if (process_.state() == QProcess::NotRunning) {
            const QString how = process_.exitStatus() == QProcess::CrashExit
                                    ? QStringLiteral("崩溃")
                                    : QStringLiteral("退出码 %1").arg(process_.exitCode());
            return {false, kHelper, QStringLiteral("报表程序意外退出（%1）").arg(how), {}};
        }
        // A late answer would otherwise be read as the reply to the next request; that call starts
        // a fresh helper.
        kill();
        return {false, kHelper, QStringLiteral("报表程序 %1 秒内没有响应，已将其结束").arg(timeoutMs / 1000), {}};
    }

    const auto answer = protocol::splitLine(reply_->toStdString());
    reply_.reset();
    Reply r;
    r.ok = answer[0] == "ok";
    if (r.ok) {
        for (std::size_t i = 1; i < answer.size(); ++i)
            r.fields << QString::fromStdString(answer[i]);
        r.detail = r.fields.value(0);
        // Text that is not a number converts to 0, which leaves no group to signal.
        if (!fields.isEmpty() && fields[0] == QStringLiteral("start"))
            officeGroup_ = r.detail.toLongLong();
    } else {
        r.code = answer.size() > 1 ? QString::fromStdString(answer[1]) : kHelper;
        r.detail = answer.size() > 2
                       ? QString::fromStdString(answer[2])
                       : QStringLiteral("报表程序的回答无法识别：%1").arg(QString::fromStdString(answer[0]));
    }
    return r;
}

}  // namespace blend::report
