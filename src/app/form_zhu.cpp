#include "app/form_zhu.h"

#include "access/exit_control.h"
#include "access/frame_lock.h"
#include "access/help_control.h"
#include "access/login_control.h"
#include "actionlog/action_log.h"
#include "actionlog/action_log_window.h"
#include "alarm/active_alarms.h"
#include "alarm/alarm_band.h"
#include "alarm/alarm_list_window.h"
#include "alarm/alarm_sound.h"
#include "alarm/alarm_supervisor.h"
#include "app/meter_line_notice.h"
#include "app/settings_file.h"
#include "blend/actual_flow_view.h"
#include "blend/blend_console.h"
#include "core/alarm_rules.h"
#include "core/shift.h"
#include "db/binding.h"
#include "db/grid_model.h"
#include "db/jet_header.h"
#include "db/stored_passwords.h"
#include "db/stored_totals.h"
#include "events/station_events.h"
#include "history/flow_history.h"
#include "link/meter_poll.h"
#include "link/port_link.h"
#include "report/record_queries.h"
#include "shift/shift_accounting.h"
#include "shift/totals_reset.h"
#include "status/backup_watch.h"
#include "status/clock_watch.h"
#include "status/status_line.h"
#include "trend/trend_window.h"
#include "ui_form_zhu.h"
#include "uplink/uplink.h"
#include "widgets/accessibility.h"
#include "widgets/overlay.h"
#include "widgets/row_number_header.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QPointer>
#include <QRadioButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QSysInfo>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace blend::app {

namespace {

// How far below its geometry's top a group box draws its frame: the room its title takes.
int groupFrameTop(QGroupBox* box) {
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.subControls = QStyle::SC_GroupBoxFrame;
    return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, box).top();
}

// A button at the right end of a group box's caption line, which the caption leaves empty.
void placeOnCaptionLine(QWidget* button, QGroupBox* box) {
    widgets::Overlay::place(button,
                            [box, button] {
                                const int width = button->sizeHint().width();
                                return QRect(box->width() - width - 8, 0, width, std::max(groupFrameTop(box) - 1, 0));
                            },
                            {box});
}

// What to do with an old station's Jet DB1.mdb: keep a copy, import it into the station's format.
QString jetFileText(const QString& dbPath, const QString& programFolder) {
    const QString aside = dbPath.left(dbPath.size() - 4) + QStringLiteral("-jet.mdb");
    return QStringLiteral(
               "%1 是旧操作站的 Jet（Access）格式数据库，本操作站不能直接使用；文件未被打开，也未作任何改动。\n"
               "请先把它另存一份，再导入为本操作站的格式，例如：\n"
               "  cp %1 %2\n"
               "  %3/blendstation-newdb --import %2 --force %1\n"
               "导入后重新启动操作站。")
        .arg(dbPath, aside, programFolder);
}

// A word the shell takes as it is: a program folder with a space still gives a command to paste.
QString shellWord(const QString& word) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./=:,+@%-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    return u'\'' + QString(word).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

// A first start before the database was made: what to run, by whom, to make it.
QString missingDatabaseText(const QString& dbPath, const QString& programFolder) {
    // The builder installed beside the station, else the one on the PATH.
    const QString beside = programFolder + QStringLiteral("/blendstation-newdb");
    const QFileInfo builder(beside);
    const QString program =
        builder.isFile() && builder.isExecutable() ? shellWord(beside) : QStringLiteral("blendstation-newdb");
    const passwd* user = ::getpwuid(::geteuid());
    const QString account = user ? QString::fromLocal8Bit(user->pw_name) : QString::number(::geteuid());
    return QStringLiteral(
               "数据库 %1 不存在。\n"
               "请以运行操作站的用户（%2）执行下面的命令新建数据库，四个初始密码只显示这一次：\n"
               "  %3 --generate %4\n"
               "如有旧操作站的数据库，改用 --import 导入（见 blendstation-newdb --help）。")
        .arg(dbPath, account, program, shellWord(dbPath));
}

const QString kControllerSettings = QStringLiteral("9600,n,8,1");
const QString kMeterSettings = QStringLiteral("4800,s,8,1");
// Timer2: one meter asked per tick, one interval of the line watch.
constexpr int kMeterPollMs = 500;

// Record sources given to Data2 .. Data8 by the load step (Data1 reads one canshu row after another).
const std::array<QString, 7> kInitialSources = {core::shiftRecord(core::ShiftCode::First).table,
                                                QStringLiteral("yuebao"),
                                                QStringLiteral("cunchu2"),
                                                core::shiftRecord(core::ShiftCode::Second).table,
                                                core::shiftRecord(core::ShiftCode::Third).table,
                                                QStringLiteral("cunchu"),
                                                QStringLiteral("mm")};

QList<QPair<QString, QString>> gridColumns(core::ShiftCode shift) {
    QList<QPair<QString, QString>> columns{{QStringLiteral("日期"), QStringLiteral("riqi")}};
    for (int bin = 1; bin <= core::kBinCount; ++bin)
        columns.append({core::kScaleNames[bin - 1], core::shiftField(shift, bin)});
    return columns;
}

