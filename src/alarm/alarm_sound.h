#pragma once

#include "alarm/tone_player.h"
#include "core/alarm_state.h"

#include <QObject>
#include <QString>
#include <vector>

class QThread;

namespace blend::events {
class StationEvents;
}

namespace blend::alarm {

// The alarm tone. It sounds, looped, while any alarm waits for 确认, and stops at once when the last
// one is acknowledged. An alarm whose cause went before anyone acknowledged it (cleared, not
// acknowledged) still sounds: the tone calls the operator to the band, and an alarm nobody saw needs
// that look as much as one still active. It follows the hub's alarmChanged only, so the meter poll
// never reaches it.
//
// The tone is a WAV file in the program folder, played by a TonePlayer on a thread of its own. When
// it cannot sound (no audio output, the file missing, unreadable or no tone, the output lost while it
// sounds) the hub is told why, once (soundUnavailable), so is standard error, and the alarms go on
// silent. Nothing here waits for the sound server or the file.
class AlarmSound : public QObject {
    Q_OBJECT
public:
    AlarmSound(events::StationEvents& events, const QString& tonePath, QObject* parent = nullptr);
    ~AlarmSound() override;

    // Whether an alarm waits for 确认, so the tone is called for (whether or not it can sound).
    bool calledFor() const { return !waiting_.empty(); }
    // Whether the tone may still sound: false once it was found unable to.
    bool available() const { return !told_; }

    static constexpr int kLoadMs = TonePlayer::kLoadMs;

private:
    void take(const core::AlarmTransition& transition);
    void unavailable(const QString& reason);

    events::StationEvents& events_;
    QString path_;
    std::vector<core::AlarmId> waiting_;  // the alarms waiting for 确认
    QThread* thread_ = nullptr;
    TonePlayer* player_ = nullptr;  // lives on thread_
    bool told_ = false;
};

}  // namespace blend::alarm
