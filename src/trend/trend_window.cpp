/*
 * Shows the four bins' flow, their set flow and the alarms over a span of time, and exports that
 * span as CSV or as a picture. Buttons, keys and wheel set from_ and to_ through setSpan(), which
 * moves the axis and calls load(); a rubber band moves the axis first, and onAxisRange() takes the
 * new span from it. load() reads the store on a pool thread and posts the result back to apply(),
 * which drops it if a later load has begun. Lines, hidden chart series and legend entries share
 * one index, 2 * bin + (0 flow, 1 set) with bins from 0. Widgets are touched only on the window's
 * thread.
 */
#include "trend/trend_window.h"

#include "core/csv.h"
#include "core/flow_minute.h"
#include "core/shift.h"
#include "core/shift_rules.h"
#include "events/station_events.h"
#include "trend/trend_legend.h"
#include "widgets/accessibility.h"
#include "widgets/export_file.h"
#include "widgets/message_box.h"

#include <QApplication>
#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDateTimeAxis>
#include <QDateTimeEdit>
#include <QEventLoop>
#include <QFileDialog>
#include <QGraphicsEllipseItem>
#include <QGraphicsItem>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScatterSeries>
#include <QShortcut>
#include <QSignalBlocker>
#include <QThreadPool>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>

namespace blend::trend {

namespace {

// Spans are counted in whole seconds since the epoch, while alarms and the chart's time axis count
// milliseconds; the factor 1000 appears where the two meet.
constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;
// Zooming in stops at a quarter of an hour (15 points), out at a year.
constexpr std::int64_t kShortestSpan = 15 * kMinute;
// 366 days, so that a leap year still fits whole.
constexpr std::int64_t kLongestSpan = 366 * kDay;
// A zoom settles before its span is read again, so a turn of the wheel is one read.
constexpr int kRereadDelayMs = 150;

const std::array<QString, 4> kBinNames = {QStringLiteral("一号仓"), QStringLiteral("二号仓"), QStringLiteral("三号仓"),
                                          QStringLiteral("四号仓")};
// Dark enough for 4.5:1 as the boxes' text on the window and as lines on the chart's white. The alarm
// marks' colours reach 3:1 on the white and carry a dark rim, as they sit on the lines.
const std::array<QColor, 4> kBinColours = {QColor(0, 80, 190), QColor(190, 60, 0), QColor(0, 120, 50),
                                           QColor(140, 0, 140)};

// The key serves only as part of the series' object name; the name is what the operator reads.
struct KindLook {
    core::AlarmKind kind;
    const char* key;
    QString name;
    QColor colour;
};
// The order here fixes the index of marks_: entry k describes the series marks_[k], so both must
// be walked alike.
const std::array<KindLook, 5>& kindLooks() {
    using core::AlarmKind;
    static const std::array<KindLook, 5> looks = {{
        {AlarmKind::NoCoal, "no_coal", QStringLiteral("断煤"), QColor(220, 0, 0)},
        {AlarmKind::FlowDeviation, "flow_deviation", QStringLiteral("流量偏差"), QColor(215, 110, 0)},
        {AlarmKind::BlendDeviation, "blend_deviation", QStringLiteral("配比偏差"), QColor(200, 0, 200)},
        {AlarmKind::MeterSilent, "meter_silent", QStringLiteral("流量计无应答"), QColor(110, 110, 110)},
        {AlarmKind::LinkDown, "link_down", QStringLiteral("通讯中断"), QColor(0, 0, 0)},
    }};
    return looks;
}

QDateTime timeOf(std::int64_t secs) {
    return QDateTime::fromSecsSinceEpoch(secs);
}

// Runs job on a pool thread while this thread's event loop goes on (the poll, the clock, paints;
// the operator's input waits), and returns its result.
template <class R>
R runAside(std::function<R()> job) {
    // Flag and result are shared between the two threads. The result is written before the flag is
    // set, so whoever sees the flag may read it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<R>();
    QEventLoop loop;
    // The quit message can arrive after this function has returned, when the job finished before
    // the loop was entered. The QPointer is then null and the message does nothing.
    QThreadPool::globalInstance()->start([job = std::move(job), done, result, loop = QPointer<QEventLoop>(&loop)] {
        *result = job();
        done->store(true);
        QMetaObject::invokeMethod(qApp, [loop] {
            if (loop)
                loop->quit();
        });
    });
    // The flag decides, not the loop's end: a loop that quits for another reason is entered again
    // until the job is done.
    while (!done->load())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return std::move(*result);
}

QString number(const std::optional<double>& v, int decimals) {
    // No value gives an empty cell, which a reader of the export can tell from a measured 0.00.
    return v ? QString::number(*v, 'f', decimals) : QString();
}

// The operator's text of what went wrong writing path, or nothing.
QString writeWhole(const QString& path, const std::function<bool(QSaveFile&)>& write) {
    // An empty answer means success here as well as in written().
    const QString why = widgets::writeWholeFile(path, write);
    if (why.isEmpty())
        return {};
    return QStringLiteral("无法写入文件 %1：%2\n没有留下不完整的文件，请换一个位置再导出。").arg(path, why);
}

// True when the file was written; else tells the operator why.
bool written(QWidget* parent, const QString& failure) {
    if (failure.isEmpty())
        return true;
    widgets::showMessage(parent, QStringLiteral("导出失败"), failure);
    return false;
}

}  // namespace

// The bins' lines, painted in the chart's own scene over its plot area: a polyline per stretch
// between gaps, so a gap stays empty. Not a line series per stretch: each costs the chart about
// half a millisecond on the console's thread, and a year with a flaky meter has thousands.
class TrendLines : public QGraphicsItem {
public:
    // Points stay in seconds and t/h; paint() maps them afresh, so a zoom or a resize needs no new
    // geometry here.
    struct Line {
        QPen pen;
        bool shown = true;
        std::vector<core::TrendSegment> segments;
    };
    std::array<Line, 8> lines;  // bin 1 flow, bin 1 set flow, bin 2 flow ...