// The console's look, set on its parts (setDisplayScale) so that message boxes and dialogs opened
// over it keep the desktop's own.
const char* kStyle = R"(
#form_zhu QWidget { font-size: {10}pt; }
#form_zhu QGroupBox { color: cyan; border: 1px solid cyan; border-radius: 3px; margin-top: 1.1em; font-weight: bold; }
#form_zhu QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }
#form_zhu QFrame#Frame1, #form_zhu QFrame#Frame2, #form_zhu QFrame#Frame8, #form_zhu QFrame#Frame9,
#form_zhu QFrame#Frame10, #form_zhu QFrame#Frame11 { border: 1px solid cyan; }
#form_zhu QLabel { color: yellow; background: transparent; }
#form_zhu QLabel[role="meter"] { color: lime; font-size: {16}pt; font-weight: bold; }
#form_zhu QPushButton[role="caption"] { font-size: {9}pt; }
#form_zhu QLabel[role="meter"][stale="true"] { color: rgb(176, 176, 176); font-style: italic; }
#form_zhu QLabel[role="staleMark"] { color: white; background: rgb(176, 0, 0); font-weight: bold; padding: 0 4px; }
#form_zhu QLabel[role="title"] { color: yellow; font-size: {18}pt; font-weight: bold; }
#form_zhu QLabel[role="clock"] { font-size: {13}pt; }
#form_zhu QLabel[role="shift"] { color: yellow; font-size: {24}pt; font-weight: bold; }
/* A light red: plain red on the blue is 3:1, too faint to read; this is 5.2:1. */
#form_zhu QLabel[role="done"] { color: rgb(255, 136, 136); font-size: {14}pt; font-weight: bold; }
#form_zhu QCheckBox, #form_zhu QRadioButton { color: yellow; }
#form_zhu QLineEdit { background: black; color: lime; border: 1px solid cyan; padding: 1px 3px; }
#form_zhu QLineEdit:disabled { background: rgb(0, 0, 96); color: rgb(0, 160, 0); }
#form_zhu QLineEdit#Txt1_bi, #form_zhu QLineEdit#Txt2_bi, #form_zhu QLineEdit#Txt3_bi, #form_zhu QLineEdit#Txt4_bi,
#form_zhu QLineEdit#Txt_zong, #form_zhu QLineEdit#Text3 { color: white; }
#form_zhu QLineEdit#Text3 { lineedit-password-character: 42; }
#form_zhu QPushButton { padding: 3px 10px; }
#form_zhu QPushButton[due="true"] { background: rgb(255, 160, 0); color: black; font-weight: bold;
  border: 1px solid yellow; border-radius: 3px; }
#form_zhu QLabel[role="hint"] { color: black; background: rgb(255, 160, 0); font-weight: bold; padding: 0 4px; }
#form_zhu QFrame#StatusLine { background: rgb(0, 0, 96); border: 1px solid cyan; }
#form_zhu QLabel[role="status"] { color: white; font-size: {9}pt; padding: 0 3px; }
#form_zhu QLabel[role="status"][state="on"] { color: lime; }
#form_zhu QLabel[role="status"][state="warn"] { color: black; background: rgb(255, 160, 0); }
#form_zhu QLabel[role="status"][state="off"] { color: white; background: rgb(176, 0, 0); }
#form_zhu QTableView { background: white; gridline-color: gray; }
#form_zhu QFrame#AlarmBand { background: rgb(0, 0, 96); border: none; }
#form_zhu QLabel[role="alarm"] { color: white; font-size: {9}pt; font-weight: bold; padding: 0 3px; }
#form_zhu QPushButton#Command_que, #form_zhu QPushButton#Command_quan, #form_zhu QPushButton#Command_lie {
  padding: 0 8px; font-size: {9}pt; }
#form_zhu QPushButton[role="alarmLine"], #form_zhu QPushButton[role="alarmMore"] { font-size: {9}pt;
  font-weight: bold; text-align: left; padding: 0 4px; border: 2px solid rgb(0, 0, 96); border-radius: 0;
  color: white; background: rgb(0, 0, 96); }
#form_zhu QPushButton[role="alarmLine"][state="unacked"] { border-color: rgb(255, 80, 80); }
#form_zhu QPushButton[role="alarmLine"][state="unacked"][lit="true"] { background: rgb(176, 0, 0); }
#form_zhu QPushButton[role="alarmLine"][state="acked"] { background: rgb(176, 0, 0); border-color: rgb(176, 0, 0); }
#form_zhu QPushButton[role="alarmLine"][state="cleared"] { color: yellow; border: 2px dashed yellow; }
#form_zhu QPushButton[role="alarmLine"]:checked { border: 2px solid white; }
#form_zhu QPushButton[role="alarmMore"] { color: cyan; text-decoration: underline; }
#form_zhu QPushButton#Command_qushi, #form_zhu QPushButton#Command_bang { padding: 0 8px; font-size: {9}pt; }
#form_zhu QLabel[role="meter"] { border: 3px solid transparent; padding: 0 4px; }
#form_zhu QLabel[role="meter"][alarm="true"] { border-color: rgb(255, 80, 80); }
#form_zhu QLabel[role="actual"] { color: white; background: rgb(0, 0, 192); font-size: {9}pt; padding: 0 1px; }
#form_zhu QLabel[role="actual"][state="beyond"] { color: black; background: rgb(255, 160, 0); font-weight: bold; }
#form_zhu QLabel[role="actual"][state="stale"] { color: rgb(176, 176, 176); font-style: italic; }
#form_zhu QLabel[role="starting"] { color: black; background: rgb(255, 160, 0); font-size: {9}pt; font-weight: bold;
  padding: 0 3px; }
)";

}  // namespace

