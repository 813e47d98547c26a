// The alarm tone on the real console (meters on a pseudo-terminal, a hand-set clock) played into a
// PulseAudio server of the test's own with a null sink: what the server says is playing, and what
// the sink's monitor carries.
#include "alarm/alarm_sound.h"
#include "alarm/alarm_band.h"
#include "alarm/alarm_supervisor.h"
#include "blend/console_fixture.h"
#include "core/meter_reply.h"
#include "events/station_events.h"
#include "support/pulse_server.h"
#include "support/station_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

using namespace blend;

namespace {

const QString kTone = QStringLiteral(BLEND_PROGRAM_DIR "/alarm.wav");

// Qt's audio connects to a sound server once a process, at its first use, and each test here has a
// server of its own (or none): each wants a process of its own, as ctest runs them.
bool audioUsed = false;
const char* const kOwnProcess = "Qt's audio was already used in this process: run this test on its own";

// The console with the built tone in its program folder (or what the test puts there instead), and
// blendstation.ini's alarm/sound as given.
struct ToneConsole : test::Console {
    // beforeStart: run just before the start of the window that has the tone.
    explicit ToneConsole(const std::function<void(const QString& tonePath)>& placeTone = copyBuiltTone,
                         int soundSetting = 1, const std::function<void()>& beforeStart = {}) {
        // The base's window was built before the tone was there: build the next one with it.
        window.reset();
        placeTone(env.alarmTonePath());
        if (soundSetting != 1) {
            QFile ini(env.settingsPath());
            EXPECT_TRUE(ini.open(QIODevice::Append));
            ini.write(QByteArray("\n[alarm]\nsound=") + QByteArray::number(soundSetting) + '\n');
        }
        if (beforeStart)
            beforeStart();
        audioUsed = audioUsed || soundSetting == 1;
        open();
        window->findChild<QTimer*>(QStringLiteral("Timer2"))->stop();
    }
    static void copyBuiltTone(const QString& path) {
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(kTone, path));
    }

    alarm::AlarmBand* band() { return window->findChild<alarm::AlarmBand*>(QStringLiteral("AlarmBand")); }
    QLabel* soundNotice() { return window->findChild<QLabel*>(QStringLiteral("StatusSound")); }

    void reply(int bin, int flowTenths) {
        int read = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&window->events(), &events::StationEvents::meterRead, [&read] { ++read; });
        const QByteArray flow = QByteArray::number(flowTenths).rightJustified(6, '0');
        com1.writeMaster(QByteArray(1, "aceg"[bin - 1]) +
                         core::zh(QString::fromLatin1(flow + "00000000000")).toLatin1() + 'z');
        EXPECT_TRUE(test::processEventsUntil([&] { return read > 0; }, 3000)) << "bin " << bin;
        QObject::disconnect(counting);
    }
    // One reply of each meter, flows in tenths of t/h.
    void readings(const std::array<int, 4>& tenths) {
        for (int bin = 1; bin <= 4; ++bin)
            reply(bin, tenths[bin - 1]);
    }
    void after(int seconds) { clock.set(clock.now().addSecs(seconds)); }

    // The worked example started, then bins 2 and 4 almost without coal past 断煤's delay: two alarms
    // waiting for 确认.
    void raiseTwoAlarms() {
        workedExample();
        start();
        EXPECT_EQ(frame(), test::kWorkedStart);
        after(61);
        readings({100, 5, 300, 5});
        after(21);
        readings({100, 5, 300, 5});
        EXPECT_TRUE(band()->acknowledgeButton()->isEnabled()) << band()->textLabel()->text().toStdString();
    }
    void acknowledge() {
        ASSERT_TRUE(band()->acknowledgeButton()->isEnabled());
        band()->acknowledgeButton()->click();
    }
};

bool playsFromHere(const test::PulseServer& pulse) {
    return pulse.streamProcesses().contains(QCoreApplication::applicationPid());
}

