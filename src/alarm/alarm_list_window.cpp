/*
 * Shows the alarms active now above the stored alarm history, and writes that history to a CSV
 * file. Both tables are views on a plain text model that takes finished rows and replaces its
 * content whole. The upper one is refilled when the active alarms report a change; the lower one
 * changes only through a query, which turns the filter boxes into a filter, reads the matching
 * records into rows_ and formats them for the screen. An export runs the same query first and then
 * writes rows_, so screen and file come from the same records. The constructor must have built
 * models, views and filter boxes before its first fill, which uses them all.
 */
#include "alarm/alarm_list_window.h"

#include "alarm/active_alarms.h"
#include "alarm/alarm_records.h"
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
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace blend::alarm {

// Rows of text under a header: both tables only show what they were handed.
class TextTableModel : public QAbstractTableModel {
public:
    TextTableModel(QStringList header, QObject* parent) : QAbstractTableModel(parent), header_(std::move(header)) {}

    // The swap has to stay between begin and end of the reset, so that the views drop their old
    // indexes before they read the new rows. A reset also clears the view's selection.
    void setRows(std::vector<QStringList> rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    // The table is flat: a valid parent is a cell, and a cell has no children, hence 0.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(header_.size());
    }
    // The row is used unchecked, as a valid index of this model lies within rowCount. The column
    // goes through value(), so a row with fewer cells than the header shows blanks instead of
    // reading past its end.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        return rows_[index.row()].value(index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole)
            return {};
        if (orientation == Qt::Horizontal)
            return header_.value(section);
        return section + 1;
    }

private:
    QStringList header_;
    std::vector<QStringList> rows_;
};

namespace {

// The selectors match the object name the constructor sets, so a change of that name must be made
// here too.
constexpr char kStyle[] = R"(
#AlarmListWindow { background: rgb(0, 0, 192); }
#AlarmListWindow QGroupBox { color: cyan; border: 1px solid cyan; border-radius: 3px; margin-top: 1.1em;
  font-weight: bold; }
#AlarmListWindow QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }
#AlarmListWindow QLabel { color: yellow; }
#AlarmListWindow QTableView { background: white; color: black; gridline-color: gray; }
)";

const QString kTitle = QStringLiteral("报警列表");

// The kinds in the order the filter offers them, after 全部.
constexpr std::array kKinds = {core::AlarmKind::NoCoal, core::AlarmKind::FlowDeviation, core::AlarmKind::BlendDeviation,
                               core::AlarmKind::MeterSilent, core::AlarmKind::LinkDown};

QTableView* table(QAbstractItemModel* model, const QString& name, QWidget* parent) {
    auto* view = new QTableView(parent);
    view->setObjectName(name);
    view->setModel(model);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setAlternatingRowColors(true);
    view->horizontalHeader()->setStretchLastSection(true);
    // The history numbers its rows itself (编号); the active alarms need no numbers.
    view->verticalHeader()->hide();
    // Row height follows the font, with 6 pixels to spare: a font 16 pixels high gives rows of 22.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    return view;
}

QDateEdit* dateEdit(const QString& name, QDate date, QWidget* parent) {
    auto* edit = new QDateEdit(date, parent);
    edit->setObjectName(name);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    return edit;
}

