#include "alarm/tone_player.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

namespace blend::alarm {

namespace {

quint32 le32(const QByteArray& bytes, qsizetype at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}

// What keeps the file from being a tone Qt can play (RIFF WAVE, PCM, a data chunk within the file),
// or nothing. Qt's own loader waits for ever on a file cut inside its header.
QString waveProblem(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("无法读取声音文件 %1：%2").arg(path, file.errorString());
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return QStringLiteral("声音文件 %1 不是 WAV 文件").arg(path);
    bool pcm = false;
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const qint64 size = le32(bytes, at + 4);
        if (at + 8 + size > bytes.size())
            break;
        if (id == "fmt ")
            pcm = size >= 16 && bytes[at + 8] == 1 && bytes[at + 9] == 0;
        else if (id == "data")
            return pcm && size > 0 ? QString() : QStringLiteral("声音文件 %1 不是 PCM 格式的 WAV 文件").arg(path);
        at += 8 + size + (size & 1);
    }
    return QStringLiteral("声音文件 %1 不完整").arg(path);
}

}  // namespace

TonePlayer::TonePlayer(const QString& path) : path_(path) {}

void TonePlayer::open() {
    if (const QString problem = waveProblem(path_); !problem.isEmpty()) {
        fail(problem);
        return;
    }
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
    // A file Qt's loader never finishes counts as no tone after a while.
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
