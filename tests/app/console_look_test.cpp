// How the console reads: every text and mark against what is painted behind it, as the built console
// paints it with its style sheet applied.
#include "alarm/alarm_supervisor.h"
#include "events/station_events.h"
#include "link/meter_poll.h"
#include "link/port_link.h"
#include "support/console_access.h"
#include "support/station_fixture.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QTableView>
#include <QTimer>
#include <cmath>
#include <map>

using namespace blend;

namespace {

// WCAG 2 relative luminance and contrast ratio.
double luminance(QColor c) {
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour painted most within a rectangle of the console's picture, leaving out the text's own
// colour (big bold digits can cover more of a tight label than its background does): what lies behind
// the text. Nothing else painted there means the text's colour is all there is.
QColor dominant(const QImage& image, const QRect& rect, QColor text = {}) {
    std::map<QRgb, int> counts;
    const QRect r = rect.intersected(image.rect());
    const QRgb left = text.isValid() ? text.rgb() | 0xff000000u : 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (const QRgb rgb = image.pixel(x, y) | 0xff000000u; rgb != left)
                ++counts[rgb];
    QRgb best = left;
    int most = -1;
    for (const auto& [rgb, n] : counts)
        if (n > most)
            best = rgb, most = n;
    return QColor(best);
}

QPalette::ColorGroup groupOf(const QWidget* w) {
    return !w->isEnabled() ? QPalette::Disabled : w->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
}

struct Pair {
    QString widget;
    QColor text;
    QColor behind;
    double ratio = 0;
};

// A console at the plant's 1024 x 768, with one meter gone silent, the controller's port lost (both
// past their alarms' delays), the handover window open and a bin and a query kind ticked: every look
// the console has in one picture.
struct LookedAtConsole : test::StationFixture {
    std::unique_ptr<app::FormZhu> window;
    Ui::form_zhu* ui = nullptr;
    QImage picture;

    LookedAtConsole() {
        clock.set(QDateTime(QDate(2026, 12, 22), QTime(15, 55, 30)));
        window = startedConsole();
        ui = &test::consoleUi(*window);
        window->findChild<QTimer*>(QStringLiteral("Timer2"))->stop();
        window->resize(1024, 768);
        window->show();
        // Bin 1 never answers; the others answer every poll, each reply read before the next poll.
        int replies = 0;
        QObject::connect(&window->events(), &events::StationEvents::meterRead, [&replies] { ++replies; });
        for (int poll = 0; poll < 4 * (link::MeterPoll::kStalePolls + 1); ++poll) {
            test::fireTimer(*window, "Timer2");
            if (poll % 4 == 0)
                continue;
            const int before = replies;
            com1.writeMaster(QByteArray(1, "aceg"[poll % 4]) + "10987650000432100z");
            test::processEventsUntil([&] { return replies > before; }, 2000);
        }
        test::runEventLoopFor(100);
        // The controller's adapter is pulled (its device gone, so no retry finds another terminal).
        com2.closeMaster();
        test::linkComPort(folder.path(), 2, QDir(folder.path()).filePath(QStringLiteral("gone")));
        test::processEventsUntil([&] { return !window->controllerPort().isConnected(); }, 2000);
        test::runEventLoopFor(50);
        clock.set(clock.now().addSecs(11));
        window->alarms().evaluate();
        test::fireTimer(*window, "Timer4");
        ui->Chk2_xuan->setChecked(true);
        ui->Option2->setChecked(true);
        // 操作记录, shown while an administrator is logged in.
        window->findChild<QWidget*>(QStringLiteral("Command_cao"))->show();
        test::runEventLoopFor(50);
        picture = window->grab().toImage();
        // CONSOLE_LOOK_PICTURE=FILE.png keeps the picture the checks read, to look at by eye.
        if (const QString keep = qEnvironmentVariable("CONSOLE_LOOK_PICTURE"); !keep.isEmpty())
            picture.save(keep);
    }

    QRect rectOf(const QWidget* w) const { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); }
};

}  // namespace

