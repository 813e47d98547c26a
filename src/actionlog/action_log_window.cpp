/*
 * Shows the operator action log in a window of its own, with filters by date, account and action,
 * export to CSV and PDF, and a check of the stored file. runQuery() turns the filter widgets into
 * an ActionFilter, counts the matches and hands the filter to EntryModel, which reads 200 entries
 * at a time as the table scrolls. Both exports query again, ask for a path and then have the model
 * read the remaining blocks. The check runs on walker_, a separate thread that posts its words
 * back to the window; the destructor stops and joins it.
 */
#include "actionlog/action_log_window.h"

#include "actionlog/action_log_pdf.h"
#include "actionlog/action_words.h"
#include "db/database.h"
#include "widgets/accessibility.h"
#include "widgets/dialog_keys.h"
#include "widgets/export_file.h"
#include "widgets/message_box.h"
#include "widgets/window_pin.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QVBoxLayout>
#include <QWindow>

namespace blend::actionlog {

// The entries the filter admits, read a block at a time as the view asks for more.
class EntryModel : public QAbstractTableModel {
public:
    // Also the mark of the end: a block with fewer entries than this is taken as the last.
    static constexpr int kBlock = 200;

    EntryModel(std::function<db::Database*()> database, QObject* parent)
        : QAbstractTableModel(parent), database_(std::move(database)), header_(entryHeader()) {}

