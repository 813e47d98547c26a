#pragma once

#include "core/alarm_state.h"

#include <QFrame>
#include <array>
#include <vector>

class QLabel;
class QPushButton;

namespace blend::events {
class StationEvents;
}

namespace blend::alarm {

class AlarmSupervisor;

// The console's alarm band: the newest alarm nobody has acknowledged, how many alarms are active,
// and 确认 for the one shown. While an alarm of a bin is active, that bin's value labels carry
// alarm="true" (the console's style frames them in red) and their accessible description says 报警
// after their control name.
class AlarmBand : public QFrame {
    Q_OBJECT
public:
    // binLabels: each bin's value labels (flow and total), bin 1 first.
    AlarmBand(events::StationEvents& events, AlarmSupervisor& supervisor,
              std::array<std::array<QLabel*, 2>, 4> binLabels, QWidget* parent = nullptr);

    QLabel* textLabel() const { return text_; }
    QLabel* countLabel() const { return count_; }
    QPushButton* acknowledgeButton() const { return acknowledge_; }
    QPushButton* listButton() const { return list_; }

signals:
    // 列表 was pressed: the console opens the alarm list, or raises it.
    void listRequested();

private:
    void take(const core::AlarmTransition& transition);
    void refresh();

    AlarmSupervisor& supervisor_;
    std::array<std::array<QLabel*, 2>, 4> binLabels_;
    // The last transition of each alarm that is not back to normal, oldest first.
    std::vector<core::AlarmTransition> open_;
    QLabel* text_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* acknowledge_ = nullptr;
    QPushButton* list_ = nullptr;
};

}  // namespace blend::alarm
