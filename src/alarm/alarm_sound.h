#pragma once

#include "core/alarm_state.h"

#include <QObject>
#include <QString>
#include <vector>

class QSoundEffect;
class QTimer;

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
// The tone is a WAV file in the program folder. When it cannot sound (no audio output, the file
// missing, unreadable or no tone, the output lost while it sounds) the hub is told why, once
// (soundUnavailable), so is standard error, and the alarms go on silent. Qt loads the file in the background; nothing
// here waits for it.
class AlarmSound : public QObject {
    Q_OBJECT
public:
    AlarmSound(events::StationEvents& events, const QString& tonePath, QObject* parent = nullptr);

    // Whether an alarm waits for 确认, so the tone is called for (whether or not it can sound).
    bool calledFor() const { return !waiting_.empty(); }
    // Whether the tone can still sound: false once it was found unable to.
    bool available() const { return effect_ != nullptr; }

    // How long the file may take to load before it counts as no tone.
    static constexpr int kLoadMs = 5000;

private:
    void take(const core::AlarmTransition& transition);
    void unavailable(const QString& reason);

    events::StationEvents& events_;
    QString path_;
    std::vector<core::AlarmId> waiting_;  // the alarms waiting for 确认
    QSoundEffect* effect_ = nullptr;
    QTimer* loading_ = nullptr;
    bool told_ = false;
};

}  // namespace blend::alarm
