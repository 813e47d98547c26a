#pragma once

#include "core/alarm_state.h"
#include "core/clock.h"

#include <QFrame>
#include <array>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTimer;

namespace blend::alarm {

class ActiveAlarms;
class AlarmSupervisor;

// The console's alarm band: every alarm not back to normal, one line each (the time it rose, its
// text, its state), those waiting for 确认 first, then the newest; as many lines as the band has room
// for, and then 另有 N 条 beside the count, which opens the alarm list. A line waiting for 确认
// while its cause holds flashes (at most once a second, one timer for the band); an acknowledged one
// is steady; one whose cause went before 确认 has its own look. A press on a line selects it.
//
// 确认 acknowledges the selected line, or the top one (the newest waiting) when none waiting is
// selected; 全部确认 every line shown, each as its own acknowledgement. Both go through the
// supervisor, so each is stored and logged as 确认 always was.
//
// While an alarm of a bin is active, that bin's value labels carry alarm="true" (the console's style
// frames them) and their accessible description says 报警 after their control name.
class AlarmBand : public QFrame {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 8;
    // Half a flash: on, then off, so a line flashes at most once a second even on a timer that fires
    // a little early.
    static constexpr int kFlashHalfMs = 600;

    // binLabels: each bin's value labels (flow and total), bin 1 first.
    AlarmBand(AlarmSupervisor& supervisor, ActiveAlarms& alarms, const core::Clock& clock,
              std::array<std::array<QLabel*, 2>, 4> binLabels, QWidget* parent = nullptr);

    // 无未确认报警, shown in place of the lines while no alarm is listed.
    QLabel* textLabel() const { return text_; }
    QLabel* countLabel() const { return count_; }
    QPushButton* acknowledgeButton() const { return acknowledge_; }
    QPushButton* acknowledgeAllButton() const { return acknowledgeAll_; }
    QPushButton* listButton() const { return list_; }
    QPushButton* moreButton() const { return more_; }
    // The alarm lines shown now, top first.
    std::vector<QPushButton*> lines() const;
    // Their full texts (time, text, state), as a screen reader reads them.
    QStringList lineTexts() const;
    // How many lines the band has room for.
    int room() const;
    // Whether the flashing lines are in their lit half now.
    bool flashLit() const { return lit_; }

signals:
    // 列表 or 另有 N 条 was pressed: the console opens the alarm list, or raises it.
    void listRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void flash();
    void select(int line);
    void acknowledgeSelected();
    void acknowledgeShown();
    int lineHeight() const;
    void placeLines();

    AlarmSupervisor& supervisor_;
    ActiveAlarms& alarms_;
    const core::Clock& clock_;
    std::array<std::array<QLabel*, 2>, 4> binLabels_;
    // What each line shows, top first.
    struct Shown {
        core::AlarmId id;
        core::AlarmState state;
        QString time, text, stateWord;
    };
    std::vector<Shown> shown_;
    std::optional<core::AlarmId> selected_;
    bool lit_ = true;
    static constexpr int kLineGap = 1;
    QWidget* linesArea_ = nullptr;
    std::array<QPushButton*, kMaxLines> lines_{};
    QLabel* text_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* more_ = nullptr;
    QPushButton* acknowledge_ = nullptr;
    QPushButton* acknowledgeAll_ = nullptr;
    QPushButton* list_ = nullptr;
    QTimer* flash_ = nullptr;
};

}  // namespace blend::alarm
