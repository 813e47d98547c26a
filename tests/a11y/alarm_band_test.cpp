// The alarm band on a real display, as a screen reader and the operator's eye meet it: three alarms
// listed with their times and states read over AT-SPI, 全部确认 pressed through AT-SPI, and the band
// and the bins' frames measured in the X server's own picture of the screen.
#include "alarm/alarm_band.h"
#include "alarm/alarm_supervisor.h"
#include "app/station.h"
#include "atspi.h"
#include "core/meter_reply.h"
#include "events/station_events.h"
#include "support/console_access.h"
#include "support/station_fixture.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>
#include <QApplication>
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

    void reply(int bin, int flowTenths) {
        int read = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&console->events(), &events::StationEvents::meterRead, [&read] { ++read; });
        const QByteArray flow = QByteArray::number(flowTenths).rightJustified(6, '0');
        station.com1.writeMaster(QByteArray(1, "aceg"[bin - 1]) +
                                 core::zh(QString::fromLatin1(flow + "00000000000")).toLatin1() + 'z');
        EXPECT_TRUE(processEventsUntil([&] { return read > 0; }, 3000)) << "bin " << bin;
        QObject::disconnect(counting);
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
    console->findChild<QTimer*>(QStringLiteral("Timer2"))->stop();
    ui.Frame7->setEnabled(true);  // as a login would
    for (auto [box, text] :
         {std::pair{ui.Txt1_bi, "1"}, {ui.Txt2_bi, "2"}, {ui.Txt3_bi, "3"}, {ui.Txt4_bi, "4"}, {ui.Txt_zong, "100"}})
        box->setText(QString::fromLatin1(text));
    for (QCheckBox* box : {ui.Chk1_xuan, ui.Chk2_xuan, ui.Chk3_xuan, ui.Chk4_xuan})
        box->setChecked(true);
    ui.Command1->click();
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
    QPushButton* top = band.lines()[0];
    std::map<bool, QColor> fill;
    for (int half = 0; half < 2; ++half) {
        const bool lit = band.flashLit();
        runEventLoopFor(50);
        const QImage shot = screen();
        const QRect r = onScreen(top);
        fill[lit] = dominant(shot, r.adjusted(3, 3, -3, -3));
        EXPECT_GE(contrast(Qt::white, fill[lit]), 4.5) << fill[lit].name().toStdString();
        const QColor frame = dominant(shot, QRect(r.left() + 4, r.top(), r.width() - 8, 2));
        EXPECT_GE(contrast(frame, QColor(0, 0, 96)), 3.0) << "the line's frame " << frame.name().toStdString();
        ASSERT_TRUE(processEventsUntil([&] { return band.flashLit() != lit; }, 3000));
    }
    EXPECT_NE(fill[true], fill[false]) << "a waiting line flashes";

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

}  // namespace
}  // namespace blend::test