// Standard error written to a file while the object lives (the station tells its troubles there).
class CapturedStandardError {
public:
    CapturedStandardError() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        file_.open();
        ::dup2(file_.handle(), STDERR_FILENO);
    }
    ~CapturedStandardError() { text(); }
    QString text() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
            QFile read(file_.fileName());
            read.open(QIODevice::ReadOnly);
            text_ = QString::fromUtf8(read.readAll());
            std::fputs(text_.toUtf8().constData(), stderr);
        }
        return text_;
    }

private:
    QTemporaryFile file_;
    int saved_ = -1;
    QString text_;
};

}  // namespace

// The tone starts at the first alarm waiting for 确认 and keeps sounding while any waits, even one
// whose cause went; the 确认 of the last one stops it at once.
TEST(AlarmSound, SoundsWhileAnAlarmWaitsForAcknowledgementAndStopsAtTheLast) {
    if (audioUsed)
        GTEST_SKIP() << kOwnProcess;
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.running()) << "the test's PulseAudio server: " << pulse.failure().toStdString();
    ToneConsole c;
    test::runEventLoopFor(300);
    EXPECT_TRUE(c.soundNotice()->isHidden()) << c.soundNotice()->toolTip().toStdString();
    EXPECT_FALSE(playsFromHere(pulse)) << "no alarm yet";

    c.raiseTwoAlarms();
    EXPECT_TRUE(test::processEventsUntil([&] { return playsFromHere(pulse); }, 3000));
    // A whole cycle of the tone: the chirp is in it, at a level meant to be heard.
    EXPECT_GT(pulse.peakOver(1300), 12000);

    // 确认 takes the newest, bin 4's; bin 2's still waits.
    const auto* alarms = c.window->findChild<alarm::AlarmSupervisor*>(QStringLiteral("alarms"));
    c.acknowledge();
    ASSERT_EQ(alarms->state({core::AlarmKind::NoCoal, 4}), core::AlarmState::ActiveAcked);
    test::runEventLoopFor(300);
    EXPECT_TRUE(playsFromHere(pulse)) << "bin 2's alarm still waits";
    // Bin 2's coal comes back before anyone looked: its alarm is cleared, still unacknowledged.
    c.after(2);
    c.readings({100, 200, 300, 5});
    ASSERT_EQ(alarms->state({core::AlarmKind::NoCoal, 2}), core::AlarmState::ClearedUnacked);
    test::runEventLoopFor(300);
    EXPECT_TRUE(playsFromHere(pulse)) << "a cleared alarm nobody acknowledged";
    EXPECT_GT(pulse.peakOver(1300), 12000);

    c.acknowledge();
    EXPECT_FALSE(c.band()->acknowledgeButton()->isEnabled());
    EXPECT_TRUE(test::processEventsUntil([&] { return !playsFromHere(pulse); }, 1000));
    const int after = pulse.peakOver(1300);
    EXPECT_TRUE(after >= 0 && after < 50) << after;
    EXPECT_TRUE(c.soundNotice()->isHidden());
}

// Switched off in blendstation.ini, an alarm plays nothing and nothing is said about the sound.
TEST(AlarmSound, SwitchedOffPlaysNothing) {
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.running()) << "the test's PulseAudio server: " << pulse.failure().toStdString();
    ToneConsole c(ToneConsole::copyBuiltTone, 0);
    EXPECT_EQ(c.window->findChild<alarm::AlarmSound*>(), nullptr);
    c.raiseTwoAlarms();
    test::runEventLoopFor(500);
    EXPECT_FALSE(playsFromHere(pulse));
    const int peak = pulse.peakOver(1300);
    EXPECT_TRUE(peak >= 0 && peak < 50) << peak;
    EXPECT_TRUE(c.soundNotice()->isHidden());
}

