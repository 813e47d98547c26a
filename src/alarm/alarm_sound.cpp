#include "alarm/alarm_sound.h"

#include "events/station_events.h"

#include <QAudioDevice>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>

namespace blend::alarm {

namespace {

bool waitsForAcknowledgement(core::AlarmState state) {
    return state == core::AlarmState::ActiveUnacked || state == core::AlarmState::ClearedUnacked;
}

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
    // Qt's audio on Linux goes through the PulseAudio client (PipeWire serves it too): no server, no
    // output. Asking costs a failed connect, not a wait.
    const QAudioDevice output = QMediaDevices::defaultAudioOutput();
    if (output.isNull()) {
        unavailable(QStringLiteral("没有音频输出（声音服务 PulseAudio 或 PipeWire 未运行，或没有声卡）"));
        return;
    }
    effect_ = new QSoundEffect(output, this);
    effect_->setLoopCount(QSoundEffect::Infinite);
    loading_ = new QTimer(this);
    loading_->setSingleShot(true);
    loading_->setInterval(kLoadMs);
    // A file cut short before its header ends never leaves Loading: it counts as no tone after a while.
    connect(loading_, &QTimer::timeout, this, [this] {
        if (effect_ && effect_->status() != QSoundEffect::Ready)
            unavailable(QStringLiteral("声音文件 %1 未能载入").arg(path_));
    });
    connect(effect_, &QSoundEffect::statusChanged, this, [this] {
        if (!effect_)
            return;
        if (effect_->status() == QSoundEffect::Ready)
            loading_->stop();
        else if (effect_->status() == QSoundEffect::Error)
            unavailable(QStringLiteral("声音文件 %1 不是可以播放的 WAV 文件").arg(path_));
    });
    // The tone stops by itself only when its output went (the sound server ended, say).
    connect(effect_, &QSoundEffect::playingChanged, this, [this] {
        if (effect_ && calledFor() && !effect_->isPlaying())
            unavailable(QStringLiteral("音频输出中断（声音服务已停止或声卡已拔出）"));
    });
    effect_->setSource(QUrl::fromLocalFile(path_));
    loading_->start();
}

void AlarmSound::take(const core::AlarmTransition& transition) {
    const bool before = calledFor();
    std::erase(waiting_, transition.id);
    if (waitsForAcknowledgement(transition.to))
        waiting_.push_back(transition.id);
    if (!effect_ || calledFor() == before)
        return;
    // A play before the file is loaded is kept until it is.
    if (calledFor())
        effect_->play();
    else
        effect_->stop();
}

void AlarmSound::unavailable(const QString& reason) {
    if (effect_) {
        effect_->stop();
        // Perhaps from within its own signal.
        effect_->deleteLater();
        effect_ = nullptr;
    }
    if (told_)
        return;
    told_ = true;
    std::fprintf(stderr, "blendstation: 报警声音不可用：%s\n", reason.toUtf8().constData());
    emit events_.soundUnavailable(reason);
}

}  // namespace blend::alarm