FormZhu::FormZhu(const Environment& env, QWidget* parent) : QWidget(parent), env_(env), ui_(new Ui::form_zhu) {
    ui_->setupUi(this);
    auto& u = *ui_;
    bins_ = {{u.Txt1_bi, u.Txt2_bi, u.Txt3_bi, u.Txt4_bi},
             {u.Txt1_she, u.Txt2_she, u.Txt3_she, u.Txt4_she},
             {u.Txt1_P, u.Txt2_P, u.Txt3_P, u.Txt4_P},
             {u.Txt1_I, u.Txt2_I, u.Txt3_I, u.Txt4_I},
             {u.Chk1_xuan, u.Chk2_xuan, u.Chk3_xuan, u.Chk4_xuan},
             {u.Lab1_shun, u.Lab2_shun, u.Lab3_shun, u.Lab4_shun},
             {u.Lab1_lei, u.Lab2_lei, u.Lab3_lei, u.Lab4_lei}};
    widgets::applyAccessibleNames(this);

    events_ = new events::StationEvents(this);
    events_->setObjectName(QStringLiteral("events"));
    alarms_ = new alarm::AlarmSupervisor(
        *events_, *env_.clock, [this] { return database_.get(); }, this);
    alarms_->setObjectName(QStringLiteral("alarms"));
    actionLog_ = new actionlog::ActionLog(
        *events_, *env_.clock, [this] { return database_.get(); }, env_.storePath(), this);
    actionLog_->setObjectName(QStringLiteral("actionLog"));
    addFreeSpaceParts();
    addClockWatch();
    addActualFlowView();
    addActionLogButton();
    // The tick boxes are drawn in their Base colour, which the style sheet cannot give apart from the
    // whole control's background: dark, so that their yellow marks show.
    for (QAbstractButton* box : findChildren<QAbstractButton*>()) {
        if (!qobject_cast<QCheckBox*>(box) && !qobject_cast<QRadioButton*>(box))
            continue;
        QPalette palette = box->palette();
        palette.setColor(QPalette::Base, Qt::black);
        box->setPalette(palette);
    }
    applyStyle();
    for (int n = 1; n <= 8; ++n) {
        data_[n - 1] = new db::Binding(QStringLiteral("Data%1").arg(n), this);
        data_[n - 1]->setObjectName(QStringLiteral("Data%1").arg(n));
    }
    for (auto shift : core::kShifts) {
        auto* grid = findChild<QTableView*>(core::shiftRecord(shift).grid);
        auto* model = new db::GridModel(&shiftRows(shift), gridColumns(shift), this);
        grid->setModel(model);
        grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Tab leaves the grid for the next control instead of walking its cells.
        grid->setTabKeyNavigation(false);
        grid->setVerticalHeader(new widgets::RowNumberHeader(grid));
        grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        grid->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    }

    const std::array<int, 5> intervals = {1000, kMeterPollMs, 5000, 10000, 500};
    for (int i = 0; i < 5; ++i) {
        timers_[i] = new QTimer(this);
        timers_[i]->setObjectName(QStringLiteral("Timer%1").arg(i + 1));
        timers_[i]->setInterval(intervals[i]);
    }
    connect(timers_[0], &QTimer::timeout, this, &FormZhu::onClockTick);

    connect(timers_[3], &QTimer::timeout, this, &FormZhu::onHandoverTick);
    // Timer3 and Timer5 tick into nothing; they are kept so the window has the timers it is known by.

    m_ = std::make_unique<link::PortLink>(2, env_.programFolder, kControllerSettings, this);
    my_ = std::make_unique<link::PortLink>(1, env_.programFolder, kMeterSettings, this);
    m_->setObjectName(QStringLiteral("m"));
    my_->setObjectName(QStringLiteral("my"));
    meterPoll_ = new link::MeterPoll(*my_, state_.meterPollLetters, state_.meterPollIndex, this);
    meterLineNotice_ = new MeterLineNotice(this, *my_, QStringLiteral("串口1（皮带秤流量计）"), env_);
    connect(timers_[1], &QTimer::timeout, meterPoll_, &link::MeterPoll::poll);
    connect(meterPoll_, &link::MeterPoll::readingArrived, this, &FormZhu::showReading);
    connect(meterPoll_, &link::MeterPoll::staleChanged, this, &FormZhu::showMeterAge);
    connect(meterPoll_, &link::MeterPoll::lineTurnedBad, meterLineNotice_, &MeterLineNotice::tell);
    for (link::PortLink* port : {m_.get(), my_.get()}) {
        connect(port, &link::PortLink::lost, this, &FormZhu::announcePortStates);
        connect(port, &link::PortLink::reconnected, this, &FormZhu::announcePortStates);
    }

    createFeatures();
}

FormZhu::~FormZhu() = default;

db::Binding& FormZhu::shiftRows(core::ShiftCode shift) {
    switch (shift) {
        case core::ShiftCode::First:
            return binding(Data2);
        case core::ShiftCode::Second:
            return binding(Data5);
        case core::ShiftCode::Third:
            return binding(Data6);
    }
    return binding(Data2);
}

