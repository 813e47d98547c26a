#pragma once

#include "report/report_data.h"

#include <QString>

namespace blend::report {

class ReportSession;

// One print cycle through the report helper: open BOOK.xls, take both sheets, fill one, print it,
// keep a PDF copy, blank the written cells, save, close. Once the workbook is open the blanking and
// the save run even when filling or printing failed, so BOOK.xls on disk is never left half-written.
class ReportPrinter {
public:
    struct Outcome {
        bool printed = false;  // the report went to the printer: the cycle is complete
        QString error;         // the operator's message when it did not
        QString warning;       // printed, but something after it failed (the PDF copy)
    };

    ReportPrinter(ReportSession& session, QString programFolder);

    Outcome printDay(const DayReport& report);
    Outcome printMonth(const MonthReport& report);

    QString bookPath() const { return programFolder_ + QStringLiteral("/BOOK.xls"); }
    QString reportsFolder() const { return programFolder_ + QStringLiteral("/reports"); }

private:
    ReportSession& session_;
    QString programFolder_;
};

}  // namespace blend::report