QLabel* caption(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

// The database is kept as a function and asked at each query, so a station file opened or closed
// later is followed. The clock is used only here, for today's date. The main window is not passed
// on as the parent, so it does not own this one.
AlarmListWindow::AlarmListWindow(ActiveAlarms& active, std::function<db::Database*()> database,
                                 const core::Clock& clock, QString folder, QWidget* mainWindow)
    : active_(active), database_(std::move(database)), folder_(std::move(folder)) {
    setObjectName(QStringLiteral("AlarmListWindow"));
    setWindowTitle(kTitle);
    // A dialog's title bar without minimise, as the help window: minimised it would lie behind the
    // console.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Closing destroys the window, so it must be created with new, and a pointer to it is dangling
    // after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    // A QWidget subclass does not paint a style sheet's background by itself; without this
    // attribute the blue would be missing.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString::fromUtf8(kStyle));
    widgets::WindowPin::pin(this, [] { return true; });

    auto* layout = new QVBoxLayout(this);
    auto* now = new QGroupBox(QStringLiteral("当前报警"), this);
    now->setObjectName(QStringLiteral("Frame_dang"));
    activeModel_ = new TextTableModel({QStringLiteral("报警时间"), QStringLiteral("仓/串口"), QStringLiteral("类别"),
                                       QStringLiteral("状态"), QStringLiteral("报警内容"), QStringLiteral("检查")},
                                      this);
    activeView_ = table(activeModel_, QStringLiteral("Grid_dang"), now);
    (new QVBoxLayout(now))->addWidget(activeView_);
    // Stretch 1 here and 2 for the history share the spare height one to two.
    layout->addWidget(now, 1);

    auto* past = new QGroupBox(QStringLiteral("历史报警"), this);
    past->setObjectName(QStringLiteral("Frame_li"));
    auto* filters = new QHBoxLayout;
    // Both dates start at today, so the first query covers the current day alone.
    const QDate today = clock.now().date();
    from_ = dateEdit(QStringLiteral("Date_cong"), today, past);
    to_ = dateEdit(QStringLiteral("Date_dao"), today, past);
    object_ = new QComboBox(past);
    object_->setObjectName(QStringLiteral("Combo_dui"));
    // 全部 carries no data, and filter() reads that as no restriction.
    object_->addItem(QStringLiteral("全部"));
    for (int bin = 1; bin <= 4; ++bin)
        object_->addItem(objectLabel(QStringLiteral("no_coal"), bin), bin);
    // Ports are stored negative so that bins and ports can share one number: 1 to 4 are bins, -1
    // and -2 are ports 1 and 2. filter() undoes this by the sign.
    for (int port = 1; port <= 2; ++port)
        object_->addItem(objectLabel(QStringLiteral("link_down"), port), -port);
    kind_ = new QComboBox(past);
    kind_->setObjectName(QStringLiteral("Combo_lei"));
    kind_->addItem(QStringLiteral("全部"));
    for (const core::AlarmKind kind : kKinds)
        kind_->addItem(kindName(db::alarmKindKey(kind)), static_cast<int>(kind));
    query_ = new QPushButton(QStringLiteral("查询"), past);
    query_->setObjectName(QStringLiteral("Command_cha"));
    export_ = new QPushButton(QStringLiteral("导出CSV"), past);
    export_->setObjectName(QStringLiteral("Command_dao"));
    count_ = new QLabel(past);
    count_->setObjectName(QStringLiteral("Lab_tiao"));
    filters->addWidget(caption(QStringLiteral("从"), from_, past));
    filters->addWidget(from_);
    filters->addWidget(caption(QStringLiteral("到"), to_, past));
    filters->addWidget(to_);
    filters->addWidget(caption(QStringLiteral("仓/串口"), object_, past));
    filters->addWidget(object_);
    filters->addWidget(caption(QStringLiteral("类别"), kind_, past));
    filters->addWidget(kind_);
    filters->addWidget(query_);
    filters->addWidget(export_);
    filters->addWidget(count_, 1);
    historyModel_ = new TextTableModel(recordHeader(), this);
    historyView_ = table(historyModel_, QStringLiteral("Grid_li"), past);
    auto* pastLayout = new QVBoxLayout(past);
    pastLayout->addLayout(filters);
    pastLayout->addWidget(historyView_);
    layout->addWidget(past, 2);

    auto* closeButton = new QPushButton(QStringLiteral("关闭"), this);
    closeButton->setObjectName(QStringLiteral("Command_guan"));
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    closeRow->addWidget(closeButton);
    layout->addLayout(closeRow);
    resize(960, 600);

    connect(query_, &QPushButton::clicked, this, &AlarmListWindow::runQuery);
    connect(export_, &QPushButton::clicked, this, &AlarmListWindow::exportCsv);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(&active_, &ActiveAlarms::changed, this, &AlarmListWindow::showActive);
    // Enter anywhere in the window queries (a focused button takes it itself), Esc closes.
    widgets::bindDialogKeys(this, query_, [this] { close(); });
    // The boxes are named by their captions within 历史报警, the tables by their groups; the count
    // keeps no name, so that a reader reads it as it changes.
    widgets::applyAccessibleNames(this);
    // Over the console, which would otherwise keep it covered, yet not its child (see ExitDialog).
    if (mainWindow && mainWindow->window()->windowHandle()) {
        // The native window must exist before windowHandle() returns anything to set the parent
        // on, and before the first show it may not.
        create();
        windowHandle()->setTransientParent(mainWindow->window()->windowHandle());
    }

    // The first query runs inside the constructor, so a closed or unreadable database is reported
    // before the caller has the window.
    showActive();
    runQuery();
}

QString AlarmListWindow::exportFileName() const {
    const QString day = QStringLiteral("yyyy-MM-dd");
    return QStringLiteral("报警记录_%1_%2.csv").arg(from_->date().toString(day), to_->date().toString(day));
}

void AlarmListWindow::showActive() {
    std::vector<QStringList> rows;
    // In the band's order, so that the lines the band had no room for follow those it shows.
    for (const ActiveAlarm& a : active_.byUrgency()) {
        const QString kind = db::alarmKindKey(a.id.kind);
        // The cells must keep the order of the header given to activeModel_ in the constructor, as
        // nothing else ties them together. The time is shown in the computer's local zone.
        rows.push_back({QDateTime::fromMSecsSinceEpoch(a.raisedAtMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                        objectLabel(kind, a.id.object), kindName(kind), stateName(a.state), a.text,
                        active_.advice(a.id)});
    }
    activeModel_->setRows(std::move(rows));
    activeView_->resizeColumnsToContents();
}

// Builds the filter from the boxes, or tells the operator and returns nothing when the dates are
// reversed. Equal dates are accepted and mean a single day.
std::optional<db::AlarmFilter> AlarmListWindow::filter() {
    db::AlarmFilter f;
    f.from = from_->date();
    f.to = to_->date();
    if (f.from > f.to) {
        widgets::showMessage(
            this, kTitle,
            QStringLiteral("起始日期 %1 晚于结束日期 %2，请重新选择")
                .arg(f.from.toString(QStringLiteral("yyyy-MM-dd")), f.to.toString(QStringLiteral("yyyy-MM-dd"))));
        return std::nullopt;
    }
    // For 串口2 the box holds -2, which is not above 0, so port becomes 2 and bin stays unset.
    if (const QVariant object = object_->currentData(); object.isValid()) {
        if (const int n = object.toInt(); n > 0)
            f.bin = n;
        else
            f.port = -n;
    }
    // Validity is tested rather than the number, because a kind whose value is 0 is still a
    // choice.
    if (const QVariant kind = kind_->currentData(); kind.isValid())
        f.kind = static_cast<core::AlarmKind>(kind.toInt());
    return f;
}

bool AlarmListWindow::runQuery() {
    const std::optional<db::AlarmFilter> f = filter();
    if (!f)
        return false;
    db::Database* db = database_();
    if (!db) {
        widgets::showMessage(this, kTitle, QStringLiteral("报警记录无法读取：数据库未打开"));
        return false;
    }
    try {
        // rows_ is assigned only once the read has succeeded; when it throws, the earlier records
        // stay, still matching the table.
        rows_ = db::alarmHistory(*db, *f);
    } catch (const db::DbError& e) {
        widgets::showMessage(this, kTitle, e.message());
        return false;
    }
    std::vector<QStringList> cells;
    cells.reserve(rows_.size());
    for (const db::AlarmRecord& r : rows_) {
        // Works on a copy of the cells, so rows_ keeps the full time for the export. Cell 1 must
        // remain the time: it is cut to 19 characters, 10 for the date, 1 blank and 8 for the
        // time.
        QStringList row = recordCells(r);
        // To the second on screen; the file keeps the time as stored, with its milliseconds and zone.
        row[1].truncate(19);
        cells.push_back(std::move(row));
    }
    historyModel_->setRows(std::move(cells));
    historyView_->resizeColumnsToContents();
    count_->setText(QStringLiteral("共 %1 条").arg(rows_.size()));
    return true;
}

void AlarmListWindow::exportCsv() {
    // What is written is what the filters now admit, shown in the table as well.
    if (!runQuery())
        return;
    // The name is formed from the date boxes just queried. An empty path ends the export without a
    // message.
    const QString path = widgets::askExportPath(this, QStringLiteral("导出报警记录"), folder_, exportFileName(),
                                                QStringLiteral("csv"), QStringLiteral("CSV 文件 (*.csv)"));
    if (path.isEmpty())
        return;
    // The bytes are complete before the file is opened, and the write counts as done only if all
    // of them were taken; a short or failed write comes back as a reason in why.
    const QByteArray csv = recordsCsv(rows_);
    if (const QString why =
            widgets::writeWholeFile(path, [&](QSaveFile& file) { return file.write(csv) == csv.size(); });
        !why.isEmpty()) {
        widgets::showMessage(this, QStringLiteral("导出CSV"),
                             QStringLiteral("报警记录未能导出到 %1：%2").arg(QDir::toNativeSeparators(path), why));
        return;
    }
    // The path is filled in last, so a percent sign and digit within it is not taken for a
    // placeholder. The next query puts the plain count back.
    count_->setText(QStringLiteral("共 %1 条，已导出到 %2").arg(rows_.size()).arg(QDir::toNativeSeparators(path)));
}

}  // namespace blend::alarm