// Without any sound server the console comes up and the alarms show as ever; the status line and
// standard error say once that there is no sound.
TEST(AlarmSound, WithoutASoundServerTheAlarmsGoOnAndTheLossIsToldOnce) {
    if (audioUsed)
        GTEST_SKIP() << kOwnProcess;
    QTemporaryDir nowhere;
    test::SavedVariable server;
    server.set("PULSE_SERVER", ("unix:" + nowhere.filePath(QStringLiteral("no_server_here"))).toUtf8());
    std::optional<CapturedStandardError> err;
    ToneConsole c(ToneConsole::copyBuiltTone, 1, [&] { err.emplace(); });
    // Found on the tone's thread, told on the console's.
    EXPECT_TRUE(test::processEventsUntil([&] { return !c.soundNotice()->isHidden(); }, 3000));
    int toldAgain = 0;
    QObject::connect(&c.window->events(), &events::StationEvents::soundUnavailable, [&] { ++toldAgain; });

    c.raiseTwoAlarms();
    EXPECT_EQ(c.band()->lineTexts().size(), 2);
    c.acknowledge();
    c.acknowledge();
    test::runEventLoopFor(200);
    EXPECT_EQ(toldAgain, 0);
    QLabel* notice = c.soundNotice();
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->text(), QStringLiteral("报警无声"));
    EXPECT_TRUE(notice->toolTip().startsWith(QStringLiteral("报警声音不可用：没有音频输出")))
        << notice->toolTip().toStdString();
    EXPECT_EQ(notice->accessibleDescription(), notice->toolTip());
    server.restore();
    EXPECT_EQ(err->text().count(QStringLiteral("报警声音不可用")), 1) << err->text().toStdString();
}

// The sound server ends while the tone sounds: told once, and the alarms go on.
TEST(AlarmSound, ASoundServerLostWhileSoundingIsToldOnce) {
    if (audioUsed)
        GTEST_SKIP() << kOwnProcess;
    std::optional<test::PulseServer> pulse(std::in_place);
    ASSERT_TRUE(pulse->running()) << "the test's PulseAudio server: " << pulse->failure().toStdString();
    ToneConsole c;
    int told = 0;
    QObject::connect(&c.window->events(), &events::StationEvents::soundUnavailable, [&] { ++told; });
    c.raiseTwoAlarms();
    ASSERT_TRUE(test::processEventsUntil([&] { return playsFromHere(*pulse); }, 3000));
    pulse.reset();
    EXPECT_TRUE(test::processEventsUntil([&] { return !c.soundNotice()->isHidden(); }, 5000));
    EXPECT_TRUE(c.soundNotice()->toolTip().contains(QStringLiteral("音频输出中断")))
        << c.soundNotice()->toolTip().toStdString();
    c.acknowledge();
    c.acknowledge();
    c.after(2);
    c.readings({100, 5, 300, 5});
    test::runEventLoopFor(200);
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(c.band()->acknowledgeButton()->isEnabled());
}

// A sound server that takes the connection and answers nothing (Qt's audio would wait half a minute
// for it) holds up neither the start nor the alarms; once it answers, the waiting alarms sound.
TEST(AlarmSound, ASoundServerThatDoesNotAnswerHoldsUpNothing) {
    if (audioUsed)
        GTEST_SKIP() << kOwnProcess;
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.running()) << "the test's PulseAudio server: " << pulse.failure().toStdString();
    pulse.pause();
    QElapsedTimer started;
    started.start();
    ToneConsole c;
    c.raiseTwoAlarms();
    EXPECT_LT(started.elapsed(), 10000);
    EXPECT_TRUE(c.soundNotice()->isHidden());

    pulse.resume();
    EXPECT_TRUE(test::processEventsUntil([&] { return playsFromHere(pulse); }, 10000));
    c.acknowledge();
    c.acknowledge();
    EXPECT_TRUE(test::processEventsUntil([&] { return !playsFromHere(pulse); }, 1000));
    EXPECT_TRUE(c.soundNotice()->isHidden()) << c.soundNotice()->toolTip().toStdString();
}

