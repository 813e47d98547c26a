#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

namespace blend::report {

// The station's side of the report helper (blendstation-report): the one process that drives the
// spreadsheet application. Started by the first request and kept for the run; a helper or office
// that crashes or hangs costs a failed request, never the console.
class ReportSession : public QObject {
    Q_OBJECT
public:
    struct Reply {
        bool ok = false;
        QString code;        // error code of the helper (line_protocol.h), or kHelper
        QString detail;      // the helper's detail text, or what went wrong with the helper
        QStringList fields;  // every field of an "ok" after the "ok" (detail is the first)
    };
    // The code of a reply the helper never gave: it could not be started, died or did not answer.
    static inline const QString kHelper = QStringLiteral("helper");

    ReportSession(QString program, QStringList arguments, QObject* parent = nullptr);
    // Ends the office and the helper (asks first, then kills what is left).
    ~ReportSession() override;

    // Sends one request and waits for its reply. The event loop runs meanwhile (timers and the
    // serial ports go on); the caller keeps the operator out, for instance with a modal dialog.
    // Starts the helper when it is not running.
    Reply call(const QStringList& fields, int timeoutMs);

    bool helperRunning() const { return process_.state() != QProcess::NotRunning; }

    // The print server's highest job id before the first press of a job title: a job of that title
    // is looked for only among later ones, which the server can tell by id even once it has put a
    // completed job's name away. Kept for the run, across helper restarts.
    std::optional<int> jobFloor(const QString& title) const {
        const auto it = jobFloors_.find(title);
        return it == jobFloors_.end() ? std::nullopt : std::optional<int>(*it);
    }
    void setJobFloor(const QString& title, int id) { jobFloors_.insert(title, id); }
    qint64 helperPid() const { return process_.processId(); }

signals:
    void replyArrived();

private:
    void onReadyRead();
    void kill();

    QString program_;
    QStringList arguments_;
    // The helper keeps the office's profile and log here; removed with the session even when the
    // helper could not clean up after itself.
    QTemporaryDir work_;
    QProcess process_;
    QByteArray buffer_;
    std::optional<QByteArray> reply_;
    // The office's process group, as the helper reported it at start; ended with the helper when
    // the helper has to be killed.
    qint64 officeGroup_ = 0;
    QHash<QString, int> jobFloors_;
};

}  // namespace blend::report
