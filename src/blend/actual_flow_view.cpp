#include "blend/actual_flow_view.h"

#include "core/flow_minute.h"
#include "core/shift.h"
#include "events/station_events.h"
#include "widgets/overlay.h"

#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace blend::blending {

namespace {

// A style property changed: the label takes its look again, only then (a repolish costs a paint).
void setLook(QLabel* label, const char* property, const QString& value) {
    if (label->property(property).toString() == value)
        return;
    label->setProperty(property, value);
    label->style()->unpolish(label);
    label->style()->polish(label);
}

void setText(QLabel* label, const QString& text, const QString& name) {
    if (label->text() == text)
        return;
    label->setText(text);
    // Read with what it is: the value alone would not tell a screen reader whose share it is.
    label->setAccessibleName(name.arg(text));
}

// Places a label in free room at the size the room gives it. Fixed at that size, a new text does not
// send the parent's layout (every control of the group box) through a new pass at each reply.
void placeFixed(QLabel* label, widgets::Overlay::Where where, std::initializer_list<QWidget*> watched) {
    widgets::Overlay::place(
        label,
        [label, where = std::move(where)] {
            const QRect rect = where();
            label->setFixedSize(rect.size());
            return rect;
        },
        watched);
}

QLabel* newLabel(QWidget* parent, const QString& objectName, const char* role) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setAccessibleDescription(objectName);
    label->setProperty("role", QString::fromLatin1(role));
    // It paints its own background (the console's blue, or its state's colour): a new figure
    // repaints the label alone, not the frames behind it.
    label->setAttribute(Qt::WA_OpaquePaintEvent);
    return label;
}

}  // namespace

ActualFlowView::ActualFlowView(events::StationEvents& events, const core::Clock& clock,
                               std::function<core::AlarmThresholds()> thresholds, const ActualFlowPlaces& places,
                               QObject* parent)
    : QObject(parent), clock_(clock), thresholds_(std::move(thresholds)) {
    QGroupBox* ratio = places.ratio;
    // 实际总流量 after 吨/小时 of the total setting: the unit label keeps only its text's width (it
    // is drawn where it always was). The word and the figure are two labels: the figure, in digits
    // only, is what repaints at each reply.
    QWidget* unit = places.totalUnit;
    ratio->layout()->setAlignment(unit, Qt::AlignLeft | Qt::AlignVCenter);
    QLabel* word = newLabel(ratio, QStringLiteral("Label_shi"), "actual");
    word->setText(QStringLiteral("实际"));
    word->setAccessibleName(QStringLiteral("实际总流量"));
    total_ = newLabel(ratio, QStringLiteral("Lab_shizong"), "actual");
    const QString tip = QStringLiteral("实际总流量：四台秤瞬时量之和，吨/小时");
    word->setToolTip(tip);
    total_->setToolTip(tip);
    placeFixed(word,
               [unit, word] {
                   const QSize size = word->sizeHint();
                   return QRect(unit->geometry().right() + 3, unit->y() + (unit->height() - size.height()) / 2,
                                size.width(), size.height());
               },
               {ratio, unit});
    placeFixed(total_,
               [ratio, unit, word, label = total_] {
                   const int left = word->geometry().right() + 1;
                   const int right = ratio->contentsRect().right();
                   const int height = label->sizeHint().height();
                   return QRect(left, unit->y() + (unit->height() - height) / 2, std::max(right - left + 1, 0), height);
               },
               {ratio, unit, word});

    // The caption line of the shares has room for a figure beside each caption, not for a word: one
    // legend at the right of 各仓比例分配 says what the figures are.
    QWidget* shareTitle = places.shareTitle;
    ratio->layout()->setAlignment(shareTitle, Qt::AlignLeft | Qt::AlignVCenter);
    auto* legend = newLabel(ratio, QStringLiteral("Lab_shibi"), "actual");
    legend->setText(QStringLiteral("各号右侧为最近一分钟的实际配比"));
    legend->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    placeFixed(legend,
               [ratio, shareTitle, legend] {
                   const int left = shareTitle->geometry().right() + 6;
                   const int right = ratio->contentsRect().right();
                   const int height = legend->sizeHint().height();
                   return QRect(left, shareTitle->y() + (shareTitle->height() - height) / 2,
                                std::max(right - left + 1, 0), height);
               },
               {ratio, shareTitle});
    for (int i = 0; i < 4; ++i) {
        // 实际配比 at the right of its share's caption line, under which the share box lies.
        QLabel* share = newLabel(ratio, QStringLiteral("Lab%1_shibi").arg(i + 1), "actual");
        share->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        share->setToolTip(QStringLiteral("%1号仓实际配比：最近一分钟实际流量中本仓所占的百分比").arg(i + 1));
        shares_[i] = share;
        QWidget* caption = places.shareCaptions[i];
        QLineEdit* box = places.shareBoxes[i];
        placeFixed(share,
                   [caption, box, share] {
                       const int right = box->geometry().right();
                       const int left = caption->geometry().right() + 4;
                       const int height = share->sizeHint().height();
                       return QRect(left, caption->y() + (caption->height() - height) / 2,
                                    std::max(right - left + 1, 0), height);
                   },
                   {ratio, caption, box});

        // 启动中 just before the 瞬时量 caption, in the gap the two captions leave between them.
        QGroupBox* meter = places.meterBoxes[i];
        QWidget* flowCaption = places.flowCaptions[i];
        QLabel* mark = newLabel(meter, QStringLiteral("Lab%1_qi").arg(i + 1), "starting");
        mark->setText(QStringLiteral("启动中"));
        mark->setAccessibleName(QStringLiteral("%1 启动中").arg(core::kScaleNames[i]));
        mark->setToolTip(
            QStringLiteral("%1号仓刚启动，流量尚未达到设定值；流量报警在启动时间过后才开始判断").arg(i + 1));
        mark->hide();
        starting_[i] = mark;
        placeFixed(mark,
                   [flowCaption, mark] {
                       const QSize size = mark->sizeHint();
                       const QRect caption = flowCaption->geometry();
                       return QRect(caption.left() - 6 - size.width(),
                                    caption.y() + (caption.height() - size.height()) / 2, size.width(), size.height());
                   },
                   {meter, flowCaption});
    }

    using events::StationEvents;
    connect(&events, &StationEvents::meterRead, this, [this](const core::MeterReading& reading) {
        blend_.reading(reading.bin, reading.flowText.toDouble(), nowMs());
        // The bin's 启动中 follows each reply; the total and a minute's shares are shown each second
        // (a reply comes every half second), which keeps their repaints off every reply.
        showReading(reading.bin);
    });
    connect(&events, &StationEvents::meterStaleChanged, this, [this](int bin, bool stale) {
        blend_.setStale(bin, stale);
        refresh();
    });
    connect(&events, &StationEvents::lineStarted, this, &ActualFlowView::commanded);
    connect(&events, &StationEvents::parametersWritten, this, &ActualFlowView::commanded);
    connect(&events, &StationEvents::lineStopped, this, &ActualFlowView::commanded);
    // The shares' second; the start allowance also ends without a reading to say so.
    tick_ = new QTimer(this);
    tick_->setObjectName(QStringLiteral("actualFlowTick"));
    tick_->setInterval(1000);
    connect(tick_, &QTimer::timeout, this, &ActualFlowView::refresh);
    tick_->start();
    refresh();
}

