#pragma once

#include "core/blend_entry.h"
#include "db/fwd.h"
#include "events/fwd.h"
#include "link/fwd.h"
#include "widgets/bin_controls.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace blend::blending {

// The console's controls the blending works on.
struct ConsoleControls {
    widgets::BinControls bins;
    QPushButton* start = nullptr;     // Command1: 系统启动 / 写入参数
    QPushButton* stop = nullptr;      // Command3
    QCheckBox* separate = nullptr;    // Chk_du
    QLineEdit* totalFlow = nullptr;   // Txt_zong
    QWidget* shareCaption = nullptr;  // Label1
    QWidget* totalCaption = nullptr;  // Label5
};

// The controller frame's values in StationState, which the blending alone writes.
struct FrameState {
    std::array<std::int16_t, 4>& binRunCode;
    std::array<std::int16_t, 4>& binSetFlow;
    std::array<std::int16_t, 4>& binGainP;
    std::array<std::int16_t, 4>& binGainI;
    std::int16_t& lineCommand;
};

// What the window hands the blending console.
struct BlendParts {
    QWidget* window = nullptr;  // over which the messages open
    ConsoleControls controls;
    FrameState frame;
    db::Binding& canshu;
    link::PortLink& controller;  // port 2
    events::StationEvents& events;
};

// Start / write parameters (Command1), the run boxes and separate setting, stop (Command3).
class BlendConsole : public QObject {
    Q_OBJECT
public:
    BlendConsole(BlendParts parts, QObject* parent);

    // Check value of the last controller frame sent.
    std::int16_t frameChecksum() const { return frameChecksum_; }

    // The set flows, P and I the console was filled with from canshu: what a press refused before
    // any start shows again. Called by the load step once it has filled the boxes.
    void takeLoadedEntries();

private:
    void onStart();  // Command1
    void onStop();   // Command3
    void onRunBoxChanged(int bin, bool checked);
    void onSeparateSettingChanged(bool checked);

    // The checks and calculations shared by start and stop. The accepted verdict (its set flows
    // written into their boxes on the ratio path), or nullopt when an entry was refused: the operator
    // has been told and the boxes show what runs again.
    // asRunning: the set flows, P and I as the boxes hold them, taken as typed (a stop with the
    // console locked, whose boxes have been put back to what runs).
    std::optional<core::BlendVerdict> checkAndCompute(bool asRunning = false);
    // Builds the frame from the verdict and the run codes and writes it to the controller port; once
    // it went out, its values are StationState's and what the boxes fall back to (sentFrame_).
    bool sendFrame(const core::BlendVerdict& verdict, std::int16_t lineCommand);
    // The four canshu rows and the action's log entry (line_started or parameters_written, the frame
    // just sent) in one transaction; on failure the operator is told and nothing is saved.
    void saveParameters(const core::StoredEntries& stored, const QString& action);
    // Shows the refusal, puts back what runs, then empties the boxes the operator has to type again
    // and puts the cursor in the first box at fault.
    void refuse(const core::EntryRefusal& refusal);
    // The set-flow, P and I boxes show what the controller last received.
    void showRunning();
    QLineEdit* boxOf(core::EntryBox box) const;
    // The boxes as typed, for the log's entry of a start, write or stop refused.
    QJsonObject typedValues() const;

    BlendParts parts_;
    const ConsoleControls& ui_ = parts_.controls;
    std::int16_t frameChecksum_ = 0;
    QByteArray sentFrame_;
    // The set flows, P and I as the controller last received them (before any start, as canshu
    // held them), in the texts canshu keeps.
    struct Running {
        std::array<QString, 4> setFlow;
        std::array<QString, 4> gainP;
        std::array<QString, 4> gainI;
    };
    Running running_;
    // A start has been sent since the last stop: Command1 writes parameters.
    bool lineStarted_ = false;
    QString refusedWith_;  // the message of the last refusal shown, for its log entry
};

}  // namespace blend::blending