TEST(ConsoleLook, EveryTextStandsOutFromWhatIsBehindIt) {
    LookedAtConsole c;
    ASSERT_TRUE(c.window->meterIsStale(1));
    ASSERT_FALSE(c.window->meterIsStale(2));

    std::vector<Pair> pairs;
    auto add = [&](const QWidget* w, const QRect& area) {
        const QColor text = w->palette().color(groupOf(w), w->foregroundRole());
        // Inside the frame a box or button draws around its text.
        const QColor behind =
            dominant(c.picture, area.height() > 12 && area.width() > 12 ? area.adjusted(3, 3, -3, -3) : area, text);
        pairs.push_back({w->objectName(), text, behind, contrast(text, behind)});
    };
    for (QWidget* w : c.window->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        // Buttons and pickers the console leaves to the desktop's look; greyed ones are inactive, for
        // which no contrast is asked.
        const bool desktops =
            qobject_cast<QPushButton*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QDateEdit*>(w);
        if (desktops && !w->isEnabled())
            continue;
        if (auto* label = qobject_cast<QLabel*>(w); label && label->text().isEmpty())
            continue;
        if (auto* group = qobject_cast<QGroupBox*>(w)) {
            if (!group->title().isEmpty())
                add(w, c.rectOf(w).adjusted(0, 0, 0, -(w->height() - w->fontMetrics().height())));
            continue;
        }
        if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
            qobject_cast<QComboBox*>(w) || qobject_cast<QDateEdit*>(w))
            add(w, c.rectOf(w));
    }
    for (QTableView* grid : c.window->findChildren<QTableView*>()) {
        add(grid->viewport(), c.rectOf(grid->viewport()));
        pairs.back().widget = grid->objectName();
        add(grid->horizontalHeader(), c.rectOf(grid->horizontalHeader()));
        pairs.back().widget = grid->objectName() + QStringLiteral(" header");
    }

    ASSERT_GT(pairs.size(), 60u);
    QString table;
    for (const Pair& p : pairs)
        table += QStringLiteral("%1 %2 on %3: %4\n")
                     .arg(p.widget.leftJustified(14), p.text.name(), p.behind.name())
                     .arg(p.ratio, 0, 'f', 2);
    for (const Pair& p : pairs)
        EXPECT_GE(p.ratio, 4.5) << p.widget.toStdString() << " " << p.text.name().toStdString() << " on "
                                << p.behind.name().toStdString() << "\n"
                                << table.toStdString();
    if (::testing::Test::HasFailure() || qEnvironmentVariableIsSet("CONSOLE_LOOK_TABLE"))
        std::printf("%s", table.toUtf8().constData());
}

// The ticks of the run boxes and the query kinds, painted on their boxes.
TEST(ConsoleLook, TickMarksShowOnTheirBoxes) {
    LookedAtConsole c;
    for (QAbstractButton* box : std::initializer_list<QAbstractButton*>{c.ui->Chk2_xuan, c.ui->Option2}) {
        SCOPED_TRACE(box->objectName().toStdString());
        QStyleOptionButton option;
        option.initFrom(box);
        const bool radio = qobject_cast<QRadioButton*>(box) != nullptr;
        const QRect indicator =
            box->style()
                ->subElementRect(radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, box)
                .translated(c.rectOf(box).topLeft())
                .adjusted(2, 2, -2, -2);
        const QColor face = dominant(c.picture, indicator);
        int markPixels = 0;
        for (int y = indicator.top(); y <= indicator.bottom(); ++y)
            for (int x = indicator.left(); x <= indicator.right(); ++x)
                if (contrast(QColor(c.picture.pixel(x, y)), face) >= 4.5)
                    ++markPixels;
        // Unticked, the same box shows no such mark.
        EXPECT_GE(markPixels, indicator.width() * indicator.height() / 10) << "box face " << face.name().toStdString();
    }
}

// A silent meter, the handover window and ticked boxes change how controls look, never where they lie.
TEST(ConsoleLook, NoControlMovesWithTheLooks) {
    test::StationFixture s;
    s.clock.set(QDateTime(QDate(2026, 12, 22), QTime(15, 55, 30)));
    auto window = s.startedConsole();
    window->resize(1024, 768);
    window->show();
    test::runEventLoopFor(50);
    auto places = [&] {
        std::map<QString, QRect> at;
        for (QWidget* w : window->findChildren<QWidget*>())
            if (!w->objectName().isEmpty())
                at[w->objectName()] = QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size());
        return at;
    };
    const auto before = places();
    LookedAtConsole c;  // the same console with every look on
    const auto after = [&] {
        std::map<QString, QRect> at;
        for (QWidget* w : c.window->findChildren<QWidget*>())
            if (!w->objectName().isEmpty())
                at[w->objectName()] = QRect(w->mapTo(c.window.get(), QPoint(0, 0)), w->size());
        return at;
    }();
    auto text = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    // The meters' values are centred in their cells and as wide as the reading they show; the status
    // line's parts as wide as what they say.
    static const QRegularExpression value(QStringLiteral("^Lab[1-4]_(lei|shun)$"));
    for (const auto& [name, rect] : before) {
        if (!after.count(name) || name.startsWith(QLatin1String("qt_")) || value.match(name).hasMatch() ||
            name.startsWith(QLatin1String("Status")))
            continue;
        EXPECT_EQ(text(after.at(name)), text(rect)) << name.toStdString();
    }
}

