#pragma once

#include "core/actual_blend.h"
#include "core/alarm_rules.h"
#include "core/clock.h"
#include "events/fwd.h"

#include <QObject>
#include <QString>
#include <array>
#include <functional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QTimer;
class QWidget;

namespace blend::blending {

// Where the actual figures go: room the console's form leaves free beside the settings.
struct ActualFlowPlaces {
    QGroupBox* ratio = nullptr;               // Frame12
    QWidget* shareTitle = nullptr;            // Label1: 各仓比例分配
    std::array<QWidget*, 4> shareCaptions{};  // Label6 .. Label9: 1号 .. 4号
    std::array<QLineEdit*, 4> shareBoxes{};   // Txt1_bi ..
    QWidget* totalUnit = nullptr;             // Label11: 吨/小时 after 总流量设定
    std::array<QGroupBox*, 4> meterBoxes{};   // Frame3 .. Frame6
    std::array<QWidget*, 4> flowCaptions{};   // the 瞬时量 captions
};

// Shows what the feeders actually deliver beside what they were told: 实际总流量 (the sum of the four
// 瞬时量) after the total setting, each bin's 实际配比 of the last minute on its share's caption line
// (amber beyond the 配比偏差 points, grey while its meter is silent), and 启动中 beside a 瞬时量 still
// far below its set flow during the start allowance.
class ActualFlowView : public QObject {
public:
    // thresholds: the alarm settings in force (read from blendstation.ini at the load step).
    ActualFlowView(events::StationEvents& events, const core::Clock& clock,
                   std::function<core::AlarmThresholds()> thresholds, const ActualFlowPlaces& places, QObject* parent);

    const core::ActualBlend& blend() const { return blend_; }
    // Shows every figure as it stands now (readings, the clock and the start allowance); each second,
    // and at once when a frame is sent or a meter turns silent or answers again.
    void refresh();

private:
    void commanded(const QByteArray& frame);
    // What one reading changes at once: the bin's 启动中.
    void showReading(int bin);
    qint64 nowMs() const;

    const core::Clock& clock_;
    std::function<core::AlarmThresholds()> thresholds_;
    core::ActualBlend blend_;
    QLabel* total_ = nullptr;
    std::array<QLabel*, 4> shares_{};
    std::array<QLabel*, 4> starting_{};
    QTimer* tick_ = nullptr;
};

}  // namespace blend::blending
