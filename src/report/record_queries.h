#pragma once

#include "report/report_data.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace blend::app {
class FormZhu;
}

namespace blend::report {

class ReportSession;

// The query options and pickers, the queries (Command6) and printing (Command9).
class RecordQueries : public QObject {
    Q_OBJECT
public:
    explicit RecordQueries(app::FormZhu& window);
    ~RecordQueries() override;

    // The report helper the first print starts; by default blendstation-report in the program
    // folder. Tests point it at the built one, with extra arguments.
    void setReportHelper(const QString& program, const QStringList& arguments = {});

    // What the arming queries found; printed at the next press.
    const std::optional<DayReport>& armedDayReport() const { return armedDay_; }
    const std::optional<MonthReport>& armedMonthReport() const { return armedMonth_; }

    // The helper session, once the first print started it (nullptr before).
    ReportSession* session() const { return session_.get(); }

private:
    void onOptionClicked();
    void onQuery();
    void onPrint();

    void dayQuery();
    void monthQuery();
    void rangeQuery();

    app::FormZhu& window_;
    std::optional<DayReport> armedDay_;
    std::optional<MonthReport> armedMonth_;
    QString helperProgram_;
    QStringList helperArguments_;
    std::unique_ptr<ReportSession> session_;
    // The job title of each report pressed for and not yet printed, by reportKey().
    QHash<QString, QString> jobTitles_;
    bool printing_ = false;
};

}  // namespace blend::report
