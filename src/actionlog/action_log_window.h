#pragma once

#include "core/clock.h"
#include "db/action_log.h"
#include "db/fwd.h"

#include <QWidget>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableView;

namespace blend::actionlog {

class EntryModel;

// 操作记录: the action log for the administrator, newest first, with its filters, exported as CSV or
// PDF, and 校验, which walks the chain as blendstation-verify-log does. The list reads its entries
// in blocks as it is scrolled, so a year of them opens as fast as a day. Deletes itself when closed.
class ActionLogWindow : public QWidget {
    Q_OBJECT
public:
    // database: the open station file, or null while there is none; storePath: the same file, which
    // 校验 reads on a connection of its own. folder: where the files are offered first.
    ActionLogWindow(std::function<db::Database*()> database, QString storePath, const core::Clock& clock,
                    QString folder, QWidget* mainWindow);
    ~ActionLogWindow() override;

    QTableView* view() const { return view_; }
    QDateEdit* fromEdit() const { return from_; }
    QDateEdit* toEdit() const { return to_; }
    QComboBox* accountBox() const { return account_; }
    QComboBox* kindBox() const { return kind_; }
    QPushButton* queryButton() const { return query_; }
    QPushButton* csvButton() const { return csv_; }
    QPushButton* pdfButton() const { return pdf_; }
    QPushButton* verifyButton() const { return verify_; }
    QLabel* countLabel() const { return count_; }
    QLabel* verdictLabel() const { return verdict_; }

    // The default file name of an export (suffix "csv" or "pdf") for the dates chosen.
    QString exportFileName(const QString& suffix) const;

signals:
    // 校验 is over; its words are in verdictLabel().
    void verified();

private:
    // Lists what the filters admit; false (after telling the administrator) when the filters are
    // wrong or the file cannot be read, the list then left as it was.
    bool runQuery();
    std::optional<db::ActionFilter> filter();
    void fillAccounts();
    void exportCsv();
    void exportPdf();
    // Asks where to write; empty when the administrator cancelled.
    // The words of the filters and the time, for the PDF's title.
    QString filterWords() const;
    void startVerification();

    std::function<db::Database*()> database_;
    QString storePath_;
    const core::Clock& clock_;
    QString folder_;
    db::ActionFilter shown_;
    EntryModel* model_ = nullptr;
    QTableView* view_ = nullptr;
    QDateEdit* from_ = nullptr;
    QDateEdit* to_ = nullptr;
    QComboBox* account_ = nullptr;
    QComboBox* kind_ = nullptr;
    QPushButton* query_ = nullptr;
    QPushButton* csv_ = nullptr;
    QPushButton* pdf_ = nullptr;
    QPushButton* verify_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* verdict_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread walker_;
};

}  // namespace blend::actionlog
