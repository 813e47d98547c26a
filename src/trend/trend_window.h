#pragma once

#include "core/alarm_state.h"
#include "core/clock.h"
#include "core/trend_reduce.h"
#include "db/flow_minutes.h"
#include "events/fwd.h"

#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QTimer;
class QGraphicsEllipseItem;

class QChart;
class QDateTimeAxis;
class QValueAxis;
class QLineSeries;
class QScatterSeries;

namespace blend::trend {

class LegendEntry;
class TrendLegend;
class TrendLines;
class TrendView;

// 流量趋势: per bin its flow (solid) and set flow (dashed, the same colour) over a span, and the
// alarms raised in it as points coloured by kind. Every change of the shown span (a span button, a
// zoom, a pan) reads and reduces that span afresh from the station's file, on a thread of its own
// with a read-only connection of its own, so a week's read never holds up the meter poll and
// zooming in brings out the minutes. A span that ends now follows each minute the history writes.
class TrendWindow : public QWidget {
    Q_OBJECT
public:
    enum class Span { LastHour, Shift, Day, Custom };

    TrendWindow(events::StationEvents& events, const core::Clock& clock, QString storePath, QString programFolder,
                QWidget* parent = nullptr);
    ~TrendWindow() override;

    // Shows a span as its button does (Custom: the span of the 从 and 到 boxes).
    void showSpan(Span span);
    // Sets 从 and 到 and shows their span, as 自定义 does.
    void showCustom(const QDateTime& from, const QDateTime& to);
    // Zooms the shown span by factor (below 1 zooms in) about the point at fraction of its width,
    // and moves it by fraction of its width (negative: back in time).
    void zoom(double factor, double at = 0.5);
    void pan(double fraction);

    // The shown span, epoch seconds, from <= t < to.
    std::int64_t shownFrom() const { return from_; }
    std::int64_t shownTo() const { return to_; }
    // A read of the shown span is under way.
    bool loading() const { return loading_; }
    // The pixel columns the shown span was last reduced to.
    int shownColumns() const { return columns_; }
    QChart* chart() const { return chart_; }
    // The line drawn for a bin (1 to 4), its flow or its set flow: a segment per stretch between gaps.
    const std::vector<core::TrendSegment>& drawnLine(int bin, bool setFlow) const;

    // The alarm mark the keyboard is on (Tab steps through the marks of the shown span while the chart
    // has the focus), -1 for none; its text shows as the pointer's would.
    int focusedMark() const { return focusedMark_; }
    // The marks as placed, in time order: where each sits (time in ms, flow) and its text.
    struct Mark {
        QPointF at;
        QString text;
        core::AlarmKind kind;
    };
    const std::vector<Mark>& marks() const { return shownMarks_; }

    // Writes the shown span, one row per stored minute, or the chart as a picture; a failure is told
    // in a message box and leaves no file behind. True when the file was written.
    bool exportCsv(const QString& path);
    bool exportPng(const QString& path);

signals:
    // The shown span's data is in the chart (after each read).
    void spanDrawn();
    // The chart painted the data of the span it shows, for the first time since that read.
    void spanPainted();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class TrendView;

    struct Loaded;
    void setSpan(std::int64_t from, std::int64_t to, bool live);
    void presetSpan(Span span, std::int64_t& from, std::int64_t& to) const;
    void load();
    void apply(const Loaded& loaded);
    void onAxisRange();
    void onMinuteWritten(std::int64_t minuteStart);
    void showBin(int bin, bool shown);
    void showAlarmText(core::AlarmKind kind, const QPointF& point, bool hovered);
    void placeMarks();
    bool stepMark(bool forward);
    void showFocusedMark();
    void showSpanInBoxes();
    void chooseExport(bool picture);
    void viewPainted();

    const core::Clock& clock_;
    QString storePath_;
    QString programFolder_;
    Span span_ = Span::LastHour;
    std::int64_t from_ = 0;
    std::int64_t to_ = 0;
    std::int64_t customFrom_ = 0;  // the span 自定义 last showed
    std::int64_t customTo_ = 0;
    bool live_ = false;          // the span ends now and follows the history
    bool settingRange_ = false;  // the axis is being set from the span, not by a zoom
    bool loading_ = false;
    bool paintPending_ = false;
    std::uint64_t generation_ = 0;
    int columns_ = 0;

    QChart* chart_ = nullptr;
    TrendView* view_ = nullptr;
    QDateTimeAxis* timeAxis_ = nullptr;
    QValueAxis* flowAxis_ = nullptr;
    TrendLines* lines_ = nullptr;
    std::array<QLineSeries*, 8> legend_{};
    TrendLegend* legendStrip_ = nullptr;
    std::array<LegendEntry*, 8> lineEntries_{};
    std::vector<Mark> shownMarks_;
    int focusedMark_ = -1;
    QGraphicsEllipseItem* focusRing_ = nullptr;
    std::array<QScatterSeries*, 5> marks_{};
    std::array<QCheckBox*, 4> binBoxes_{};
    std::array<QAbstractButton*, 4> spanButtons_{};
    QDateTimeEdit* fromEdit_ = nullptr;
    QDateTimeEdit* toEdit_ = nullptr;
    QLabel* state_ = nullptr;
    QTimer* reread_ = nullptr;
    std::vector<db::AlarmRaise> raises_;
};

}  // namespace blend::trend