    // As a child of the chart the item is owned by it and paints in its coordinates, the ones
    // plotArea() is given in.
    TrendLines(QChart* chart, QDateTimeAxis* time, QValueAxis* flow)
        : QGraphicsItem(chart), chart_(chart), time_(time), flow_(flow) {
        // Over the grid, under the alarm marks.
        setZValue(4);
    }
    // Points per polyline. The loop in paint() advances by one less, so neighbours share a point:
    // 31 points are drawn as 0 to 15 and 15 to 30. It must stay at 2 or more, or the step would be
    // 0 and the loop would not end.
    static constexpr std::size_t kPiece = 16;

    void changed() {
        // The bounding rectangle follows the plot area, so the scene has to be told that it may
        // have moved.
        prepareGeometryChange();
        update();
    }
    QRectF boundingRect() const override { return chart_->plotArea(); }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
        const QRectF plot = chart_->plotArea();
        const double t0 = static_cast<double>(time_->min().toMSecsSinceEpoch()) / 1000.0;
        const double t1 = static_cast<double>(time_->max().toMSecsSinceEpoch()) / 1000.0;
        const double v0 = flow_->min();
        const double v1 = flow_->max();
        // An empty plot or range would divide by zero below.
        if (plot.isEmpty() || t1 <= t0 || v1 <= v0)
            return;
        // Pixels per second and per t/h. With a plot 600 wide and a span of 3600 s, a point 1800 s
        // after the start lies 300 pixels from the left edge. Values are measured up from the
        // bottom, since y grows downwards.
        const double sx = plot.width() / (t1 - t0);
        const double sy = plot.height() / (v1 - v0);
        painter->save();
        // Right after a zoom the segments still belong to the old span and can reach beyond the
        // axes until the new read arrives.
        painter->setClipRect(plot);
        std::vector<QPointF> points;
        for (const Line& line : lines) {
            if (!line.shown)
                continue;
            painter->setPen(line.pen);
            for (const core::TrendSegment& segment : line.segments) {
                // Cleared, not recreated, so its memory is reused from segment to segment.
                points.clear();
                for (const core::TrendPoint& p : segment)
                    points.emplace_back(plot.left() + (static_cast<double>(p.t) - t0) * sx,
                                        plot.bottom() - (p.value - v0) * sy);
                // A minute alone between gaps shows as a short dash.
                if (points.size() == 1)
                    points.push_back(points.back() + QPointF(2, 0));
                // In short pieces, joined end to start: one long polyline of a wide pen is stroked as a
                // whole outline, some thirty times slower.
                for (std::size_t i = 0; i + 1 < points.size(); i += kPiece - 1)
                    painter->drawPolyline(points.data() + i, static_cast<int>(std::min(kPiece, points.size() - i)));
            }
        }
        painter->restore();
    }

private:
    QChart* chart_;
    QDateTimeAxis* time_;
    QValueAxis* flow_;
};

// The chart, with the zoom of the mouse (a rubber band across the time, the wheel) and the keys.
class TrendView : public QChartView {
public:
    TrendView(QChart* chart, TrendWindow& window) : QChartView(chart, &window), window_(window) {
        // Only the time is zoomed by dragging; the flow axis is set from the data in apply().
        setRubberBand(QChartView::HorizontalRubberBand);
        setRenderHint(QPainter::Antialiasing, false);
        // Takes the focus by Tab as well as by click, which the keys and the stepping through
        // marks depend on.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void wheelEvent(QWheelEvent* event) override {
        const QRectF plot = chart()->plotArea();
        // The pointer's place across the plot, 0 at the left edge and 1 at the right. It is
        // clamped below, as the wheel also turns over the axis labels.
        const double at = plot.width() > 0 ? (event->position().x() - plot.left()) / plot.width() : 0.5;
        // 0.8 and 1.25 are inverse, so a step in and a step out at the same place restore the
        // span, unless a limit was reached.
        window_.zoom(event->angleDelta().y() > 0 ? 0.8 : 1.25, std::clamp(at, 0.0, 1.0));
        event->accept();
    }
    // The chart view would use some of these keys itself; the window handles them for the whole.
    void keyPressEvent(QKeyEvent* event) override { window_.keyPressEvent(event); }
    // Tab has to be caught here, because a widget's event() uses it to move the focus before
    // keyPressEvent() sees it.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool tab = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
            // Shift+Tab can arrive as Backtab or as Tab with Shift held, so both are accepted.
            const bool backtab =
                key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
            // Combinations with Ctrl or Alt are left to others. When stepMark() finds no further
            // mark it returns false, and the base class moves the focus out of the chart.
            if ((tab || backtab) && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
                window_.stepMark(tab)) {
                event->accept();
                return true;
            }
        }
        return QChartView::event(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        QChartView::focusOutEvent(event);
        // The ring shows the keyboard's position, so it goes with the focus; coming back starts
        // before the first mark.
        if (window_.focusedMark_ >= 0) {
            window_.focusedMark_ = -1;
            window_.showFocusedMark();
        }
    }
    void paintEvent(QPaintEvent* event) override {
        QChartView::paintEvent(event);
        // Told after the base class has painted, so spanPainted() means that the drawing was
        // really done.
        window_.viewPainted();
    }