// Each feature gets the controls it drives, the bindings it uses and the state it owns, by name.
void FormZhu::createFeatures() {
    auto& u = *ui_;
    auto& st = state_;
    const core::PerShift<db::Binding*> rows{
        {&shiftRows(core::ShiftCode::First), &shiftRows(core::ShiftCode::Second), &shiftRows(core::ShiftCode::Third)}};
    const shift::MeterTotals meters{bins_.total, [this](int bin) { return meterIsStale(bin); }};

    blendConsole_ =
        new blending::BlendConsole({.window = this,
                                    .controls = {.bins = bins_,
                                                 .start = u.Command1,
                                                 .stop = u.Command3,
                                                 .separate = u.Chk_du,
                                                 .totalFlow = u.Txt_zong,
                                                 .shareCaption = u.Label1,
                                                 .totalCaption = u.Label5},
                                    .frame = {st.binRunCode, st.binSetFlow, st.binGainP, st.binGainI, st.lineCommand},
                                    .canshu = canshu(),
                                    .controller = *m_,
                                    .events = *events_},
                                   this);
    // 系统启动 lies beside 系统停止, outside the blending frame so that a logout leaves the stop usable;
    // the start is locked with the frame.
    access::lockWithFrame(u.Command1, u.Frame7);

    events::StationEvents& events = *events_;
    const core::Clock& clock = *env_.clock;
    helpControl_ = new access::HelpControl(*this);
    access::StoredTotalsActions totals{
        .reset = [&events, &clock](QWidget* dialog, db::Binding& a,
                                   db::Binding& b) { shift::resetStoredTotals(dialog, a, b, events, clock); },
        .storePresent = [meters, &events, &clock](
                            QWidget* dialog, db::Binding& a,
                            db::Binding& b) { shift::storePresentTotals(dialog, meters, a, b, events, clock); }};
    loginControl_ = new access::LoginControl(
        {.window = this,
         .controls = {.login = u.Command8,
                      .logout = u.Command7,
                      .changePassword = u.Command11,
                      .exit = u.Command10,
                      .account = u.Combo1,
                      .password = u.Text3,
                      .loginFrame = u.Frame17,
                      .locked = {u.Frame16, u.Frame7},
                      .gains = {u.Txt1_P, u.Txt2_P, u.Txt3_P, u.Txt4_P, u.Txt1_I, u.Txt2_I, u.Txt3_I, u.Txt4_I}},
         .clock = *env_.clock,
         .loginState = st.loginState,
         .mm = mm(),
         .connection = canshu(),
         .totals = std::move(totals),
         .events = events,
         .openHelp = [help = helpControl_](QWidget* from) { help->open(from); }},
        this);
    exitControl_ = new access::ExitControl(*this, u.Command10, *events_, *helpControl_);
    addHelp();

    shiftAccounting_ = new shift::ShiftAccounting(
        {.window = this,
         .controls = {.handover = u.Command4, .booked = u.Lab_cheng, .shiftName = u.Lab_ban, .hint = handoverHint_},
         .meters = meters,
         .clock = *env_.clock,
         .handoverDue = st.handoverDue,
         .cunchu = cunchu(),
         .cunchu2 = cunchu2(),
         .yuebao = yuebao(),
         .shiftRows = rows,
         .events = events},
        this);

    recordQueries_ = new report::RecordQueries({.window = this,
                                                .controls = {.month = u.Option1,
                                                             .day = u.Option2,
                                                             .range = u.Option3,
                                                             .from = u.DTPicker1,
                                                             .to = u.DTPicker2,
                                                             .query = u.Command6,
                                                             .print = u.Command9},
                                                .state = {st.dayShiftFound, st.reportReady, st.reportSessionStarted},
                                                .programFolder = env_.programFolder,
                                                .shiftRows = rows,
                                                .yuebao = yuebao(),
                                                .events = events},
                                               this);
}

void FormZhu::closeEvent(QCloseEvent* event) {
    event->ignore();
}

void FormZhu::applyStyle() {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setDisplayScale(1.0);
}

void FormZhu::setDisplayScale(double scale) {
    // Each sheet set again repolishes every control under it: on the designed screen size the
    // start's second call would redo all of the first for nothing.
    if (scale == displayScale_)
        return;
    displayScale_ = scale;
    // Font sizes in the style are written as {points at 1024 x 768}; every length in pixels (paddings,
    // lines) grows with them, so a control keeps its shape around its text.
    QString style = QString::fromUtf8(kStyle);
    static const QRegularExpression size(QStringLiteral("\\{(\\d+)\\}|\\b(\\d+)px\\b"));
    QString scaled;
    qsizetype last = 0;
    for (auto it = size.globalMatch(style); it.hasNext();) {
        const auto match = it.next();
        scaled += style.mid(last, match.capturedStart() - last);
        if (match.hasCaptured(1))
            scaled += QString::number(qRound(match.captured(1).toInt() * scale));
        else
            scaled += QStringLiteral("%1px").arg(qRound(match.captured(2).toInt() * scale));
        last = match.capturedEnd();
    }
    scaled += style.mid(last);
    // A sheet set on the window would also reach the message boxes and progress windows opened over
    // it (they are its children); set it on the console's own parts instead.
    setStyleSheet(QStringLiteral("#form_zhu { background-color: rgb(0, 0, 192); }"));
    for (QWidget* part : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!part->isWindow())
            part->setStyleSheet(scaled);
    scaleLayouts(scale);
    // The grids' rows as high as their text, as they are at 1024 x 768.
    for (QTableView* grid : findChildren<QTableView*>()) {
        grid->ensurePolished();
        grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + qRound(4 * scale));
    }
    fitDesignArea();
}

namespace {

// A layout's margins and spacings as the form gives them at 1024 x 768, kept on the layout the first
// time it is scaled.
const char* kDesignMargins = "designMargins";
const char* kDesignSpacing = "designSpacing";

QRect designMargins(QLayout* layout) {
    if (!layout->property(kDesignMargins).isValid()) {
        const QMargins m = layout->contentsMargins();
        layout->setProperty(kDesignMargins, QRect(m.left(), m.top(), m.right(), m.bottom()));
    }
    return layout->property(kDesignMargins).toRect();
}

}  // namespace

void FormZhu::scaleLayouts(double scale) {
    auto scaled = [scale](int length) { return length < 0 ? length : qRound(length * scale); };
    for (QLayout* layout : findChildren<QLayout*>()) {
        // Not the layouts of the windows opened over the console: they keep the desktop's look.
        if (!layout->parentWidget() || layout->parentWidget()->window() != this)
            continue;
        const QRect m = designMargins(layout);
        layout->setContentsMargins(scaled(m.x()), scaled(m.y()), scaled(m.width()), scaled(m.height()));
        auto* grid = qobject_cast<QGridLayout*>(layout);
        if (!layout->property(kDesignSpacing).isValid())
            layout->setProperty(kDesignSpacing, grid ? QPoint(grid->horizontalSpacing(), grid->verticalSpacing())
                                                     : QPoint(layout->spacing(), layout->spacing()));
        const QPoint spacing = layout->property(kDesignSpacing).toPoint();
        if (grid) {
            grid->setHorizontalSpacing(scaled(spacing.x()));
            grid->setVerticalSpacing(scaled(spacing.y()));
        } else {
            layout->setSpacing(scaled(spacing.x()));
        }
    }
}

