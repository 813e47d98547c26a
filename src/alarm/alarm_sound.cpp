#include "alarm/alarm_sound.h"

#include "events/station_events.h"

#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cstdio>

namespace blend::alarm {

namespace {

bool waitsForAcknowledgement(core::AlarmState state) {
    return state == core::AlarmState::ActiveUnacked || state == core::AlarmState::ClearedUnacked;
}

// How long the station's end waits for the tone's thread.
constexpr int kEndWaitMs = 2000;

}  // namespace

AlarmSound::AlarmSound(events::StationEvents& events, const QString& tonePath, QObject* parent)
    : QObject(parent), events_(events), path_(tonePath) {
    setObjectName(QStringLiteral("alarmSound"));
    connect(&events_, &events::StationEvents::alarmChanged, this, &AlarmSound::take);

    const QFileInfo file(path_);
    if (!file.exists()) {
        unavailable(QStringLiteral("找不到声音文件 %1").arg(path_));
        return;
    }
    if (!file.isFile() || !file.isReadable()) {
        unavailable(QStringLiteral("无法读取声音文件 %1").arg(path_));
        return;
    }
    // Qt's audio connects to the sound server at its first use and waits for the answer (up to half a
    // minute when the server hangs): that happens on the player's thread, never on the console's.
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("alarmTone"));
    player_ = new TonePlayer(path_);
    player_->moveToThread(thread_);
    connect(player_, &TonePlayer::unavailable, this, &AlarmSound::unavailable);
    thread_->start();
    QMetaObject::invokeMethod(
        player_, [player = player_] { player->open(); }, Qt::QueuedConnection);
}

AlarmSound::~AlarmSound() {
    if (!thread_)
        return;
    disconnect(player_, nullptr, this, nullptr);
    QMetaObject::invokeMethod(
        player_,
        [player = player_, thread = thread_] {
            delete player;
            thread->quit();
        },
        Qt::QueuedConnection);
    // A thread still held by a sound server that does not answer is left to the process's end rather
    // than hold up the station's.
    if (thread_->wait(kEndWaitMs))
        delete thread_;
}

void AlarmSound::take(const core::AlarmTransition& transition) {
    const bool before = calledFor();
    std::erase(waiting_, transition.id);
    if (waitsForAcknowledgement(transition.to))
        waiting_.push_back(transition.id);
    if (!player_ || calledFor() == before)
        return;
    QMetaObject::invokeMethod(
        player_, [player = player_, on = calledFor()] { player->setSounding(on); }, Qt::QueuedConnection);
}

void AlarmSound::unavailable(const QString& reason) {
    if (told_)
        return;
    told_ = true;
    std::fprintf(stderr, "blendstation: 报警声音不可用：%s\n", reason.toUtf8().constData());
    emit events_.soundUnavailable(reason);
}

}  // namespace blend::alarm