qint64 ActualFlowView::nowMs() const {
    return clock_.now().toMSecsSinceEpoch();
}

void ActualFlowView::commanded(const QByteArray& frame) {
    if (const auto run = core::frameRun(frame))
        blend_.commanded(*run, nowMs(), thresholds_());
    refresh();
}

void ActualFlowView::showReading(int bin) {
    if (bin >= 1 && bin <= 4) {
        QLabel* mark = starting_[std::size_t(bin - 1)];
        const bool starting = blend_.bin(bin, nowMs(), thresholds_()).starting;
        if (mark->isVisibleTo(mark->parentWidget()) != starting)
            mark->setVisible(starting);
    }
}

void ActualFlowView::refresh() {
    const core::AlarmThresholds thresholds = thresholds_();
    const qint64 now = nowMs();
    setText(total_, QString::number(blend_.totalFlow(), 'f', 1), QStringLiteral("实际总流量 %1 吨/小时"));
    setLook(total_, "state", blend_.anyStale() ? QStringLiteral("stale") : QString());
    for (int i = 0; i < 4; ++i) {
        const core::ActualBin bin = blend_.bin(i + 1, now, thresholds);
        const QString value =
            bin.sharePercent ? QStringLiteral("%1%").arg(std::lround(*bin.sharePercent)) : QStringLiteral("--");
        setText(shares_[i], value, QStringLiteral("%1号 实际配比 %2").arg(i + 1));
        setLook(shares_[i], "state",
                bin.stale    ? QStringLiteral("stale")
                : bin.beyond ? QStringLiteral("beyond")
                             : QString());
        if (starting_[i]->isVisibleTo(starting_[i]->parentWidget()) != bin.starting)
            starting_[i]->setVisible(bin.starting);
    }
}

}  // namespace blend::blending