void FormZhu::fitDesignArea() {
    // The console keeps to 1024 x 768 times its scale, in the middle; a screen of another shape
    // shows the form's background beside or above it rather than stretching some parts.
    QLayout* main = layout();
    if (!main || displayScale_ <= 0)
        return;
    const QRect m = designMargins(main);
    const QSize area = QSize(qRound(1024 * displayScale_), qRound(768 * displayScale_)).boundedTo(size());
    const int left = (width() - area.width()) / 2;
    const int top = (height() - area.height()) / 2;
    const auto scaled = [this](int length) { return qRound(length * displayScale_); };
    main->setContentsMargins(scaled(m.x()) + left, scaled(m.y()) + top,
                             scaled(m.width()) + width() - area.width() - left,
                             scaled(m.height()) + height() - area.height() - top);
}

void FormZhu::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitDesignArea();
}

void FormZhu::startUplink(const core::SettingValues& settings) {
    // Off unless a broker is named; a link set up wrongly stays off rather than guess.
    const uplink::UplinkSetup setup = uplink::uplinkSetup(settings, QSysInfo::machineHostName());
    for (const QString& warning : setup.warnings) {
        std::fprintf(stderr, "blendstation: %s\n", warning.toUtf8().constData());
        emit events_->settingsWarning(warning);
    }
    if (!setup.config)
        return;
    uplink_ = new uplink::Uplink(
        *events_, *env_.clock, [this] { return database_.get(); }, *setup.config, this);
    uplink_->setObjectName(QStringLiteral("uplink"));
    // Its triggers are a statement, which would wait for the check of the file at start.
    database_->whenChecked([this, link = QPointer<uplink::Uplink>(uplink_)] {
        if (link && !halted_)
            link->start();
    });
}

void FormZhu::load() {
    auto& ui = *ui_;
    // Before the poll's first tick. A bad value costs the start nothing: its default is used.
    const core::SettingValues settings = readSettingsFile(env_.settingsPath());
    meterPoll_->setLineWatch(core::LineWatch(settings.value(core::kNoisyIntervalsKey),
                                             settings.value(core::kCleanSecondsKey) * 1000 / kMeterPollMs));
    alarms_->setThresholds(core::alarmThresholds(settings));
    for (const QString& warning : settings.warnings) {
        std::fprintf(stderr, "blendstation: %s\n", warning.toUtf8().constData());
        emit events_->settingsWarning(warning);
    }
    if (settings.value(core::kAlarmSoundKey) == 1)
        new alarm::AlarmSound(*events_, env_.alarmTonePath(), this);
    // 1.
    state_.meterPollLetters = {QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("e"), QStringLiteral("g")};
    // 2.
    ui.Command4->setEnabled(false);
    // 3.
    state_.handoverDue = {core::kFalse, core::kFalse, core::kFalse};
    // 4.
    ui.DTPicker1->setEnabled(false);
    ui.DTPicker2->setEnabled(false);
    ui.DTPicker1->setDate(env_.clock->now().date());
    ui.DTPicker2->setDate(env_.clock->now().date());
    // 5.
    ui.Command11->setEnabled(false);
    ui.Command9->setEnabled(false);
    ui.Command10->setEnabled(false);
    // 6.
    ui.Frame16->setEnabled(false);
    ui.Frame7->setEnabled(false);
    // 7.
    if (!ui.Option1->isChecked() && !ui.Option2->isChecked() && !ui.Option3->isChecked())
        ui.Command6->setEnabled(false);
    // 8.
    for (int i = 0; i < 4; ++i)
        state_.binRunCode[i] = bins_.run[i]->isChecked() ? 1 : 2;
    // 9. and 10.
    try {
        m_->open();
    } catch (const link::SerialError& e) {
        throw StartupFailure(QStringLiteral("串口2（配料控制器）：%1").arg(e.message()));
    }
    try {
        my_->open();
    } catch (const link::SerialError& e) {
        throw StartupFailure(QStringLiteral("串口1（皮带秤流量计）：%1").arg(e.message()));
    }
    announcePortStates();
    // 11.
    // The open checks the file before anything is written to it. The check of every page runs
    // beside the start (it grows with the years of bookings).
    // An old station's Jet file is left exactly as it is: it is imported, never opened here.
    if (db::isJetFile(env_.databasePath()))
        throw StartupFailure(jetFileText(env_.databasePath(), env_.programFolder));
    // Only a name that is not there at all: a dangling link or a folder is refused by the open.
    if (struct stat st; ::lstat(QFile::encodeName(env_.databasePath()).constData(), &st) != 0 && errno == ENOENT)
        throw StartupFailure(missingDatabaseText(env_.databasePath(), env_.programFolder));
    try {
        database_ = db::Database::open(env_.databasePath(), db::Database::Contents::Station,
                                       db::Database::Check::InBackground, env_.storePath());
    } catch (const db::DbHeld& e) {
        throw StartupFailure(heldAtStartText(e.files()));
    } catch (const db::DbError& e) {
        failBecauseOf(e.message());
    }
    for (auto* binding : data_)
        binding->setDatabase(database_);
    flowHistory_ =
        new history::FlowHistory(*events_, database_, *env_.clock, settings.value(core::kHistoryRetentionKey), this,
                                 settings.value(core::kAlarmRetentionKey));
    connect(flowHistory_, &history::FlowHistory::minuteWritten, events_, &events::StationEvents::flowMinuteWritten);
    startUplink(settings);
    for (std::size_t i = 0; i < kInitialSources.size(); ++i)
        data_[i + 1]->setRecordSource(kInitialSources[i]);
    // 12.
    for (int bin = 1; bin <= 4; ++bin)
        fillBinFromCanshu(bin);
    blendConsole_->takeLoadedEntries();
    // 13.
    ui.Lab_ban->setText(core::shiftName(core::shiftAt(core::clockText(env_.clock->now().time()))));
}

