#pragma once

#include "core/shift.h"
#include "core/station_state.h"
#include "db/fwd.h"
#include "events/fwd.h"
#include "report/report_data.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>

class QDateEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace blend::report {

class ReportSession;

// The console's query frame.
struct QueryControls {
    QRadioButton* month = nullptr;  // Option1, 月 报 表
    QRadioButton* day = nullptr;    // Option2, 日 报 表
    QRadioButton* range = nullptr;  // Option3, 记录查询
    QDateEdit* from = nullptr;      // DTPicker1
    QDateEdit* to = nullptr;        // DTPicker2
    QPushButton* query = nullptr;   // Command6, 查  询
    QPushButton* print = nullptr;   // Command9, 打  印
};

// The printing values in StationState, which the queries alone write.
struct PrintState {
    std::array<core::Flag, 3>& dayShiftFound;
    std::array<core::Flag, 2>& reportReady;  // 0 day, 1 month
    bool& reportSessionStarted;
};

// What the window hands the queries.
struct ReportParts {
    QWidget* window = nullptr;  // over which the messages and the print progress open
    QueryControls controls;
    PrintState state;
    QString programFolder;                   // BOOK.xls, reports/, blendstation-report
    core::PerShift<db::Binding*> shiftRows;  // banchan1 .. banchan3
    db::Binding& yuebao;
    events::StationEvents& events;
};

// The query options and pickers, the queries (Command6) and printing (Command9).
class RecordQueries : public QObject {
    Q_OBJECT
public:
    RecordQueries(ReportParts parts, QObject* parent);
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
    void onOptionSelected();
    void onQuery();
    void onPrint();

    void dayQuery();
    void monthQuery();
    void rangeQuery();

    // The day report's bindings in shift order, as dayReportFrom reads them.
    std::array<const db::Binding*, 3> shiftBindings() const;

    ReportParts parts_;
    const QueryControls& ui_ = parts_.controls;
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
