#pragma once

#include "core/clock.h"
#include "db/alarm_log.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableView;

namespace blend::alarm {

class ActiveAlarms;
class TextTableModel;

// 报警列表: the alarms active now, followed live, in the band's order with what to check for each,
// and the stored history with its filters, which 导出CSV writes to a file. Deletes itself when closed.
class AlarmListWindow : public QWidget {
    Q_OBJECT
public:
    // database: the open station file, or null while there is none. folder: where the CSV file is
    // offered first (the program folder).
    AlarmListWindow(ActiveAlarms& active, std::function<db::Database*()> database, const core::Clock& clock,
                    QString folder, QWidget* mainWindow);

    QTableView* activeView() const { return activeView_; }
    QTableView* historyView() const { return historyView_; }
    QDateEdit* fromEdit() const { return from_; }
    QDateEdit* toEdit() const { return to_; }
    QComboBox* objectBox() const { return object_; }
    QComboBox* kindBox() const { return kind_; }
    QPushButton* queryButton() const { return query_; }
    QPushButton* exportButton() const { return export_; }
    QLabel* countLabel() const { return count_; }

    // The default file name of the export for the dates chosen.
    QString exportFileName() const;

private:
    void showActive();
    // Reads the history the filters admit into the table; false (after telling the operator) when
    // the filters are wrong or the file cannot be read, the table then left as it was.
    bool runQuery();
    void exportCsv();
    std::optional<db::AlarmFilter> filter();

    ActiveAlarms& active_;
    std::function<db::Database*()> database_;
    QString folder_;
    std::vector<db::AlarmRecord> rows_;
    TextTableModel* activeModel_ = nullptr;
    TextTableModel* historyModel_ = nullptr;
    QTableView* activeView_ = nullptr;
    QTableView* historyView_ = nullptr;
    QDateEdit* from_ = nullptr;
    QDateEdit* to_ = nullptr;
    QComboBox* object_ = nullptr;
    QComboBox* kind_ = nullptr;
    QPushButton* query_ = nullptr;
    QPushButton* export_ = nullptr;
    QLabel* count_ = nullptr;
};

}  // namespace blend::alarm