void FormZhu::fillBinFromCanshu(int bin) {
    auto& data1 = canshu();
    try {
        data1.setRecordSource(QStringLiteral("select * from canshu where xuhao= %1").arg(bin));
        data1.refresh();
    } catch (const db::DbError& e) {
        failBecauseOf(QStringLiteral("无法读取数据表 canshu：%1").arg(e.message()));
    }
    if (data1.atEnd())
        throw StartupFailure(QStringLiteral("数据表 canshu 缺少 xuhao= %1 的行（%2号仓参数）").arg(bin).arg(bin));

    auto value = [&](const char* field) {
        const QString name = QString::fromLatin1(field);
        db::Value v;
        try {
            v = data1.field(name);
        } catch (const db::DbError& e) {
            failBecauseOf(QStringLiteral("数据表 canshu 无法读取字段 %1：%2").arg(name, e.message()));
        }
        if (v.isNull())
            throw StartupFailure(QStringLiteral("数据表 canshu 中 xuhao= %1 的行缺少 %2 的值").arg(bin).arg(name));
        return v.toText();
    };
    bins_.setFlow[bin - 1]->setText(value("sheding"));
    bins_.gainP[bin - 1]->setText(value("Pzhi"));
    bins_.gainI[bin - 1]->setText(value("Izhi"));
    bins_.share[bin - 1]->setText(value("bizhi"));
    if (bin == 1)
        ui_->Txt_zong->setText(value("zongliang"));
}

void FormZhu::start() {
    for (std::size_t i = 1; i < data_.size(); ++i) {
        try {
            data_[i]->refresh();
        } catch (const db::DbError& e) {
            failBecauseOf(QStringLiteral("无法读取数据表 %1：%2").arg(data_[i]->recordSource(), e.message()));
        }
    }
    // Every booking counts from the stored totals: a value no meter can have stops the start.
    const auto checkStored = [this](const db::Binding& binding, const QString& table, const auto& fields) {
        QString fault;
        try {
            fault = db::storedTotalsFault(binding, table, fields);
        } catch (const db::DbError& e) {
            failBecauseOf(QStringLiteral("无法读取数据表 %1：%2").arg(table, e.message()));
        }
        if (!fault.isEmpty())
            throw StartupFailure(fault);
    };
    checkStored(cunchu(), QStringLiteral("cunchu"), core::kBinTotalFields);
    checkStored(cunchu2(), QStringLiteral("cunchu2"), core::kBinDayTotalFields);
    // Over already: told as any other start-up failure, before the console shows.
    if (!database_->checkRunning())
        finishStartupChecks();
    // Plain passwords of an older installation are hashed once, when every other check of the start
    // passed (a refused start writes nothing) and before the timers run; like every write, the
    // hashing waits for the check of the file.
    try {
        if (const int hashed = db::hashPlainPasswords(*database_))
            std::fprintf(stderr, "%s\n",
                         QStringLiteral("数据表 mm 中的 %1 个明文密码已换成散列形式").arg(hashed).toUtf8().constData());
    } catch (const db::DbHeld& e) {
        throw StartupFailure(heldAtStartText(e.files()));
    } catch (const db::DbError& e) {
        failBecauseOf(e.message());
    }
    for (auto* timer : timers_)
        timer->start();
    clockWatch_->start();
    startBackupWatch();
    database_->whenChecked([this] {
        if (halted_)
            return;
        try {
            finishStartupChecks();
            // The chain is walked once the file passed its check, beside the running console.
            actionLog_->startVerification();
        } catch (const StartupFailure& failure) {
            // Nothing was written; the station stops as a start that failed before the console did.
            halt();
            emit startupFailed(failure.message());
        }
    });
}

void FormZhu::startBackupWatch() {
    // Its first look comes once the loop runs, after the start is announced and logged.
    auto* watch = new status::BackupWatch(env_.programFolder, *env_.clock, *events_, this);
    QTimer::singleShot(0, watch, &status::BackupWatch::start);
}

void FormZhu::finishStartupChecks() {
    if (!database_)
        return;
    try {
        database_->awaitCheck();
    } catch (const db::DbHeld& e) {
        throw StartupFailure(heldAtStartText(e.files()));
    } catch (const db::DbError& e) {
        throw StartupFailure(e.message());
    }
}

void FormZhu::halt() {
    halted_ = true;
    // The services' own timers (the flow minutes, the alarms' tick, the ports' retries) with the
    // console's; and no announcement reaches a feature that would write it down.
    for (QTimer* timer : findChildren<QTimer*>())
        timer->stop();
    events_->blockSignals(true);
    // Its first look at the clock (and the start's pruning) is already queued.
    delete flowHistory_;
    flowHistory_ = nullptr;
    delete uplink_;
    uplink_ = nullptr;
}

QString FormZhu::heldAtStartText(QStringList files) const {
    if (files.isEmpty())
        files << env_.databasePath();
    QStringList names;
    for (const QString& file : files)
        names << QFileInfo(file).fileName();
    return QStringLiteral("数据库 %1 正被其他程序占用，等了%2秒仍未让出。\n请关闭打开 %3 的程序。")
        .arg(files.join(QStringLiteral("、")))
        .arg(db::Database::kLockWaitMs / 1000)
        .arg(names.join(QStringLiteral("、")));
}

void FormZhu::failBecauseOf(const QString& message) {
    // A read that failed on a damaged file is told as the damage, as when the check came first.
    finishStartupChecks();
    throw StartupFailure(message);
}

void FormZhu::onClockTick() {
    const QDateTime now = env_.clock->now();
    ui_->Label2->setText(now.date().toString(QStringLiteral("yyyy-MM-dd")));
    ui_->Label3->setText(now.time().toString(QStringLiteral("HH-mm-ss")));
}

