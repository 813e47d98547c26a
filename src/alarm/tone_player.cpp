#include "alarm/tone_player.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

namespace blend::alarm {

TonePlayer::TonePlayer(const QString& path) : path_(path) {}

void TonePlayer::open() {
    // Qt's audio on Linux goes through the PulseAudio client (PipeWire serves it too): no server, no
    // output.
    const QAudioDevice output = QMediaDevices::defaultAudioOutput();
    if (output.isNull()) {
        fail(QStringLiteral("没有音频输出（声音服务 PulseAudio 或 PipeWire 未运行，或没有声卡）"));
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
            fail(QStringLiteral("声音文件 %1 未能载入").arg(path_));
    });
    connect(effect_, &QSoundEffect::statusChanged, this, [this] {
        if (!effect_)
            return;
        if (effect_->status() == QSoundEffect::Ready)
            loading_->stop();
        else if (effect_->status() == QSoundEffect::Error)
            fail(QStringLiteral("声音文件 %1 不是可以播放的 WAV 文件").arg(path_));
    });
    // The tone stops by itself only when its output went (the sound server ended, say).
    connect(effect_, &QSoundEffect::playingChanged, this, [this] {
        if (effect_ && sounding_ && !effect_->isPlaying())
            fail(QStringLiteral("音频输出中断（声音服务已停止或声卡已拔出）"));
    });
    effect_->setSource(QUrl::fromLocalFile(path_));
    loading_->start();
    if (sounding_)
        effect_->play();
}

void TonePlayer::setSounding(bool sounding) {
    sounding_ = sounding;
    if (!effect_)
        return;
    // A play before the file is loaded is kept until it is.
    if (sounding)
        effect_->play();
    else
        effect_->stop();
}

void TonePlayer::fail(const QString& reason) {
    if (effect_) {
        effect_->stop();
        // Perhaps from within its own signal.
        effect_->deleteLater();
        effect_ = nullptr;
    }
    if (failed_)
        return;
    failed_ = true;
    emit unavailable(reason);
}

}  // namespace blend::alarm