private:
    TrendWindow& window_;
};

// What one read brings back. The pool thread fills it and then hands it over whole, so no lock is
// needed.
struct TrendWindow::Loaded {
    std::uint64_t generation = 0;
    std::int64_t from = 0;
    std::int64_t to = 0;
    int columns = 0;
    std::array<std::vector<core::TrendSegment>, 4> flow;
    std::array<std::vector<core::TrendSegment>, 4> set;
    std::vector<db::AlarmRaise> raises;
    QString error;
};

// Builds everything first and asks for the first span last. Several parallel arrays are filled
// along the way, and their indices must stay in step.
TrendWindow::TrendWindow(events::StationEvents& events, const core::Clock& clock, QString storePath,
                         QString programFolder, QWidget* parent)
    : QWidget(parent, Qt::Window),
      clock_(clock),
      storePath_(std::move(storePath)),
      programFolder_(std::move(programFolder)) {
    setObjectName(QStringLiteral("TrendWindow"));
    setWindowTitle(QStringLiteral("流量趋势"));
    resize(960, 640);

    auto* spans = new QHBoxLayout;
    auto* group = new QButtonGroup(this);
    const std::array<std::pair<const char*, QString>, 4> spanNames = {{{"Command_hour", QStringLiteral("最近1小时")},
                                                                       {"Command_shift", QStringLiteral("本班")},
                                                                       {"Command_day", QStringLiteral("24小时")},
                                                                       {"Command_custom", QStringLiteral("自定义")}}};
    for (int i = 0; i < 4; ++i) {
        auto* button = new QPushButton(spanNames[i].second, this);
        button->setObjectName(QString::fromLatin1(spanNames[i].first));
        button->setCheckable(true);
        group->addButton(button, i);
        spans->addWidget(button);
        spanButtons_[i] = button;
        // The loop index is cast to Span, so the order of spanNames must match the enumeration. It
        // is clicked, not toggled, so that setChecked() elsewhere moves the check mark without
        // starting another read.
        connect(button, &QPushButton::clicked, this, [this, i] { showSpan(static_cast<Span>(i)); });
    }
    const QDateTime now = clock_.now();
    auto dateEdit = [this](const char* name, const QDateTime& at) {
        auto* edit = new QDateTimeEdit(at, this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        edit->setCalendarPopup(true);
        return edit;
    };
    // Only starting values: the first showSpan() below writes the span shown into both boxes.
    fromEdit_ = dateEdit("Date_from", now.addSecs(-kDay));
    toEdit_ = dateEdit("Date_to", now);
    for (auto [edit, caption] :
         {std::pair{fromEdit_, QStringLiteral("从")}, std::pair{toEdit_, QStringLiteral("到")}}) {
        auto* label = new QLabel(caption, this);
        label->setBuddy(edit);
        spans->addWidget(label);
        spans->addWidget(edit);
    }
    spans->addStretch(1);
    auto* csv = new QPushButton(QStringLiteral("导出CSV"), this);
    csv->setObjectName(QStringLiteral("Command_csv"));
    auto* png = new QPushButton(QStringLiteral("导出图片"), this);
    png->setObjectName(QStringLiteral("Command_png"));
    connect(csv, &QPushButton::clicked, this, [this] { chooseExport(false); });
    connect(png, &QPushButton::clicked, this, [this] { chooseExport(true); });
    spans->addWidget(csv);
    spans->addWidget(png);

    auto* bins = new QHBoxLayout;
    for (int i = 0; i < 4; ++i) {
        auto* box = new QCheckBox(kBinNames[i], this);
        box->setObjectName(QStringLiteral("Chk%1_qu").arg(i + 1));
        box->setChecked(true);
        QPalette palette = box->palette();
        palette.setColor(QPalette::WindowText, kBinColours[i]);
        box->setPalette(palette);
        // Bins count from 1 in showBin() and in the object names, and from 0 in the arrays.
        connect(box, &QCheckBox::toggled, this, [this, i](bool on) { showBin(i + 1, on); });
        bins->addWidget(box);
        binBoxes_[i] = box;
    }
    bins->addStretch(1);
    state_ = new QLabel(this);
    state_->setObjectName(QStringLiteral("Lab_trend"));
    bins->addWidget(state_);

    chart_ = new QChart;
    chart_->legend()->setAlignment(Qt::AlignBottom);
    chart_->setMargins(QMargins(4, 4, 4, 4));
    timeAxis_ = new QDateTimeAxis;
    timeAxis_->setTickCount(7);
    flowAxis_ = new QValueAxis;
    flowAxis_->setTitleText(QStringLiteral("流量 t/h"));
    flowAxis_->setLabelFormat(QStringLiteral("%.0f"));
    chart_->addAxis(timeAxis_, Qt::AlignBottom);
    chart_->addAxis(flowAxis_, Qt::AlignLeft);
    // Created after both axes are on the chart, as it keeps pointers to them for the mapping in
    // paint().
    lines_ = new TrendLines(chart_, timeAxis_, flowAxis_);
    for (int b = 0; b < 4; ++b) {
        for (int k = 0; k < 2; ++k) {
            const bool set = k == 1;
            QPen pen(kBinColours[b]);
            // A cosmetic pen keeps its width in pixels under any transformation.
            pen.setCosmetic(true);
            pen.setWidth(set ? 1 : 2);
            if (set)
                pen.setStyle(Qt::DashLine);
            lines_->lines[2 * b + k].pen = pen;
            // Names the line in the legend and maps it; the points are painted by lines_.
            auto* series = new QLineSeries;
            series->setObjectName(QStringLiteral("%1%2").arg(set ? u"set" : u"flow").arg(b + 1));
            series->setName(kBinNames[b] + (set ? QStringLiteral(" 设定") : QStringLiteral(" 流量")));
            series->setPen(pen);
            chart_->addSeries(series);
            series->attachAxis(timeAxis_);
            series->attachAxis(flowAxis_);
            // Same index as lines_->lines; showBin() relies on it to switch line, series and
            // legend entry together.
            legend_[2 * b + k] = series;
        }
    }
    for (std::size_t k = 0; k < kindLooks().size(); ++k) {
        const KindLook& look = kindLooks()[k];
        auto* marks = new QScatterSeries;
        marks->setObjectName(QStringLiteral("alarm_%1").arg(QLatin1String(look.key)));
        marks->setName(look.name);
        marks->setColor(look.colour);
        // A dark rim would vanish on the black marks of LinkDown, so these get a white one.
        marks->setBorderColor(look.kind == core::AlarmKind::LinkDown ? QColor(255, 255, 255) : QColor(0, 0, 0));
        marks->setMarkerSize(11);
        chart_->addSeries(marks);
        // Lines and marks share the two axes, which is why marks_[0] can stand for any of them
        // when a position is mapped.
        marks->attachAxis(timeAxis_);
        marks->attachAxis(flowAxis_);
        connect(marks, &QScatterSeries::hovered, this,
                [this, kind = look.kind](const QPointF& point, bool state) { showAlarmText(kind, point, state); });
        marks_[k] = marks;
    }
    // The chart's own legend cuts long names and keeps to one row: the strip under it names them whole.
    chart_->legend()->hide();
    legendStrip_ = new TrendLegend(this);
    legendStrip_->setObjectName(QStringLiteral("TrendLegend"));
    // Copies name and pen at this moment; a later change to a series would not reach the strip.
    for (std::size_t i = 0; i < legend_.size(); ++i)
        lineEntries_[i] = legendStrip_->add(legend_[i]->name(), legend_[i]->pen(), false);
    for (const KindLook& look : kindLooks())
        legendStrip_->add(look.name, QPen(look.colour), true);
    // The rectangle is centred on the item's origin, so setPos() with a mark's position puts the
    // ring around it.
    focusRing_ = new QGraphicsEllipseItem(QRectF(-10, -10, 20, 20), chart_);
    focusRing_->setPen(QPen(QColor(0, 0, 0), 2));
    focusRing_->setZValue(20);
    focusRing_->hide();
    // The chart does not know that lines_ depends on its axes, so a change of range has to ask for
    // the repaint.
    connect(timeAxis_, &QDateTimeAxis::rangeChanged, this, [this] { lines_->changed(); });
    connect(flowAxis_, &QValueAxis::rangeChanged, this, [this] { lines_->changed(); });
    // The mark's time and value stay the same when the window is resized, but its pixel position
    // does not, so the ring is placed again.
    connect(chart_, &QChart::plotAreaChanged, this, [this] {
        lines_->changed();
        if (focusedMark_ >= 0)
            focusRing_->setPos(
                chart_->mapToPosition(shownMarks_[static_cast<std::size_t>(focusedMark_)].at, marks_[0]));
    });
    view_ = new TrendView(chart_, *this);
    view_->setObjectName(QStringLiteral("TrendChart"));
    view_->setAccessibleName(QStringLiteral("流量趋势图"));
    // Reacts to rubber band and right click. Changes made by setSpan() pass here too and are
    // filtered by settingRange_.
    connect(timeAxis_, &QDateTimeAxis::rangeChanged, this, [this] { onAxisRange(); });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(spans);
    layout->addLayout(bins);
    layout->addWidget(view_, 1);
    layout->addWidget(legendStrip_);
    auto* keys =
        new QLabel(QStringLiteral("拖动鼠标或滚轮缩放，右键还原一步；键盘 + / - 缩放，← → 平移，Home 回到所选时间段，"
                                  "Tab 逐个查看报警点，Esc 关闭"),
                   this);
    keys->setObjectName(QStringLiteral("Lab_keys"));
    layout->addWidget(keys);

    reread_ = new QTimer(this);
    // Single shot, and started again by each change, so only the last of a quick series leads to a
    // read.
    reread_->setSingleShot(true);
    reread_->setInterval(kRereadDelayMs);
    connect(reread_, &QTimer::timeout, this, [this] { load(); });

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    connect(&events, &events::StationEvents::flowMinuteWritten, this, &TrendWindow::onMinuteWritten);

    widgets::applyAccessibleNames(this);
    // Focus given to the window goes to the chart, so the keys work at once.
    setFocusProxy(view_);
    // Has to stay last: it starts a read and uses the view, the state label, the timer and the
    // legend's series.
    showSpan(Span::LastHour);
}

TrendWindow::~TrendWindow() = default;

// Computes the span from the clock or the boxes without changing the window, so showSpan() can
// still refuse the result.
void TrendWindow::presetSpan(Span span, std::int64_t& from, std::int64_t& to) const {
    const QDateTime now = clock_.now();
    to = now.toSecsSinceEpoch();
    switch (span) {
        case Span::LastHour:
            from = to - kHour;
            break;
        case Span::Day:
            from = to - kDay;
            break;
        case Span::Shift: {
            // The whole eight hours, not only the part already past: in a shift that ends at 16:00
            // the axis runs from 08:00 to 16:00 even at 10:00, with the right side still empty.
            const QDateTime end = core::shiftEnd(core::shiftAt(core::clockText(now.time())), now.date());
            to = end.toSecsSinceEpoch();
            from = end.addSecs(-8 * kHour).toSecsSinceEpoch();
            break;
        }
        case Span::Custom:
            // The boxes are read as they stand, unchecked; showSpan() tests order and length.
            from = fromEdit_->dateTime().toSecsSinceEpoch();
            to = toEdit_->dateTime().toSecsSinceEpoch();
            break;
    }
}

void TrendWindow::showSpan(Span span) {
    std::int64_t from = 0;
    std::int64_t to = 0;
    presetSpan(span, from, to);
    if (span == Span::Custom) {
        QString wrong;
        if (to <= from)
            wrong = QStringLiteral("“从”的时间必须早于“到”的时间。");
        else if (to - from > kLongestSpan)
            wrong = QStringLiteral("时间段不能超过366天，请缩短“从”与“到”之间的时间。");
        if (!wrong.isEmpty()) {
            // The click has already moved the check mark to 自定义. The refused span changes neither
            // span_ nor from_ and to_, so the mark goes back to the button of span_.
            spanButtons_[static_cast<int>(span_)]->setChecked(true);
            widgets::showMessage(this, QStringLiteral("流量趋势"), wrong);
            return;
        }
    }
    span_ = span;
    if (span == Span::Custom) {
        // Kept for Home: a zoom writes its own span into the boxes.
        customFrom_ = from;
        customTo_ = to;
    }
    spanButtons_[static_cast<int>(span)]->setChecked(true);
    // The presets follow the clock as minutes arrive; a custom span stands still.
    setSpan(from, to, span != Span::Custom);
}

// Goes through the boxes, so times given by a caller pass the same checks as typed ones.
void TrendWindow::showCustom(const QDateTime& from, const QDateTime& to) {
    fromEdit_->setDateTime(from);
    toEdit_->setDateTime(to);
    showSpan(Span::Custom);
}

// The one way to set a span from code. Axis, boxes and read change together here; callers check or
// clamp the span beforehand.
void TrendWindow::setSpan(std::int64_t from, std::int64_t to, bool live) {
    from_ = from;
    to_ = to;
    live_ = live;
    // setRange() emits rangeChanged at once. Without this flag onAxisRange() would take it for a
    // zoom by hand, and a live view would stop following the clock.
    settingRange_ = true;
    timeAxis_->setRange(timeOf(from), timeOf(to));
    // Up to a day the time alone is enough; beyond it the same hour occurs more than once, so the
    // date is added.
    timeAxis_->setFormat(to - from <= kDay ? QStringLiteral("HH:mm") : QStringLiteral("MM-dd HH:mm"));
    settingRange_ = false;
    showSpanInBoxes();
    // A read still waiting from an earlier zoom would only repeat the one started now.
    reread_->stop();
    load();
}

void TrendWindow::showSpanInBoxes() {
    // 从 and 到 always tell the span shown; one the operator is typing in is left alone.
    for (auto [edit, at] : {std::pair{fromEdit_, from_}, std::pair{toEdit_, to_}}) {
        // A live view comes through here with each new minute and would otherwise overwrite what
        // is being typed.
        if (edit->hasFocus())
            continue;
        const QSignalBlocker quiet(edit);
        edit->setDateTime(timeOf(at));
    }
}

// Keeps the moment at the fraction "at" in its place and scales the span around it. One hour with
// factor 0.5 at 0.5: the pivot is 1800 s after the start, the new span is 1800 s, so the start
// moves by 900 s.
void TrendWindow::zoom(double factor, double at) {
    const double span = static_cast<double>(to_ - from_);
    const double wanted =
        std::clamp(span * factor, static_cast<double>(kShortestSpan), static_cast<double>(kLongestSpan));
    const double pivot = static_cast<double>(from_) + span * at;
    // Uses the clamped span, so the pivot holds at the shortest and longest span too.
    const auto from = static_cast<std::int64_t>(std::llround(pivot - wanted * at));
    // What is shown now is the span between 从 and 到, no longer one that ends now.
    spanButtons_[static_cast<int>(Span::Custom)]->setChecked(true);
    // The end is the rounded start plus the rounded length, so rounding cannot change the length.
    // span_ is left as it was, which lets Home return to the chosen span.
    setSpan(from, from + static_cast<std::int64_t>(std::llround(wanted)), false);
}

void TrendWindow::pan(double fraction) {
    // A quarter of an eight-hour span is two hours; a negative fraction goes back in time.
    const auto by = static_cast<std::int64_t>(std::llround(static_cast<double>(to_ - from_) * fraction));
    spanButtons_[static_cast<int>(Span::Custom)]->setChecked(true);
    setSpan(from_ + by, to_ + by, false);
}

void TrendWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Plus:
        // On many keyboards "+" is Shift and "=", so the plain key zooms as well.
        case Qt::Key_Equal:
            zoom(0.5);
            break;
        case Qt::Key_Minus:
            zoom(2.0);
            break;
        case Qt::Key_Left:
            pan(-0.25);
            break;
        case Qt::Key_Right:
            pan(0.25);
            break;
        case Qt::Key_Home:
            // The boxes may hold a zoomed span by now, so a custom one comes from customFrom_ and
            // customTo_. A preset is worked out again from the present time and becomes live once
            // more.
            if (span_ == Span::Custom) {
                spanButtons_[static_cast<int>(Span::Custom)]->setChecked(true);
                setSpan(customFrom_, customTo_, false);
            } else {
                showSpan(span_);
            }
            break;
        default:
            // Keys not handled here go on to the base class, which may pass them to a parent.
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

void TrendWindow::onAxisRange() {
    // A rubber band or the view's own zoom-out moved the axis: read the span it now shows.
    if (settingRange_)
        return;
    from_ = timeAxis_->min().toSecsSinceEpoch();
    // The axis can be narrowed to less than a second, which would give equal ends in whole
    // seconds; one second is the least that later sums can work with.
    to_ = std::max<std::int64_t>(timeAxis_->max().toSecsSinceEpoch(), from_ + 1);
    live_ = false;
    spanButtons_[static_cast<int>(Span::Custom)]->setChecked(true);
    showSpanInBoxes();
    // Starting a running timer begins its delay again, so the read waits until the zoom has come
    // to rest. The old data is drawn on the new axis meanwhile.
    reread_->start();
}

void TrendWindow::onMinuteWritten(std::int64_t minuteStart) {
    // A span the operator has zoomed or moved must not jump, and a minute that ended before the
    // left edge would change nothing on screen.
    if (!live_ || minuteStart + kMinute < from_)
        return;
    std::int64_t from = 0;
    std::int64_t to = 0;
    // Worked out anew, not shifted by a minute: the last hour slides along, while the shift stays
    // put until the clock enters the next one.
    presetSpan(span_, from, to);
    setSpan(from, to, true);
}

void TrendWindow::load() {
    // Each read gets its own number. Reads can finish in any order, and apply() accepts only the
    // one whose number is still current.
    const std::uint64_t generation = ++generation_;
    const std::int64_t from = from_;
    const std::int64_t to = to_;
    // The plot's width in pixels; before the first layout, about what the window will give it.
    const int plot = static_cast<int>(chart_->plotArea().width());
    // The reducers thin the data to this many columns, so a year costs about as many points to
    // draw as an hour. At least 100 keeps a tiny window usable.
    const int columns = std::max(100, plot > 0 ? plot : view_->width() - 80);
    loading_ = true;
    state_->setText(QStringLiteral("正在读取…"));
    // The job gets copies of what it needs, as from_ and to_ may change while it runs. It carries
    // the window's pointer but does not use it on this thread.
    QThreadPool::globalInstance()->start(
        [window = QPointer<TrendWindow>(this), path = storePath_, generation, from, to, columns] {
            auto loaded = std::make_shared<Loaded>();
            loaded->generation = generation;
            loaded->from = from;
            loaded->to = to;
            loaded->columns = columns;
            try {
                // Opened inside the job, so opening the store and reading it both stay off the
                // window's thread.
                db::StoreReader reader(path);
                // One reducer per line, ordered like lines_->lines. A single pass over the minutes
                // feeds the eight of them.
                std::vector<core::TrendReducer> lines(8, core::TrendReducer(from, to, columns));
                reader.forEachFlowMinute(from, to, [&](const core::FlowMinute& m) {
                    for (int b = 0; b < 4; ++b) {
                        lines[2 * b].add({m.minuteStart, m.bins[b].meanFlow});
                        lines[2 * b + 1].add({m.minuteStart, static_cast<double>(m.bins[b].setFlow)});
                    }
                });
                for (int b = 0; b < 4; ++b) {
                    loaded->flow[b] = lines[2 * b].take();
                    loaded->set[b] = lines[2 * b + 1].take();
                }
                // Alarm times are in milliseconds, hence the factor.
                loaded->raises = reader.alarmRaises(from * 1000, to * 1000);
            } catch (const db::DbError& e) {
                // A failed read still travels back as a result, so that the state label changes
                // from 正在读取 to the reason.
                loaded->error = e.message();
            }
            // Posted to the application, not the window, which may be gone by then. The pointer is
            // tested on the window's own thread, where the window cannot disappear between test
            // and use.
            QMetaObject::invokeMethod(qApp, [window, loaded] {
                if (window)
                    window->apply(*loaded);
            });
        });
}

void TrendWindow::apply(const Loaded& loaded) {
    // loading_ stays true here, because the later read is still on its way.
    if (loaded.generation != generation_)
        return;  // a later span was asked for meanwhile
    loading_ = false;
    columns_ = loaded.columns;
    raises_ = loaded.raises;
    double highest = 0;
    for (int b = 0; b < 4; ++b) {
        lines_->lines[2 * b].segments = loaded.flow[b];
        lines_->lines[2 * b + 1].segments = loaded.set[b];
        // Hidden bins count too, so switching a bin on or off does not change the scale.
        for (const auto* line : {&loaded.flow[b], &loaded.set[b]})
            for (const core::TrendSegment& segment : *line)
                for (const core::TrendPoint& p : segment)
                    highest = std::max(highest, p.value);
    }
    // Leaves 15 % above the highest value and rounds up to tens: 80 gives 92 and so 100. Without
    // data the axis ends at 10, so its range is not empty.
    flowAxis_->setRange(0, std::max(10.0, std::ceil(highest * 1.15 / 10.0) * 10.0));
    flowAxis_->applyNiceNumbers();
    // After segments and axis, as a mark takes its height from the line and from the axis maximum.
    placeMarks();
    lines_->changed();
    // An error comes before the note on missing records: a failed read can leave the flow empty as
    // well, and that note would then mislead.
    state_->setText(!loaded.error.isEmpty() ? loaded.error
                    : std::all_of(loaded.flow.begin(), loaded.flow.end(), [](auto& f) { return f.empty(); })
                        ? QStringLiteral("该时间段没有流量记录")
                        : QString());
    // Set before the repaint is requested, so the paint that follows reports this span.
    paintPending_ = true;
    emit spanDrawn();
    view_->viewport()->update();
}

// Bins count from 1: bin 3 with setFlow is index 5. The reference shows the data of the last
// apply() and changes with the next one.
const std::vector<core::TrendSegment>& TrendWindow::drawnLine(int bin, bool setFlow) const {
    return lines_->lines[2 * (bin - 1) + (setFlow ? 1 : 0)].segments;
}

void TrendWindow::placeMarks() {
    // Each bin's alarm on that bin's flow line as drawn, a port's (通讯中断) along the top; those of a
    // hidden bin go with its lines.
    shownMarks_.clear();
    // A little under the upper edge, so that the marker is not cut off by it.
    const double top = flowAxis_->max() * 0.96;
    for (const db::AlarmRaise& r : raises_) {
        double y = top;
        // object is taken as a bin number only for kinds other than LinkDown and only from 1 to 4;
        // other alarms keep the height at the top.
        if (r.kind != core::AlarmKind::LinkDown && r.object >= 1 && r.object <= 4) {
            const TrendLines::Line& line = lines_->lines[static_cast<std::size_t>(2 * (r.object - 1))];
            if (!line.shown)
                continue;
            // The line is looked up in seconds. Where it has no value at that time, as in a gap,
            // the mark goes to the top instead of being lost.
            y = core::valueOnLine(line.segments, r.atMs / 1000).value_or(top);
        }
        shownMarks_.push_back(
            {QPointF(static_cast<double>(r.atMs), y),
             QStringLiteral("%1 %2").arg(
                 QDateTime::fromMSecsSinceEpoch(r.atMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), r.text),
             r.kind});
    }
    // Tab steps through this order. Marks at the same time keep the order in which they were read.
    std::stable_sort(shownMarks_.begin(), shownMarks_.end(),
                     [](const Mark& a, const Mark& b) { return a.at.x() < b.at.x(); });
    for (std::size_t k = 0; k < kindLooks().size(); ++k) {
        QList<QPointF> points;
        for (const Mark& m : shownMarks_)
            if (m.kind == kindLooks()[k].kind)
                points.append(m.at);
        // Replaces the points in one go, so each series is redrawn once and not once per point.
        marks_[k]->replace(points);
    }
    // The old index may now point to another mark or past the end, so the keyboard position starts
    // over.
    focusedMark_ = -1;
    showFocusedMark();
}

void TrendWindow::showAlarmText(core::AlarmKind kind, const QPointF& point, bool hovered) {
    if (!hovered) {
        QToolTip::hideText();
        return;
    }
    // The mark of this kind nearest the point under the pointer.
    const Mark* nearest = nullptr;
    // Measured in pixels: the axes count milliseconds and t/h, and a distance in those units would
    // be nearly all time. The square is enough for comparing.
    auto distance = [&](const Mark& m) {
        const QPointF d = chart_->mapToPosition(m.at, marks_[0]) - chart_->mapToPosition(point, marks_[0]);
        return d.x() * d.x() + d.y() * d.y();
    };
    for (const Mark& m : shownMarks_)
        if (m.kind == kind && (!nearest || distance(m) < distance(*nearest)))
            nearest = &m;
    if (nearest)
        QToolTip::showText(QCursor::pos(), nearest->text, view_);
}

bool TrendWindow::stepMark(bool forward) {
    // Tab goes from the chart through its marks in time order and on out of it; Shift+Tab back.
    const int count = static_cast<int>(shownMarks_.size());
    // With two marks the index goes from -1 to 0 to 1, and the next Tab returns false.
    if (forward && focusedMark_ + 1 < count)
        ++focusedMark_;
    else if (!forward && focusedMark_ >= 0)
        --focusedMark_;
    else {
        focusedMark_ = -1;
        showFocusedMark();
        return false;
    }
    showFocusedMark();
    return true;
}

void TrendWindow::showFocusedMark() {
    // -1 means no mark; ring and description are taken away together.
    if (focusedMark_ < 0) {
        focusRing_->hide();
        view_->setAccessibleDescription(QString());
        return;
    }
    const Mark& mark = shownMarks_[static_cast<std::size_t>(focusedMark_)];
    const QPointF at = chart_->mapToPosition(mark.at, marks_[0]);
    focusRing_->setPos(at);
    focusRing_->show();
    // Read out as the chart's description, and shown where the pointer would show it.
    view_->setAccessibleDescription(mark.text);
    // The point goes from chart to scene, view and screen coordinates in turn. The offset keeps
    // the text from covering the mark.
    QToolTip::showText(view_->mapToGlobal(view_->mapFromScene(chart_->mapToScene(at)) + QPoint(12, 12)), mark.text,
                       view_);
}

void TrendWindow::viewPainted() {
    if (!paintPending_)
        return;
    // Cleared before the signal, so a repaint caused by a receiver does not report the same span
    // twice. Repaints without new data end at the test above.
    paintPending_ = false;
    emit spanPainted();
}

void TrendWindow::showBin(int bin, bool shown) {
    for (int k = 0; k < 2; ++k) {
        // Bin 3 switches the indices 4 and 5, its flow and its set flow.
        lines_->lines[2 * (bin - 1) + k].shown = shown;
        legend_[2 * (bin - 1) + k]->setVisible(shown);
        lineEntries_[static_cast<std::size_t>(2 * (bin - 1) + k)]->setVisible(shown);
    }
    // Must follow the loop, since it reads the shown flags to leave out the marks of hidden bins.
    // The data is already here, so nothing is read again.
    placeMarks();
    lines_->update();
}

void TrendWindow::chooseExport(bool picture) {
    // The name carries the span shown, so exports of different spans do not suggest the same file.
    const QString stamp = QStringLiteral("%1-%2").arg(timeOf(from_).toString(QStringLiteral("yyyyMMdd-HHmm")),
                                                      timeOf(to_).toString(QStringLiteral("yyyyMMdd-HHmm")));
    const QString path = QFileDialog::getSaveFileName(
        this, picture ? QStringLiteral("导出趋势图片") : QStringLiteral("导出趋势数据"),
        QStringLiteral("%1/趋势-%2.%3").arg(programFolder_, stamp, picture ? u"png" : u"csv"),
        picture ? QStringLiteral("PNG 图片 (*.png)") : QStringLiteral("CSV 文件 (*.csv)"));
    // The dialog was cancelled.
    if (path.isEmpty())
        return;
    if (picture)
        exportPng(path);
    else
        exportCsv(path);
}

// Writes the stored minutes of the span, not the thinned points on the screen, and includes the
// bins that are hidden. The ends are copied at the start, because new minutes can move a live span
// while the event loop runs.
bool TrendWindow::exportCsv(const QString& path) {
    // Read and written on a thread aside, a row at a time: a year of minutes is some 40 MB of text.
    const QString failure = runAside<QString>([store = storePath_, path, from = from_, to = to_] {
        try {
            // Opened before the file is begun, so a store that cannot be opened ends the export
            // without touching the target.
            db::StoreReader reader(store);
            return writeWhole(path, [&](QSaveFile& file) {
                // The mark at the start lets spreadsheet programs recognise UTF-8, which the
                // Chinese headings need.
                QByteArray out(core::kUtf8Bom);
                QStringList header{QStringLiteral("时间")};
                // Four columns per bin after the time, 17 in all; the rows below must keep the
                // same order.
                for (const QString& bin : kBinNames)
                    header << bin + QStringLiteral("流量(t/h)") << bin + QStringLiteral("设定流量(t/h)")
                           << bin + QStringLiteral("累计量(t)") << bin + QStringLiteral("运行");
                out += core::csvLine(header);
                bool ok = true;
                reader.forEachFlowMinute(from, to, [&](const core::FlowMinute& m) {
                    QStringList cells{timeOf(m.minuteStart).toString(QStringLiteral("yyyy-MM-dd HH:mm"))};
                    for (const core::FlowMinute::Bin& b : m.bins)
                        cells << number(b.meanFlow, 2) << QString::number(b.setFlow) << number(b.total, 1)
                              << (b.ran ? QStringLiteral("1") : QStringLiteral("0"));
                    out += core::csvLine(cells);
                    // Written out in blocks of about 1 MB, so memory stays small however long the
                    // span is.
                    if (out.size() > (1 << 20)) {
                        // Once a write has failed, ok stays false and nothing more is written,
                        // though the reading runs to its end.
                        ok = ok && file.write(out) == out.size();
                        out.clear();
                    }
                });
                // Writes the remainder, which for a short span is the whole text. A false result
                // tells the writer that the file is not complete.
                return ok && file.write(out) == out.size();
            });
        } catch (const db::DbError& e) {
            return e.message();
        }
    });
    // Back on the window's thread, where a message box may be opened.
    return written(this, failure);
}

bool TrendWindow::exportPng(const QString& path) {
    // Taken before the file is begun, as a picture of the view at its present size, with the
    // current zoom and bins.
    const QImage picture = view_->grab().toImage();
    return written(this, writeWhole(path, [&](QSaveFile& file) { return picture.save(&file, "PNG"); }));
}

}  // namespace blend::trend