void FormZhu::onHandoverTick() {
    shiftAccounting_->onWindowTick();
}

bool FormZhu::meterIsStale(int bin) const {
    return meterPoll_->isStale(bin);
}

const QString& FormZhu::receiveBuffer() const {
    return meterPoll_->receiveBuffer();
}

void FormZhu::showReading(const core::MeterReading& reading) {
    bins_.flow[reading.bin - 1]->setText(reading.flowText);
    bins_.total[reading.bin - 1]->setText(reading.totalText);
    emit events_->meterRead(reading);
    meterAnswering_[reading.bin - 1] = true;
    announcePortStates();
}

void FormZhu::announcePortStates() {
    using events::PortState;
    const bool anyMeter = std::any_of(meterAnswering_.begin(), meterAnswering_.end(), [](bool a) { return a; });
    const std::array<link::PortLink*, 2> ports = {my_.get(), m_.get()};
    const std::array<PortState, 2> now = {!my_->isConnected() ? PortState::Disconnected
                                          : anyMeter          ? PortState::Answering
                                                              : PortState::Silent,
                                          m_->isConnected() ? PortState::Answering : PortState::Disconnected};
    for (int i = 0; i < 2; ++i) {
        if (announcedPorts_[i] == now[i])
            continue;
        announcedPorts_[i] = now[i];
        emit events_->portStateChanged(i + 1, now[i], ports[i]->devicePath());
    }
}

void FormZhu::addFreeSpaceParts() {
    auto& u = *ui_;
    // The status line lies in the strip between the title box and the ratio box, whose top margin
    // holds no caption.
    statusLine_ = new status::StatusLine(*events_, this);
    QGroupBox* ratio = u.Frame12;
    widgets::Overlay::place(statusLine_,
                            [this, ratio] {
                                const QRect title = ui_->Frame1->geometry().translated(ui_->Frame7->pos());
                                const int top = title.bottom() + 3;
                                const int bottom = ui_->Frame7->y() + ratio->y() + groupFrameTop(ratio) - 3;
                                return QRect(title.left(), top, title.width(), std::max(bottom - top, 0));
                            },
                            {u.Frame1, ratio, u.Frame7});

    // Each meter's 无应答 mark at the right of its box's caption line, beside the greyed values.
    const std::array<QGroupBox*, 4> meterBoxes = {u.Frame3, u.Frame4, u.Frame5, u.Frame6};
    for (int i = 0; i < 4; ++i) {
        QGroupBox* box = meterBoxes[i];
        auto* mark = new QLabel(QStringLiteral("无应答"), box);
        mark->setObjectName(QStringLiteral("Lab%1_wu").arg(i + 1));
        mark->setProperty("role", QStringLiteral("staleMark"));
        mark->setAccessibleName(QStringLiteral("%1 无应答").arg(core::kScaleNames[i]));
        mark->hide();
        staleMarks_[i] = mark;
        widgets::Overlay::place(mark,
                                [box, mark] {
                                    const QSize size = mark->sizeHint();
                                    return QRect(box->width() - size.width() - 8, 0, size.width(), size.height());
                                },
                                {box});
    }

    // The alarm band, in the bottom frame's top margin above the report and login boxes; it and the
    // alarm list show the same alarms.
    auto* activeAlarms = new alarm::ActiveAlarms(*events_, this);
    activeAlarms->setObjectName(QStringLiteral("activeAlarms"));
    alarmBand_ = new alarm::AlarmBand(
        *alarms_, *activeAlarms, *env_.clock,
        {{{u.Lab1_shun, u.Lab1_lei}, {u.Lab2_shun, u.Lab2_lei}, {u.Lab3_shun, u.Lab3_lei}, {u.Lab4_shun, u.Lab4_lei}}},
        u.Frame2);
    widgets::Overlay::place(alarmBand_,
                            [this] {
                                // The boxes' frames are drawn below their geometry's top, by the room a title would
                                // take.
                                auto frameTop = [](QGroupBox* box) { return box->y() + groupFrameTop(box); };
                                const QRect reports = ui_->Frame16->geometry();
                                const QRect login = ui_->Frame17->geometry();
                                const int top = 2;
                                const int bottom = std::min(frameTop(ui_->Frame16), frameTop(ui_->Frame17)) - 2;
                                return QRect(reports.left(), top, login.right() - reports.left() + 1,
                                             std::max(bottom - top, 0));
                            },
                            {u.Frame2, u.Frame16, u.Frame17});
    // Read after the line's buttons, before the boxes below it.
    QWidget::setTabOrder(u.Command3, alarmBand_->acknowledgeButton());
    QWidget::setTabOrder(alarmBand_->acknowledgeButton(), alarmBand_->acknowledgeAllButton());
    QWidget::setTabOrder(alarmBand_->acknowledgeAllButton(), alarmBand_->listButton());
    // The alarm list: one window at a time, raised when it is open already.
    connect(alarmBand_, &alarm::AlarmBand::listRequested, this,
            [this, activeAlarms, open = std::make_shared<QPointer<alarm::AlarmListWindow>>()] {
                if (!*open) {
                    *open = new alarm::AlarmListWindow(
                        *activeAlarms, [this] { return database_.get(); }, *env_.clock, env_.programFolder, this);
                    (*open)->show();
                }
                (*open)->raise();
                (*open)->activateWindow();
            });

    // The handover hint, above the handover button in the bottom frame's free margin.
    handoverHint_ = new QLabel(QStringLiteral("请交班"), u.Frame2);
    handoverHint_->setObjectName(QStringLiteral("Lab_ti"));
    handoverHint_->setProperty("role", QStringLiteral("hint"));
    handoverHint_->setAccessibleName(QStringLiteral("交班提示"));
    handoverHint_->setAlignment(Qt::AlignCenter);
    handoverHint_->hide();
    QPushButton* button = u.Command4;
    widgets::Overlay::place(handoverHint_,
                            [button, hint = handoverHint_] {
                                const QRect b = button->geometry();
                                const int height = hint->sizeHint().height();
                                return QRect(b.left(), std::max(b.top() - height - 1, 1), b.width(), height);
                            },
                            {button, u.Frame2});

    // 趋势, at the right of the first shift grid's caption line, which the caption leaves empty.
    auto* trend = new QPushButton(QStringLiteral("趋势"), u.Frame13);
    trend->setObjectName(QStringLiteral("Command_qushi"));
    trend->setAccessibleName(QStringLiteral("流量趋势"));
    connect(trend, &QPushButton::clicked, this, &FormZhu::openTrend);
    // It sits on the caption line above the first grid: read last, just before the chain comes round
    // to that grid again.
    QWidget::setTabOrder(u.Command10, trend);
    placeOnCaptionLine(trend, u.Frame13);
}

