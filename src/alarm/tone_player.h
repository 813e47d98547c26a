#pragma once

#include <QObject>
#include <QString>

class QSoundEffect;
class QTimer;

namespace blend::alarm {

// Plays the alarm tone, looped, on the thread it was moved to (AlarmSound's): Qt's audio connects to
// the sound server there, and feeds it there, so a server that is slow to answer, or never does,
// holds up nothing of the console.
class TonePlayer : public QObject {
    Q_OBJECT
public:
    explicit TonePlayer(const QString& path);

    // Checks the file, looks for the output and loads the file (in the background); then sounds when
    // asked to.
    void open();
    void setSounding(bool sounding);

    // How long the file may take to load before it counts as no tone.
    static constexpr int kLoadMs = 5000;

signals:
    // The tone cannot sound, or can no longer: why (once; the player is silent from then on).
    void unavailable(const QString& reason);

private:
    void fail(const QString& reason);

    QString path_;
    QSoundEffect* effect_ = nullptr;
    QTimer* loading_ = nullptr;
    bool sounding_ = false;
    bool failed_ = false;
};

}  // namespace blend::alarm
