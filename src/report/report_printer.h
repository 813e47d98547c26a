#pragma once

#include "report/report_data.h"

#include <QString>
#include <optional>

namespace blend::report {

class ReportSession;

// One print of a report through the report helper. The job carries a title of its own (the same
// for every press until the report is printed): a job of that title already at the print server
// went out at an earlier press, and is reported on instead of printing the report again. Otherwise
// one cycle: open BOOK.xls, take both sheets, fill one, print it, keep a PDF copy, blank the written
// cells, save, close. Once the workbook is open the blanking and the save run even when filling or
// printing failed, so BOOK.xls on disk is never left half-written.
class ReportPrinter {
public:
    struct Outcome {
        enum class Result {
            Failed,   // nothing went to the printer (or CUPS cancelled it): print again
            Queued,   // in a print queue that holds it until someone releases the printer or the job
            Printed,  // printed, or on its way on a printer that takes it: the report is done
        };
        Result result = Result::Failed;
        QString text;     // Printed, Queued: what became of the job; Failed: why it did not print
        QString warning;  // something after the print failed (the PDF copy, the save)
        QString pdfCopy;  // the PDF copy this press kept, when it kept one
    };

    ReportPrinter(ReportSession& session, QString programFolder);

    // title: the job's title without the ".xls" the office adds (report_data.h).
    Outcome printDay(const DayReport& report, const QString& title);
    Outcome printMonth(const MonthReport& report, const QString& title);

    QString bookPath() const { return programFolder_ + QStringLiteral("/BOOK.xls"); }
    QString reportsFolder() const { return programFolder_ + QStringLiteral("/reports"); }

    // Where the next copy named stem goes in folder: stem.pdf, or stem-2.pdf, stem-3.pdf ... when
    // earlier prints of the same report are there, so that each print keeps its own.
    static QString freePdfPath(const QString& folder, const QString& stem);

private:
    // The outcome of a job an earlier press sent, when the server has one of this title.
    std::optional<Outcome> earlierJob(const QString& title);

    ReportSession& session_;
    QString programFolder_;
};

}  // namespace blend::report