void FormZhu::addClockWatch() {
    // Its findings reach the status line, the action log and the shift accounting through the hub.
    clockWatch_ = new status::ClockWatch(*events_, *env_.clock, this);
    clockWatch_->setObjectName(QStringLiteral("clockWatch"));
}

void FormZhu::addActualFlowView() {
    auto& u = *ui_;
    new blending::ActualFlowView(
        *events_, *env_.clock, [this] { return alarms_->thresholds(); },
        {.ratio = u.Frame12,
         .shareTitle = u.Label1,
         .shareCaptions = {u.Label6, u.Label7, u.Label8, u.Label9},
         .shareBoxes = {u.Txt1_bi, u.Txt2_bi, u.Txt3_bi, u.Txt4_bi},
         .totalUnit = u.Label11,
         .meterBoxes = {u.Frame3, u.Frame4, u.Frame5, u.Frame6},
         .flowCaptions = {u.Label13, u.Label15, u.Label17, u.Label19}},
        this);
}

void FormZhu::addActionLogButton() {
    auto& u = *ui_;
    // 操作记录, for the administrator only, at the right of the third shift grid's caption line, which
    // the caption leaves empty.
    auto* logButton = new QPushButton(QStringLiteral("操作记录"), u.Frame15);
    logButton->setObjectName(QStringLiteral("Command_cao"));
    logButton->setAccessibleName(QStringLiteral("操作记录"));
    logButton->hide();
    logButton->setProperty("role", QStringLiteral("caption"));
    connect(events_, &events::StationEvents::loggedIn, logButton,
            [logButton](const QString&, bool administrator) { logButton->setVisible(administrator); });
    connect(events_, &events::StationEvents::loggedOut, logButton, &QWidget::hide);
    // Read after the second grid, before the third one below it.
    QWidget::setTabOrder(u.DBGrid4, logButton);
    placeOnCaptionLine(logButton, u.Frame15);
    // One window at a time, raised when it is open already; it closes with the logout, and with a
    // shift's login over the administrator's (nobody pressed 注销).
    connect(logButton, &QPushButton::clicked, this, [this, open = std::make_shared<QPointer<QWidget>>()] {
        if (!*open) {
            *open = new actionlog::ActionLogWindow([this] { return database_.get(); }, env_.storePath(), *env_.clock,
                                                   env_.programFolder, this);
            QWidget* window = *open;
            connect(events_, &events::StationEvents::loggedOut, window, &QWidget::close);
            connect(events_, &events::StationEvents::loggedIn, window, [window](const QString&, bool administrator) {
                if (!administrator)
                    window->close();
            });
            (*open)->show();
        }
        (*open)->raise();
        (*open)->activateWindow();
    });
}

void FormZhu::addHelp() {
    auto& u = *ui_;
    // The procedure, for every account and with nobody logged in: F1 in any of the console's windows
    // (a disabled console's shortcut does not answer: the dialogs that disable it have their own), and
    // 帮助 at the right of the second shift grid's caption line, which the caption leaves empty.
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    f1->setContext(Qt::ApplicationShortcut);
    connect(f1, &QShortcut::activated, this, [this] { helpControl_->open(QApplication::activeWindow()); });
    auto* help = new QPushButton(QStringLiteral("帮助"), u.Frame14);
    help->setObjectName(QStringLiteral("Command_bang"));
    help->setAccessibleName(QStringLiteral("帮助"));
    help->setAccessibleDescription(QStringLiteral("Command_bang"));
    help->setToolTip(QStringLiteral("操作规程（F1）"));
    connect(help, &QPushButton::clicked, this, [this] { helpControl_->open(); });
    // Read after the first grid, before the second one below it.
    QWidget::setTabOrder(u.DBGrid5, help);
    placeOnCaptionLine(help, u.Frame14);
}

void FormZhu::openTrend() {
    if (!trendWindow_) {
        trendWindow_ = new trend::TrendWindow(*events_, *env_.clock, env_.storePath(), env_.programFolder, this);
        trendWindow_->setAttribute(Qt::WA_DeleteOnClose);
    }
    trendWindow_->show();
    trendWindow_->raise();
    trendWindow_->activateWindow();
}

void FormZhu::showMeterAge(int bin, bool stale) {
    emit events_->meterStaleChanged(bin, stale);
    staleMarks_[bin - 1]->setVisible(stale);
    if (stale) {
        meterAnswering_[bin - 1] = false;
        announcePortStates();
    }
    for (QLabel* label : {bins_.flow[bin - 1], bins_.total[bin - 1]}) {
        if (label->property("stale").toBool() == stale)
            continue;
        label->setProperty("stale", stale);
        label->setToolTip(stale ? QStringLiteral("%1号秤多次没有有效应答，显示的是最后一次有效读数").arg(bin)
                                : QString());
        label->style()->unpolish(label);
        label->style()->polish(label);
    }
}

}  // namespace blend::app
