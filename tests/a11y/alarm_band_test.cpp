// The alarm band on a real display, as a screen reader and the operator's eye meet it: three alarms
// listed with their times and states read over AT-SPI, 全部确认 pressed through AT-SPI, and the band
// and the bins' frames measured in the X server's own picture of the screen.
#include "alarm/alarm_band.h"
#include "alarm/alarm_supervisor.h"
#include "app/station.h"
#include "atspi.h"
#include "core/meter_reply.h"
#include "events/station_events.h"
#include "link/meter_poll.h"
#include "link/port_link.h"
#include "support/console_access.h"
#include "support/station_fixture.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cmath>
#include <map>

namespace blend::test {
namespace {

double luminance(QColor c) {
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour painted most within a rectangle of the picture.
QColor dominant(const QImage& image, const QRect& rect) {
    std::map<QRgb, int> counts;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb best = 0;
    int most = -1;
    for (const auto& [rgb, n] : counts)
        if (n > most)
            best = rgb, most = n;
    return QColor(best);
}

struct BandOnScreen : ::testing::Test {
    StationFixture station;
    std::unique_ptr<app::FormZhu> console = station.startedConsole();
    Ui::form_zhu& ui = consoleUi(*console);
    alarm::AlarmBand& band = *console->findChild<alarm::AlarmBand*>(QStringLiteral("AlarmBand"));

    void SetUp() override { app::showConsole(*console); }

    void reply(int bin, int flowTenths) { reply(station.com1, bin, flowTenths); }
    void reply(PtyPair& line, int bin, int flowTenths) {
        int read = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&console->events(), &events::StationEvents::meterRead, [&read] { ++read; });
        const QByteArray flow = QByteArray::number(flowTenths).rightJustified(6, '0');
        line.writeMaster(QByteArray(1, "aceg"[bin - 1]) +
                         core::zh(QString::fromLatin1(flow + "00000000000")).toLatin1() + 'z');
        EXPECT_TRUE(processEventsUntil([&] { return read > 0; }, 3000)) << "bin " << bin;
        QObject::disconnect(counting);
    }
    // The console's start with every bin chosen, shares 1:2:3:4 of 100 t/h.
    void startLine() {
        console->findChild<QTimer*>(QStringLiteral("Timer2"))->stop();
        ui.Frame7->setEnabled(true);  // as a login would
        for (auto [box, text] : {std::pair{ui.Txt1_bi, "1"},
                                 {ui.Txt2_bi, "2"},
                                 {ui.Txt3_bi, "3"},
                                 {ui.Txt4_bi, "4"},
                                 {ui.Txt_zong, "100"}})
            box->setText(QString::fromLatin1(text));
        for (QCheckBox* box : {ui.Chk1_xuan, ui.Chk2_xuan, ui.Chk3_xuan, ui.Chk4_xuan})
            box->setChecked(true);
        ui.Command1->click();
    }
    void after(int seconds) { station.clock.set(station.clock.now().addSecs(seconds)); }
    // The screen as the X server holds it, and where a widget lies in it.
    QImage screen() { return console->screen()->grabWindow(0).toImage(); }
    QRect onScreen(const QWidget* w) const {
        return QRect(w->mapToGlobal(QPoint(0, 0)) - console->screen()->geometry().topLeft(), w->size());
    }
    AtObject consoleOnceItShows(const std::function<bool(const AtObject&)>& check) {
        const auto w = waitForWindow([&](const AtObject& w) { return w.description == "form_zhu" && check(w); });
        if (!w)
            ADD_FAILURE() << "the console did not show on AT-SPI as expected";
        return w.value_or(AtObject{});
    }
};

TEST_F(BandOnScreen, ThreeAlarmsReadWithTimesAndStatesFlashingSeenAndAllAcknowledged) {
    startLine();
    after(61);
    for (int bin = 1; bin <= 4; ++bin)
        reply(bin, bin * 100);
    // Bins 2, 3 and 4 run dry 5 s apart; each is raised 21 s after its first dry reading.
    for (int bin : {2, 3, 4}) {
        reply(bin, 5);
        after(5);
    }
    after(6);
    std::map<int, QString> raisedAt;
    for (int bin : {2, 3, 4}) {
        reply(bin, 5);
        raisedAt[bin] = station.clock.now().toString(QStringLiteral("HH:mm:ss"));
        after(5);
    }
    const std::map<int, QString> text = {{2, QStringLiteral("二号仓断煤：流量 0.5 t/h，设定 20 t/h")},
                                         {3, QStringLiteral("三号仓断煤：流量 0.5 t/h，设定 30 t/h")},
                                         {4, QStringLiteral("四号仓断煤：流量 0.5 t/h，设定 40 t/h")}};
    auto line = [&](int bin, const QString& state) {
        return raisedAt[bin] + QStringLiteral("  ") + text.at(bin) + QStringLiteral("  ") + state;
    };

    const AtObject w = consoleOnceItShows([](const AtObject& w) { return w.at("Lab_baoshu").name == "活动报警 3"; });
    EXPECT_EQ(w.at("Command_bao1").name, line(4, QStringLiteral("未确认")));
    EXPECT_EQ(w.at("Command_bao2").name, line(3, QStringLiteral("未确认")));
    EXPECT_EQ(w.at("Command_bao3").name, line(2, QStringLiteral("未确认")));
    EXPECT_EQ(w.at("Lab_bao").name, QString()) << "无未确认报警 is not said while alarms are listed";
    EXPECT_FALSE(w.at("Command_ling").has("showing")) << "all three fit: nothing more to open";

    // Both halves of the flash, as the screen shows them: lit red, then the band's own blue inside a
    // red frame; white text readable on both.
    // A loaded display can show a phase late, so each half is taken again at its next turn until the
    // two pictures differ (or the time is up).
    QPushButton* top = band.lines()[0];
    std::map<bool, QColor> fill;
    std::map<bool, QColor> frame;
    QElapsedTimer looking;
    looking.start();
    while (looking.elapsed() < 15000 && (fill.size() < 2 || fill[true] == fill[false])) {
        const bool lit = band.flashLit();
        runEventLoopFor(50);
        const QImage shot = screen();
        const QRect r = onScreen(top);
        fill[lit] = dominant(shot, r.adjusted(3, 3, -3, -3));
        frame[lit] = dominant(shot, QRect(r.left() + 4, r.top(), r.width() - 8, 2));
        ASSERT_TRUE(processEventsUntil([&] { return band.flashLit() != lit; }, 3000));
    }
    EXPECT_NE(fill[true], fill[false]) << "a waiting line flashes";
    for (const bool lit : {true, false}) {
        EXPECT_GE(contrast(Qt::white, fill[lit]), 4.5) << fill[lit].name().toStdString();
        EXPECT_GE(contrast(frame[lit], QColor(0, 0, 96)), 3.0)
            << "the line's frame " << frame[lit].name().toStdString();
    }

    // The bins in alarm: a frame at least 3 px wide, 3:1 against the console's blue, around the
    // digits and never on them.
    {
        const QImage shot = screen();
        for (QLabel* value : {ui.Lab2_shun, ui.Lab2_lei}) {
            SCOPED_TRACE(value->objectName().toStdString());
            const QRect r = onScreen(value);
            for (int inset = 0; inset < 3; ++inset) {
                const QColor ring = dominant(shot, QRect(r.left() + 6, r.top() + inset, r.width() - 12, 1));
                EXPECT_GE(contrast(ring, QColor(0, 0, 192)), 3.0) << inset << " " << ring.name().toStdString();
                const QColor side = dominant(shot, QRect(r.left() + inset, r.top() + 6, 1, r.height() - 12));
                EXPECT_EQ(side, ring) << inset;
            }
            // Every pixel of the green digits lies inside the frame, with a pixel to spare.
            const QRect inside = r.adjusted(4, 4, -4, -4);
            int digits = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    if (c.green() > 120 && c.red() < 100 && c.blue() < 100) {
                        ++digits;
                        EXPECT_TRUE(inside.contains(x, y)) << x - r.left() << "," << y - r.top();
                    }
                }
            EXPECT_GT(digits, 20);
        }
    }