// A silent meter's values are grey, not a darker green, and its box says 无应答; the live meters'
// boxes do not. The marks and the status line lie in room the form leaves free.
TEST(ConsoleLook, SilentMeterIsMarkedAndAdditionsCoverNoControl) {
    LookedAtConsole c;
    const QColor live = c.ui->Lab2_shun->palette().color(QPalette::Inactive, QPalette::WindowText);
    for (QLabel* value : {c.ui->Lab1_shun, c.ui->Lab1_lei}) {
        const QColor stale = value->palette().color(QPalette::Inactive, QPalette::WindowText);
        EXPECT_EQ(stale.saturation(), 0) << stale.name().toStdString();
        EXPECT_GE(contrast(stale, live), 1.3) << stale.name().toStdString() << " against " << live.name().toStdString();
    }
    const std::array<const char*, 4> marks = {"Lab1_wu", "Lab2_wu", "Lab3_wu", "Lab4_wu"};
    for (int bin = 1; bin <= 4; ++bin) {
        auto* mark = c.window->findChild<QLabel*>(QString::fromLatin1(marks[bin - 1]));
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->isVisible(), bin == 1) << bin;
        EXPECT_EQ(mark->text(), QStringLiteral("无应答"));
    }

    QList<QWidget*> additions = {c.window->findChild<QWidget*>(QStringLiteral("StatusLine")),
                                 c.window->findChild<QWidget*>(QStringLiteral("Lab1_wu")),
                                 c.window->findChild<QWidget*>(QStringLiteral("Lab_ti")),
                                 c.window->findChild<QWidget*>(QStringLiteral("AlarmBand")),
                                 c.window->findChild<QWidget*>(QStringLiteral("Command_cao")),
                                 c.window->findChild<QWidget*>(QStringLiteral("Command_bang"))};
    for (QWidget* addition : additions) {
        ASSERT_NE(addition, nullptr);
        ASSERT_TRUE(addition->isVisible()) << addition->objectName().toStdString();
        const QRect placed = c.rectOf(addition);
        EXPECT_GT(placed.height(), addition->fontMetrics().height() - 2) << addition->objectName().toStdString();
        // Against every control of the form (the widgets without widgets inside).
        for (QWidget* w : c.window->findChildren<QWidget*>()) {
            if (!w->isVisible() || w == addition || addition->isAncestorOf(w) || w->isAncestorOf(addition) ||
                !w->findChildren<QWidget*>().isEmpty() || additions.contains(w))
                continue;
            EXPECT_FALSE(placed.intersects(c.rectOf(w)))
                << addition->objectName().toStdString() << " covers " << w->objectName().toStdString();
        }
    }
}

// At 1024 px the status line has room for the ports and a notice or two, not for every notice the
// station can have: no part is cut, whatever does not fit folds into 另有 N 项 with its text in the
// tooltip, and a line with room shows them all.
TEST(ConsoleLook, StatusLineCutsNoPartAndFoldsTheNoticesThatDoNotFit) {
    LookedAtConsole c;
    events::StationEvents& hub = c.window->events();
    emit hub.settingsWarning(QStringLiteral("blendstation.ini 中 alarm/no_coal_below_percent 的值超出范围"));
    emit hub.alarmNotStored(QStringLiteral("磁盘已满"));
    emit hub.soundUnavailable(QStringLiteral("没有音频输出"));
    emit hub.uplinkChanged(events::UplinkState::Disconnected, 12, false, QStringLiteral("连接被拒绝"));
    emit hub.actionLogBroken(QStringLiteral("第 4 条记录缺失"));
    emit hub.actionEntryNotWritten(QStringLiteral("操作记录（登录）没有写入：磁盘已满"));
    const QStringList notices = {"StatusLog",    "StatusAlarmStore", "StatusLogStore",
                                 "StatusUplink", "StatusSettings",   "StatusSound"};
    auto* line = c.window->findChild<QWidget*>(QStringLiteral("StatusLine"));
    auto* more = c.window->findChild<QLabel*>(QStringLiteral("StatusMore"));
    ASSERT_TRUE(line && more);

    // At the plant's width, then a line with room for everything (wider than any screen gives it).
    for (const int width : {1024, 0}) {
        SCOPED_TRACE(width);
        if (width > 0)
            c.window->resize(width, 768);
        else
            line->resize(1200, line->height());
        test::runEventLoopFor(50);
        const QRect room = line->contentsRect();
        int folded = 0;

        for (QLabel* part : line->findChildren<QLabel*>()) {
            if (part->isHidden())
                continue;
            EXPECT_GE(part->width(), part->sizeHint().width()) << part->text().toStdString();
            EXPECT_LE(part->geometry().right(), room.right()) << part->text().toStdString();
        }
        for (const QString& name : notices) {
            auto* notice = line->findChild<QLabel*>(name);
            if (notice->isHidden()) {
                ++folded;
                EXPECT_TRUE(more->toolTip().contains(notice->text())) << notice->text().toStdString();
            }
        }
        EXPECT_EQ(more->isHidden(), folded == 0);
        if (folded > 0) {
            EXPECT_EQ(more->text(), QStringLiteral("另有 %1 项").arg(folded));
        }
        if (width == 1024) {
            EXPECT_GT(folded, 0) << "the plant's screen has no room for all six";
            EXPECT_FALSE(line->findChild<QLabel*>(QStringLiteral("StatusLog"))->isHidden()) << "the most urgent stays";
            EXPECT_TRUE(more->toolTip().contains(QStringLiteral("报警声音不可用：没有音频输出")));
        } else {
            EXPECT_EQ(folded, 0);
            // The ports keep their device where there is room for it, and the last handover shows.
            EXPECT_TRUE(line->findChild<QLabel*>(QStringLiteral("StatusPort1"))->text().contains(u'/'));
            EXPECT_FALSE(line->findChild<QLabel*>(QStringLiteral("StatusShift"))->isHidden());
        }
    }
}
