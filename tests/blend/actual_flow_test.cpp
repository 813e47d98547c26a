// 实际总流量, 实际配比 and 启动中 on the console, from meter replies on the real meter line: what the
// feeders deliver beside what they were told, readable against the console's blue, in free room.
#include "console_fixture.h"
#include "core/meter_reply.h"
#include "events/station_events.h"
#include "link/meter_poll.h"
#include "support/console_access.h"
#include "ui_form_zhu.h"  // named here so that the build generates it for this program

#include <QImage>
#include <QLabel>
#include <QTimer>
#include <cmath>
#include <map>

using namespace blend;

namespace {

// WCAG 2 contrast of two colours.
double contrast(QColor a, QColor b) {
    const auto lum = [](QColor c) {
        auto ch = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    const double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour painted most in a rectangle of the picture other than the text's own: what is behind it.
QColor behind(const QImage& picture, const QRect& r, QColor text) {
    std::map<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (const QRgb rgb = picture.pixel(x, y) | 0xff000000u; rgb != (text.rgb() | 0xff000000u))
                ++counts[rgb];
    return QColor(
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
}

struct ActualConsole : test::Console {
    ActualConsole() {
        window->findChild<QTimer*>(QStringLiteral("Timer2"))->stop();
        window->resize(1024, 768);
        window->show();
    }
    QLabel* label(const QString& name) {
        auto* l = window->findChild<QLabel*>(name);
        EXPECT_NE(l, nullptr) << name.toStdString();
        return l;
    }
    // One reply of each meter at the flows given (tenths of t/h), once the clock has moved on by
    // seconds.
    void readAll(std::array<int, 4> tenths, int seconds = 2) {
        clock.set(clock.now().addSecs(seconds));
        for (int bin = 1; bin <= 4; ++bin) {
            int read = 0;
            const auto counting =
                QObject::connect(&window->events(), &events::StationEvents::meterRead, [&read] { ++read; });
            const QByteArray flow = QByteArray::number(tenths[std::size_t(bin - 1)]).rightJustified(6, '0');
            com1.writeMaster(QByteArray(1, "aceg"[bin - 1]) +
                             core::zh(QString::fromLatin1(flow + "00000012345")).toLatin1() + 'z');
            EXPECT_TRUE(test::processEventsUntil([&] { return read > 0; }, 3000)) << "bin " << bin;
            QObject::disconnect(counting);
        }
        // The shares are shown each second.
        test::fireTimer(*window, "actualFlowTick");
    }
    QRect rectOf(const QWidget* w) const { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); }
};

TEST(ActualFlow, TheConsoleShowsWhatTheFeedersDeliverBesideTheirSettings) {
    ActualConsole c;
    // 60 / 60 / 40 / 40 t/h set: shares 30 / 30 / 20 / 20 %.
    c.type({{"Txt1_bi", "3"}, {"Txt2_bi", "3"}, {"Txt3_bi", "2"}, {"Txt4_bi", "2"}, {"Txt_zong", "200"}});
    c.tick({1, 2, 3, 4});
    c.start();
    ASSERT_EQ(c.frame().size(), 45);

    // Just started: every feeder at 0 is coming up, which the flow alarms wait out.
    c.readAll({0, 0, 0, 0}, 1);
    for (int bin = 1; bin <= 4; ++bin) {
        EXPECT_TRUE(c.label(QStringLiteral("Lab%1_qi").arg(bin))->isVisible()) << bin;
        EXPECT_EQ(c.label(QStringLiteral("Lab%1_shibi").arg(bin))->text(), QStringLiteral("--"));
    }
    EXPECT_EQ(c.label(QStringLiteral("Lab_shizong"))->text(), QStringLiteral("0.0"));
    // Bins 1, 2 and 4 come up within the band; bin 3 stays at 4 of its 40.
    for (int i = 0; i < 8; ++i)
        c.readAll({600, 600, 40, 400});
    EXPECT_FALSE(c.label(QStringLiteral("Lab1_qi"))->isVisible());
    EXPECT_TRUE(c.label(QStringLiteral("Lab3_qi"))->isVisible());
    EXPECT_EQ(c.label(QStringLiteral("Lab3_qi"))->text(), QStringLiteral("启动中"));
    EXPECT_EQ(c.label(QStringLiteral("Lab3_shibi"))->property("state").toString(), QString())
        << "no share is judged while a feeder is coming up";

    // Past the minute's allowance: bin 3 delivers 4 of 164.4 t/h, 2 % against its 20 %.
    for (int i = 0; i < 30; ++i)
        c.readAll({600, 600, 40, 400});
    EXPECT_EQ(c.label(QStringLiteral("Lab_shizong"))->text(), QStringLiteral("164.0"));
    EXPECT_EQ(c.label(QStringLiteral("Lab_shizong"))->accessibleName(), QStringLiteral("实际总流量 164.0 吨/小时"));
    const std::array<const char*, 4> shares = {"37%", "37%", "2%", "24%"};
    const std::array<const char*, 4> states = {"beyond", "beyond", "beyond", ""};
    for (int bin = 1; bin <= 4; ++bin) {
        SCOPED_TRACE(bin);
        QLabel* share = c.label(QStringLiteral("Lab%1_shibi").arg(bin));
        EXPECT_EQ(share->text(), QString::fromUtf8(shares[std::size_t(bin - 1)]));
        EXPECT_EQ(share->property("state").toString(), QString::fromLatin1(states[std::size_t(bin - 1)]));
        EXPECT_FALSE(c.label(QStringLiteral("Lab%1_qi").arg(bin))->isVisible());
    }
    EXPECT_EQ(c.label(QStringLiteral("Lab3_shibi"))->accessibleName(), QStringLiteral("3号 实际配比 2%"));

    // Bin 2's meter falls silent: its share is grey, the total with it, and 启动中 is not shown on old
    // figures.
    for (int poll = 0; poll < 4 * (link::MeterPoll::kStalePolls + 1); ++poll)
        test::fireTimer(*c.window, "Timer2");
    test::processEventsUntil([&] { return c.window->meterIsStale(2); }, 3000);
    ASSERT_TRUE(c.window->meterIsStale(2));
    EXPECT_EQ(c.label(QStringLiteral("Lab2_shibi"))->property("state").toString(), QStringLiteral("stale"));
    EXPECT_EQ(c.label(QStringLiteral("Lab_shizong"))->property("state").toString(), QStringLiteral("stale"));

    // Every look readable against what is behind it, in room that covers no control of the form.
    c.clock.set(c.clock.now().addSecs(1));
    c.ui().Txt3_she->setText(QStringLiteral("40"));
    c.type({{"Txt3_bi", "4"}, {"Txt_zong", "160"}});  // bin 3 to 64: its allowance again
    c.start();
    c.frame();
    c.readAll({600, 600, 40, 400}, 1);
    ASSERT_TRUE(c.label(QStringLiteral("Lab3_qi"))->isVisible());
    ASSERT_EQ(c.label(QStringLiteral("Lab1_shibi"))->property("state").toString(), QString());
    test::runEventLoopFor(50);
    const QImage picture = c.window->grab().toImage();
    // ACTUAL_FLOW_PICTURE=FILE.png keeps the picture the checks read, to look at by eye.
    if (const QString keep = qEnvironmentVariable("ACTUAL_FLOW_PICTURE"); !keep.isEmpty())
        picture.save(keep);
    for (const char* name :
         {"Label_shi", "Lab_shizong", "Lab_shibi", "Lab1_shibi", "Lab2_shibi", "Lab3_qi", "Lab3_shibi"}) {
        SCOPED_TRACE(name);
        QLabel* l = c.label(QString::fromLatin1(name));
        ASSERT_TRUE(l->isVisible());
        const QColor text = l->palette().color(QPalette::Inactive, QPalette::WindowText);
        EXPECT_GE(contrast(text, behind(picture, c.rectOf(l), text)), 4.5) << text.name().toStdString();
        EXPECT_GE(l->width(), l->sizeHint().width()) << "cut: " << l->text().toStdString();
        for (QWidget* w : c.window->findChildren<QWidget*>()) {
            if (!w->isVisible() || w == l || w->isAncestorOf(l) || !w->findChildren<QWidget*>().isEmpty())
                continue;
            EXPECT_FALSE(c.rectOf(l).intersects(c.rectOf(w))) << "covers " << w->objectName().toStdString();
        }
    }
}

}  // namespace