// A tone file that is missing, not a file, or no WAV the station can play: told, with why.
TEST(AlarmSound, ABrokenToneFileIsToldWithWhy) {
    if (audioUsed)
        GTEST_SKIP() << kOwnProcess;
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.running()) << "the test's PulseAudio server: " << pulse.failure().toStdString();
    auto writing = [](QByteArray bytes) {
        return [bytes](const QString& path) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
    };
    QFile built(kTone);
    ASSERT_TRUE(built.open(QIODevice::ReadOnly));
    const QByteArray tone = built.readAll();
    const struct {
        const char* name;
        std::function<void(const QString&)> place;
        QString why;
    } cases[] = {
        {"missing", [](const QString&) {}, QStringLiteral("找不到声音文件")},
        {"a folder", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }, QStringLiteral("无法读取声音文件")},
        {"text", writing(QByteArray("not a sound\n").repeated(400)), QStringLiteral("不是 WAV 文件")},
        // Cut inside its header (Qt's loader would wait for the rest for ever), or inside its samples.
        {"cut in its header", writing(tone.left(30)), QStringLiteral("不完整")},
        {"cut in its samples", writing(tone.left(1000)), QStringLiteral("不完整")},
        {"floating point", writing(QByteArray(tone).replace(20, 1, "\x03")), QStringLiteral("不是 PCM 格式")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ToneConsole c(row.place);
        QLabel* notice = c.soundNotice();
        EXPECT_TRUE(test::processEventsUntil([&] { return !notice->isHidden(); }, alarm::AlarmSound::kLoadMs + 2000));
        EXPECT_TRUE(notice->toolTip().contains(row.why)) << notice->toolTip().toStdString();
        EXPECT_TRUE(notice->toolTip().contains(c.env.alarmTonePath())) << notice->toolTip().toStdString();
    }
}

// The tone as built: 16-bit PCM mono, a high and then a low tone at a level meant to be heard, then
// a pause before it repeats.
TEST(AlarmTone, BuiltFileIsAHighLowChirpThenAPause) {
    QFile file(kTone);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray wav = file.readAll();
    ASSERT_GE(wav.size(), 44);
    auto u16 = [&](int at) { return quint16(quint8(wav[at]) | quint8(wav[at + 1]) << 8); };
    auto u32 = [&](int at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    EXPECT_EQ(wav.left(4), "RIFF");
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(u16(20), 1) << "PCM";
    EXPECT_EQ(u16(22), 1) << "mono";
    EXPECT_EQ(u16(34), 16) << "bits";
    ASSERT_EQ(wav.mid(36, 4), "data");
    const quint32 rate = u32(24);
    const quint32 bytes = u32(40);
    ASSERT_EQ(bytes + 44, quint32(wav.size()));
    std::vector<int> samples;
    for (quint32 i = 0; i < bytes; i += 2)
        samples.push_back(qint16(u16(44 + int(i))));

    // Each tenth of a second: its peak and its pitch (from the zero crossings).
    struct Slice {
        int peak = 0;
        double hz = 0;
    };
    std::vector<Slice> slices;
    const std::size_t step = rate / 10;
    for (std::size_t at = 0; at + step <= samples.size(); at += step) {
        Slice s;
        int crossings = 0;
        for (std::size_t i = at; i < at + step; ++i) {
            s.peak = std::max(s.peak, std::abs(samples[i]));
            if (i > at && (samples[i - 1] < 0) != (samples[i] < 0))
                ++crossings;
        }
        s.hz = crossings / 2.0 * 10;
        slices.push_back(s);
    }
    ASSERT_GE(slices.size(), 8u) << "at least most of a second";
    for (int i : {0, 1, 2, 3})
        EXPECT_GT(slices[i].peak, 16000) << "slice " << i;
    EXPECT_GT(slices[0].hz, slices[3].hz * 1.3) << "a high tone, then a low one";
    EXPECT_GT(slices[3].hz, 400);
    EXPECT_LT(slices[0].hz, 3000);
    for (std::size_t i = 5; i < slices.size(); ++i)
        EXPECT_EQ(slices[i].peak, 0) << "the pause, slice " << i;
}
