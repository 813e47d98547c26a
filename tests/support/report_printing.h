#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace blend::test {

// A private cupsd for printing tests: its own configuration folder, socket and spool, one queue
// "capture" as the default destination. The queue passes jobs through unchanged (LibreOffice sends
// PDF) and the server keeps every job's document in its spool, so each job can be read as a file.
// CUPS_SERVER points this process, and the report helper and office it starts, at the server.
//
// Throws std::runtime_error with the reason when cupsd or its tools are missing or it does not come
// up: printing tests fail then, they do not skip.
//
// Given an ipp port, the server stands for a network printer instead: it listens on 127.0.0.1:port
// as well, so that another server's queue can send to ipp://127.0.0.1:port/printers/capture, and
// it leaves CUPS_SERVER alone.
class PrivateCups {
public:
    struct Job {
        int id = 0;
        QString name;     // job-name
        QString printer;  // the queue
        int state = 0;  // IPP job-state: 3 pending, 4 held, 5 processing, 6 stopped, 7 canceled, 8 aborted, 9 completed
    };

    explicit PrivateCups(quint16 ippPort = 0);
    ~PrivateCups();
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    QString socket() const;
    // Runs a CUPS tool (lpadmin, cupsreject, cupsaccept ...) against this server; returns its
    // output, throws on failure.
    QString tool(const QString& program, const QStringList& arguments) const;
    // Every job the server has had (completed ones too), in job order.
    QList<Job> jobs() const;
    // Removes the queue (no default destination is left) and puts it back as the default.
    void removeQueue() const;
    void addQueue() const;

    // The documents of all jobs so far, in job order.
    QStringList jobDocuments() const;
    // Waits until there are at least n job documents that read as PDF; returns all documents.
    QStringList waitForJobs(int n, int timeoutMs = 20000) const;

private:
    void waitUntilUp();
    void stop();

    QTemporaryDir dir_;
    QProcess cupsd_;
    QByteArray previousServer_;
    bool hadServer_ = false;
    bool setsServer_ = true;
};

// A TCP port on 127.0.0.1 that nothing listens on just now.
quint16 freeTcpPort();

// The text of a PDF, laid out as on the page (pdftotext -layout); empty when it cannot be read.
QString pdfText(const QString& pdfPath);
// The line of a report's text that starts with label, split on blanks; empty when there is none.
QStringList reportLine(const QString& text, const QString& label);

// The cells of every sheet of a workbook, as read back by an office conversion of its own (a copy
// of the file, a fresh profile): sheet name to rows, each row its cells' shown texts. Throws
// std::runtime_error when the conversion fails.
QMap<QString, QList<QStringList>> readWorkbook(const QString& path);

}  // namespace blend::test