    // Starts over with the filter: the first block read, the rest left for scrolling. Throws DbError.
    void setFilter(const db::ActionFilter& filter, db::Database& db) {
        // Read before the reset begins: if this throws, the old filter, rows and done_ stay as
        // they were.
        std::vector<db::ActionEntry> first = db::readActions(db, filter, {}, kBlock);
        beginResetModel();
        filter_ = filter;
        entries_.clear();
        cells_.clear();
        done_ = false;
        take(std::move(first));
        endResetModel();
    }
    // Every entry the filter admits, read to the end. Throws DbError.
    const std::vector<db::ActionEntry>& all() {
        // Each pass adds a block, sets done_ or throws, so the loop ends. The reference returned
        // is to the model's own vector, which a later setFilter() empties.
        while (!done_)
            readBlock(true);
        return entries_;
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(entries_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(header_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // The tooltip repeats the cell's text, so that one cut short by its column can be read
        // whole.
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return {};
        return cells_[index.row()].value(index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
            return {};
        return header_.value(section);
    }
    bool canFetchMore(const QModelIndex& parent) const override { return !parent.isValid() && !done_; }
    // Called by the view while it scrolls, where an exception must not pass through Qt's event
    // handling. A missing database therefore ends the reading quietly, and a DbError is caught.
    void fetchMore(const QModelIndex& parent) override {
        if (parent.isValid() || done_)
            return;
        try {
            readBlock(false);
        } catch (const db::DbError&) {
            // The file refuses now: the list keeps what it has; 查询 tells why.
            done_ = true;
        }
    }

private:
    // Appends a block to both vectors; the caller brackets it with the model's reset or insert
    // calls. With 450 matches the blocks are 200, 200 and 50 and the third sets done_; with 400
    // the second is full, so it takes an empty third read to find the end.
    void take(std::vector<db::ActionEntry> block) {
        done_ = block.size() < static_cast<std::size_t>(kBlock);
        for (db::ActionEntry& e : block) {
            cells_.push_back(entryCells(e));
            entries_.push_back(std::move(e));
        }
    }
    // Reads the block after the last entry held. throwing decides about a missing database alone:
    // all() wants an error, scrolling just stops. A DbError of the read itself leaves in either
    // case.
    void readBlock(bool throwing) {
        db::Database* db = database_();
        if (!db) {
            done_ = true;
            if (throwing)
                throw db::DbError(QStringLiteral("操作记录无法读取：数据库未打开"));
            return;
        }
        db::ActionCursor after;
        // Time and id together mark the place, since entries may share a time; with no entries yet
        // the cursor stays empty.
        if (!entries_.empty())
            after = {entries_.back().time, entries_.back().id};
        std::vector<db::ActionEntry> block = db::readActions(*db, filter_, after, kBlock);
        // beginInsertRows() needs at least one row: an empty block would give a last row before
        // the first. With 200 rows held and 50 read, the new rows are 200 to 249.
        if (block.empty()) {
            done_ = true;
            return;
        }
        const int first = static_cast<int>(entries_.size());
        beginInsertRows({}, first, first + static_cast<int>(block.size()) - 1);
        take(std::move(block));
        endInsertRows();
    }

    std::function<db::Database*()> database_;
    QStringList header_;
    // Kept from setFilter(), so that later blocks obey the same filter even after the widgets have
    // been changed.
    db::ActionFilter filter_;
    std::vector<db::ActionEntry> entries_;
    // The display texts of entries_, index for index; data() looks them up by row.
    std::vector<QStringList> cells_;
    // True until the first setFilter(), so a view asking early reads nothing.
    bool done_ = true;
};

namespace {

constexpr char kStyle[] = R"(
#ActionLogWindow { background: rgb(0, 0, 192); }
#ActionLogWindow QLabel { color: yellow; }
#ActionLogWindow QTableView { background: white; color: black; gridline-color: gray; }
)";

const QString kTitle = QStringLiteral("操作记录");
const QString kDay = QStringLiteral("yyyy-MM-dd");

QDateEdit* dateEdit(const QString& name, QDate date, QWidget* parent) {
    auto* edit = new QDateEdit(date, parent);
    edit->setObjectName(name);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(kDay);
    return edit;
}

QLabel* caption(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

QPushButton* button(const QString& text, const QString& name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

}  // namespace

// Builds the widgets, then the model and view, then the connections, and queries last:
// fillAccounts() and runQuery() read the widgets, and runQuery() fills the model.
ActionLogWindow::ActionLogWindow(std::function<db::Database*()> database, QString storePath, const core::Clock& clock,
                                 QString folder, QWidget* mainWindow)
    : database_(std::move(database)), storePath_(std::move(storePath)), clock_(clock), folder_(std::move(folder)) {
    setObjectName(QStringLiteral("ActionLogWindow"));
    setWindowTitle(kTitle);
    // As the alarm list: a dialog's title bar without minimise, kept over the console.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString::fromUtf8(kStyle));
    widgets::WindowPin::pin(this, [] { return true; });

    const QDate today = clock_.now().date();
    from_ = dateEdit(QStringLiteral("Date_cong"), today.addDays(-30), this);
    to_ = dateEdit(QStringLiteral("Date_dao"), today, this);
    account_ = new QComboBox(this);
    account_->setObjectName(QStringLiteral("Combo_yong"));
    kind_ = new QComboBox(this);
    kind_->setObjectName(QStringLiteral("Combo_cao"));
    // This item has no data, so currentData() gives an empty string, which stands for no
    // restriction; the others carry the action's key.
    kind_->addItem(QStringLiteral("全部"));
    for (const auto& [key, name] : actionNames())
        kind_->addItem(name, key);
    query_ = button(QStringLiteral("查询"), QStringLiteral("Command_cha"), this);
    csv_ = button(QStringLiteral("导出CSV"), QStringLiteral("Command_csv"), this);
    pdf_ = button(QStringLiteral("导出PDF"), QStringLiteral("Command_pdf"), this);
    verify_ = button(QStringLiteral("校验"), QStringLiteral("Command_jiao"), this);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("Lab_tiao"));
    verdict_ = new QLabel(this);
    verdict_->setObjectName(QStringLiteral("Lab_jiao"));
    verdict_->setWordWrap(true);

    auto* filters = new QHBoxLayout;
    filters->addWidget(caption(QStringLiteral("从"), from_, this));
    filters->addWidget(from_);
    filters->addWidget(caption(QStringLiteral("到"), to_, this));
    filters->addWidget(to_);
    filters->addWidget(caption(QStringLiteral("用户"), account_, this));
    filters->addWidget(account_);
    filters->addWidget(caption(QStringLiteral("操作"), kind_, this));
    filters->addWidget(kind_);
    filters->addWidget(query_);
    filters->addWidget(csv_);
    filters->addWidget(pdf_);
    filters->addWidget(count_, 1);

    model_ = new EntryModel(database_, this);
    view_ = new QTableView(this);
    view_->setObjectName(QStringLiteral("Grid_cao"));
    view_->setModel(model_);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setAlternatingRowColors(true);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
    // Fixed widths: sizing the columns to their contents would read every block at once.
    const int em = view_->fontMetrics().horizontalAdvance(u'中');
    // Widths count in Chinese characters: where 中 is 16 pixels wide, the 11 of column 1 makes 176
    // pixels.
    for (const auto& [column, width] : {std::pair{0, 5}, {1, 11}, {2, 5}, {3, 7}, {4, 30}, {5, 3}})
        view_->setColumnWidth(column, width * em);
    view_->horizontalHeader()->setStretchLastSection(true);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(verify_);
    bottom->addWidget(verdict_, 1);
    auto* closeButton = button(QStringLiteral("关闭"), QStringLiteral("Command_guan"), this);
    bottom->addWidget(closeButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(view_, 1);
    layout->addLayout(bottom);
    resize(1000, 620);

    connect(query_, &QPushButton::clicked, this, &ActionLogWindow::runQuery);
    connect(csv_, &QPushButton::clicked, this, &ActionLogWindow::exportCsv);
    connect(pdf_, &QPushButton::clicked, this, &ActionLogWindow::exportPdf);
    connect(verify_, &QPushButton::clicked, this, &ActionLogWindow::startVerification);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    // Enter anywhere in the window queries (a focused button takes it itself), Esc closes.
    widgets::bindDialogKeys(this, query_, [this] { close(); });
    widgets::applyAccessibleNames(this);
    view_->setAccessibleName(kTitle);
    if (mainWindow && mainWindow->window()->windowHandle()) {
        // create() makes the native window now; before it windowHandle() would be null, since the
        // window has not been shown.
        create();
        windowHandle()->setTransientParent(mainWindow->window()->windowHandle());
    }

    fillAccounts();
    runQuery();
}

ActionLogWindow::~ActionLogWindow() {
    // The flag first, so that the join waits for a walk told to stop instead of one running
    // through the whole file. Destroying a joinable std::thread would end the program.
    stop_ = true;
    if (walker_.joinable())
        walker_.join();
}

QString ActionLogWindow::exportFileName(const QString& suffix) const {
    return QStringLiteral("操作记录_%1_%2.%3").arg(from_->date().toString(kDay), to_->date().toString(kDay), suffix);
}

void ActionLogWindow::fillAccounts() {
    // Taken before the list is cleared. Index 0 is 全部 and -1 an empty list, and both count as no
    // choice.
    const QString chosen = account_->currentIndex() > 0 ? account_->currentText() : QString();
    QStringList accounts;
    if (db::Database* db = database_()) {
        try {
            accounts = db::actionAccounts(*db);
        } catch (const db::DbError&) {
            // The query that follows tells why.
        }
    }
    // A chosen account stays selectable even when the log does not list it or could not be read.
    if (!chosen.isEmpty() && !accounts.contains(chosen))
        accounts << chosen;
    account_->clear();
    account_->addItem(QStringLiteral("全部"));
    for (const QString& a : accounts)
        account_->addItem(a, a);
    // Found by data, not text: 全部 has none, so an account of that very name is not confused with
    // it.
    account_->setCurrentIndex(chosen.isEmpty() ? 0 : account_->findData(chosen));
}

std::optional<db::ActionFilter> ActionLogWindow::filter() {
    db::ActionFilter f;
    f.from = from_->date();
    f.to = to_->date();
    if (f.from > f.to) {
        widgets::showMessage(
            this, kTitle,
            QStringLiteral("起始日期 %1 晚于结束日期 %2，请重新选择").arg(f.from.toString(kDay), f.to.toString(kDay)));
        return std::nullopt;
    }
    f.account = account_->currentData().toString();
    f.action = kind_->currentData().toString();
    return f;
}

// False means that the operator has already been told why, so the exports return without a message
// of their own.
bool ActionLogWindow::runQuery() {
    const std::optional<db::ActionFilter> f = filter();
    if (!f)
        return false;
    db::Database* db = database_();
    if (!db) {
        widgets::showMessage(this, kTitle, QStringLiteral("操作记录无法读取：数据库未打开"));
        return false;
    }
    try {
        // Counted by the database, because the model holds just the first block: 450 matches show
        // as 450 while 200 rows are loaded.
        const qint64 count = db::countActions(*db, *f);
        model_->setFilter(*f, *db);
        // Set after both reads have succeeded, so shown_ describes the list on screen and not
        // filters picked since.
        shown_ = *f;
        count_->setText(QStringLiteral("共 %1 条").arg(count));
    } catch (const db::DbError& e) {
        widgets::showMessage(this, kTitle, e.message());
        return false;
    }
    return true;
}

// The count is the model's row count, the full number only once all() has read to the end;
// exportPdf() calls this after that. The first arg() fills %1 to %4, the next two %5 and %6.
QString ActionLogWindow::filterWords() const {
    return QStringLiteral("日期 %1 至 %2，用户：%3，操作：%4，共 %5 条。导出时间 %6")
        .arg(shown_.from.toString(kDay), shown_.to.toString(kDay),
             shown_.account.isEmpty() ? QStringLiteral("全部") : shown_.account,
             shown_.action.isEmpty() ? QStringLiteral("全部") : actionName(shown_.action))
        .arg(model_->rowCount())
        .arg(clock_.now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

void ActionLogWindow::exportCsv() {
    // What is written is what the filters now admit, shown in the list as well.
    if (!runQuery())
        return;
    const QString path =
        widgets::askExportPath(this, QStringLiteral("导出操作记录"), folder_, exportFileName(QStringLiteral("csv")),
                               QStringLiteral("csv"), QStringLiteral("CSV 文件 (*.csv)"));
    if (path.isEmpty())
        return;
    QByteArray csv;
    try {
        csv = entriesCsv(model_->all());
    } catch (const db::DbError& e) {
        widgets::showMessage(this, QStringLiteral("导出CSV"), e.message());
        return;
    }
    // The lambda is false when fewer bytes were taken than csv holds, or on an error, where
    // write() gives -1.
    if (const QString why =
            widgets::writeWholeFile(path, [&](QSaveFile& file) { return file.write(csv) == csv.size(); });
        !why.isEmpty()) {
        widgets::showMessage(this, QStringLiteral("导出CSV"),
                             QStringLiteral("操作记录未能导出到 %1：%2").arg(QDir::toNativeSeparators(path), why));
        return;
    }
    // rowCount() now covers the whole export, since all() has loaded it; it replaces the count
    // from the query.
    count_->setText(
        QStringLiteral("共 %1 条，已导出到 %2").arg(model_->rowCount()).arg(QDir::toNativeSeparators(path)));
}

void ActionLogWindow::exportPdf() {
    if (!runQuery())
        return;
    const QString path =
        widgets::askExportPath(this, QStringLiteral("导出操作记录"), folder_, exportFileName(QStringLiteral("pdf")),
                               QStringLiteral("pdf"), QStringLiteral("PDF 文件 (*.pdf)"));
    if (path.isEmpty())
        return;
    // A pointer, because a reference could not be bound inside the try and used after it; it
    // points into the model, so the entries are not copied.
    const std::vector<db::ActionEntry>* entries = nullptr;
    try {
        entries = &model_->all();
    } catch (const db::DbError& e) {
        widgets::showMessage(this, QStringLiteral("导出PDF"), e.message());
        return;
    }
    if (const QString why = widgets::writeWholeFile(
            path, [&](QSaveFile& file) { return writeEntriesPdf(file, kTitle, filterWords(), *entries); });
        !why.isEmpty()) {
        widgets::showMessage(this, QStringLiteral("导出PDF"),
                             QStringLiteral("操作记录未能导出到 %1：%2").arg(QDir::toNativeSeparators(path), why));
        return;
    }
    count_->setText(
        QStringLiteral("共 %1 条，已导出到 %2").arg(model_->rowCount()).arg(QDir::toNativeSeparators(path)));
}

void ActionLogWindow::startVerification() {
    // The button is off until the verdict arrives, so a thread found here has posted its result
    // and the join is short. Assigning to a joinable std::thread would end the program.
    if (walker_.joinable())
        walker_.join();
    verify_->setEnabled(false);
    verdict_->setText(QStringLiteral("正在校验操作记录……"));
    // On a connection of its own, as the walk at start: entries go on being written meanwhile.
    walker_ = std::thread([this, path = storePath_, self = QPointer<ActionLogWindow>(this)] {
        QString words;
        try {
            const db::ChainVerdict verdict = db::verifyActionLogFile(path, &stop_);
            // An emptied log is told by its own text, without entry numbers. Otherwise a break
            // with id 41 after 40 good entries reads as 第 41 条 with 前 40 条.
            if (verdict.broken && verdict.broken->fault == db::ChainFault::LogEmptied)
                words = verdict.broken->text;
            else
                words = verdict.broken ? QStringLiteral("操作记录在第 %1 条处不完整：%2（前 %3 条记录完好）")
                                             .arg(verdict.broken->id)
                                             .arg(verdict.broken->text)
                                             .arg(verdict.entries)
                                       : QStringLiteral("全部 %1 条操作记录完好").arg(verdict.entries);
        } catch (const db::NotAStationFile& e) {
            words = QStringLiteral("操作记录无法校验：%1").arg(e.message());
        }
        if (stop_)
            return;
        // Widgets may be touched in the window's thread alone, hence the queued call. Qt drops it
        // if the window is destroyed first.
        QMetaObject::invokeMethod(
            self,
            [this, words] {
                verdict_->setText(words);
                verify_->setEnabled(true);
                emit verified();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace blend::actionlog