    // 全部确认 through AT-SPI: every line acknowledged, each on its own, and steady.
    QString error;
    ASSERT_TRUE(doAction(QStringLiteral("Command_quan"), QStringLiteral("Press"), &error)) << error.toStdString();
    ASSERT_TRUE(processEventsUntil(
        [&] {
            for (int bin : {2, 3, 4})
                if (console->alarms().state({core::AlarmKind::NoCoal, bin}) != core::AlarmState::ActiveAcked)
                    return false;
            return true;
        },
        10000));
    const AtObject acked = consoleOnceItShows(
        [](const AtObject& w) { return w.at("Command_bao1").name.endsWith(QStringLiteral("已确认")); });
    EXPECT_EQ(acked.at("Command_bao1").name, line(4, QStringLiteral("已确认")));
    EXPECT_EQ(acked.at("Command_bao2").name, line(3, QStringLiteral("已确认")));
    EXPECT_EQ(acked.at("Command_bao3").name, line(2, QStringLiteral("已确认")));
    EXPECT_FALSE(acked.at("Command_quan").has("enabled"));
    EXPECT_EQ(acked.at("Lab_baoshu").name, QStringLiteral("活动报警 3"));
    const QRect r = onScreen(band.lines()[0]);
    const QImage first = screen().copy(r);
    runEventLoopFor(2 * alarm::AlarmBand::kFlashHalfMs);
    EXPECT_EQ(screen().copy(r), first) << "an acknowledged line is steady";
}

// Meter 1 silent and its 无应答 acknowledged, then the meters' adapter pulled out and put back while
// the meter stays silent: the band keeps 无应答 as acknowledged throughout, beside 通讯中断 and its
// clearing, and nothing asks for a second 确认 of it.
TEST_F(BandOnScreen, MeterSilentStaysAcknowledgedThroughAnUnpluggedLine) {
    startLine();
    console->meterPort().setRetryInterval(50);
    // Polls that meters 2 to 4 answer, meter 1 never.
    auto polls = [&](PtyPair& line, int rounds) {
        for (int n = 0; n < 4 * rounds; ++n) {
            fireTimer(*console, "Timer2");
            for (int bin = 2; bin <= 4; ++bin)
                reply(line, bin, bin * 100);
        }
    };
    polls(station.com1, link::MeterPoll::kStalePolls + 1);
    ASSERT_TRUE(console->meterIsStale(1));
    after(11);
    console->alarms().evaluate();
    const core::AlarmId meter1{core::AlarmKind::MeterSilent, 1};
    ASSERT_EQ(console->alarms().state(meter1), core::AlarmState::ActiveUnacked);
    const auto silentLine = [](const QString& state) {
        return [state](const AtObject& w) {
            const QString name = w.at("Command_bao1").name;
            return name.contains(QStringLiteral("一号仓流量计无应答")) && name.endsWith(state);
        };
    };
    consoleOnceItShows(silentLine(QStringLiteral("未确认")));
    QString error;
    ASSERT_TRUE(doAction(QStringLiteral("Command_que"), QStringLiteral("Press"), &error)) << error.toStdString();
    ASSERT_TRUE(
        processEventsUntil([&] { return console->alarms().state(meter1) == core::AlarmState::ActiveAcked; }, 10000));

    // Pulled out: its device node goes away; 通讯中断 after its delay, on top as it waits for 确认.
    station.com1.closeMaster();
    linkComPort(station.folder.path(), 1, station.folder.path() + QStringLiteral("/gone"));
    ASSERT_TRUE(processEventsUntil([&] { return !console->meterPort().isConnected(); }, 3000));
    after(6);
    console->alarms().evaluate();
    const AtObject lost = consoleOnceItShows([](const AtObject& w) {
        return w.at("Command_bao1").name.contains(QStringLiteral("通讯中断")) &&
               w.at("Lab_baoshu").name == "活动报警 2";
    });
    EXPECT_TRUE(lost.at("Command_bao1").name.endsWith(QStringLiteral("未确认")));
    EXPECT_TRUE(lost.at("Command_bao2").name.contains(QStringLiteral("一号仓流量计无应答")));
    EXPECT_TRUE(lost.at("Command_bao2").name.endsWith(QStringLiteral("已确认")));

    // Put back under another device name, meter 1 still silent.
    PtyPair replacement;
    linkComPort(station.folder.path(), 1, replacement.slavePath());
    ASSERT_TRUE(processEventsUntil([&] { return console->meterPort().isConnected(); }, 3000));
    polls(replacement, link::MeterPoll::kStalePolls + 1);
    after(30);
    polls(replacement, 1);
    console->alarms().evaluate();
    EXPECT_EQ(console->alarms().state(meter1), core::AlarmState::ActiveAcked);
    EXPECT_EQ(console->alarms().state({core::AlarmKind::LinkDown, 1}), core::AlarmState::ClearedUnacked);
    const AtObject back = consoleOnceItShows([](const AtObject& w) {
        return w.at("Command_bao1").name.contains(QStringLiteral("通讯中断")) &&
               w.at("Command_bao1").name.endsWith(QStringLiteral("已消除未确认"));
    });
    EXPECT_TRUE(back.at("Command_bao2").name.contains(QStringLiteral("一号仓流量计无应答")));
    EXPECT_TRUE(back.at("Command_bao2").name.endsWith(QStringLiteral("已确认")));
    EXPECT_EQ(back.at("Lab_baoshu").name, QStringLiteral("活动报警 1"));
    EXPECT_TRUE(back.at("Command_bao1").name.contains(QStringLiteral("串口1（皮带秤流量计）通讯中断")));
}

}  // namespace
}  // namespace blend::test
