// How the console reads: every text and mark against what is painted behind it, as the built console
// paints it with its style sheet applied.
#include "alarm/alarm_supervisor.h"
#include "db/schema.h"
#include "events/station_events.h"
#include "link/meter_poll.h"
#include "link/port_link.h"
#include "support/access_steps.h"
#include "support/console_access.h"
#include "support/message_box_answerer.h"
#include "support/station_fixture.h"
#include "trend/trend_window.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScatterSeries>
#include <QStyleOptionButton>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <tuple>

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

// Polls the meters one after another, each reply read before the next poll; the meter of skipBin
// (0: none) never answers.
void answerPolls(app::FormZhu& window, test::PtyPair& com1, int polls, int skipBin, const QByteArray& digits) {
    int replies = 0;
    const auto counted =
        QObject::connect(&window.events(), &events::StationEvents::meterRead, [&replies] { ++replies; });
    for (int poll = 0; poll < polls; ++poll) {
        test::fireTimer(window, "Timer2");
        if (poll % 4 == skipBin - 1)
            continue;
        const int before = replies;
        com1.writeMaster(QByteArray(1, "aceg"[poll % 4]) + digits + 'z');
        test::processEventsUntil([&] { return replies > before; }, 2000);
    }
    QObject::disconnect(counted);
}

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
        // Bin 1 never answers; the others answer every poll.
        answerPolls(*window, com1, 4 * (link::MeterPoll::kStalePolls + 1), 1, "10987650000432100");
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

// What one window shows, measured on its picture: each text (its colour against the colour painted
// most behind it) and each drawn frame (its line against what lies just outside it). Walks every
// control the window holds, so whatever is added to it is measured too.
struct Measured {
    std::vector<Pair> texts;
    std::vector<Pair> frames;
};

// The line of a frame on one side: among the outermost columns (or rows) the colour that differs
// most from just outside, when it runs along most of the side and differs from the inside too (a
// filled box has no line). Nothing when that side has none.
struct Side {
    QColor line;
    QColor outside;
};
std::optional<Side> frameSide(const QImage& picture, const QRect& r, bool vertical, bool first) {
    const int along0 = vertical ? r.top() + r.height() / 4 : r.left() + r.width() / 4;
    const int along1 = vertical ? r.bottom() - r.height() / 4 : r.right() - r.width() / 4;
    const int edge = vertical ? (first ? r.left() : r.right()) : (first ? r.top() : r.bottom());
    const int inward = first ? 1 : -1;
    auto strip = [&](int at) {
        return vertical ? QRect(at, along0, 1, along1 - along0 + 1) : QRect(along0, at, along1 - along0 + 1, 1);
    };
    const int outsideAt = edge - 2 * inward;
    if (!picture.rect().contains(strip(outsideAt)) || along1 - along0 < 4)
        return std::nullopt;
    auto share = [&](const QRect& area, QColor c) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += QColor(picture.pixel(x, y)) == c;
        return static_cast<double>(n) / (area.width() * area.height());
    };
    const QColor outside = dominant(picture, strip(outsideAt));
    const QColor inside = dominant(picture, strip(edge + 5 * inward));
    std::optional<QColor> line;
    for (int i = 0; i < 3; ++i) {
        const QColor c = dominant(picture, strip(edge + i * inward));
        if (c != outside && c != inside && share(strip(edge + i * inward), c) >= 0.8 &&
            (!line || contrast(c, outside) > contrast(*line, outside)))
            line = c;
    }
    if (!line)
        return std::nullopt;
    return Side{*line, outside};
}

// A frame drawn around a control: the same line on three of its four sides at least (a group box's
// top line lies under its title; big italic digits may cover a side; text touching one edge is no
// frame). Its weakest side against what lies outside it.
std::optional<Pair> frameOf(const QImage& picture, const QRect& r, const QString& name) {
    std::map<QRgb, std::vector<Pair>> sides;
    for (const auto& [vertical, first] : {std::pair{true, true}, {true, false}, {false, true}, {false, false}})
        if (const std::optional<Side> side = frameSide(picture, r, vertical, first))
            sides[side->line.rgb()].push_back({name, side->line, side->outside, contrast(side->line, side->outside)});
    for (const auto& [line, found] : sides)
        if (found.size() >= 3)
            return *std::min_element(found.begin(), found.end(),
                                     [](const Pair& a, const Pair& b) { return a.ratio < b.ratio; });
    return std::nullopt;
}

Measured measure(QWidget* top, const QString& keepAs = {}) {
    Measured m;
    const QImage picture = top->grab().toImage();
    // CONSOLE_LOOK_PICTURES=FOLDER keeps each picture the checks read, to look at by eye.
    if (const QString folder = qEnvironmentVariable("CONSOLE_LOOK_PICTURES"); !folder.isEmpty() && !keepAs.isEmpty())
        picture.save(QDir(folder).filePath(keepAs + QStringLiteral(".png")));
    auto rectOf = [top](const QWidget* w) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); };
    auto nameOf = [top](const QWidget* w) {
        QString name = w->objectName();
        for (const QWidget* p = w->parentWidget(); name.isEmpty() && p && p != top; p = p->parentWidget())
            if (!p->objectName().isEmpty())
                name = QStringLiteral("%1 in %2").arg(QLatin1String(w->metaObject()->className()), p->objectName());
        return name.isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : name;
    };
    auto addText = [&](const QWidget* w, const QRect& area, const QString& name) {
        const QColor text = w->palette().color(groupOf(w), w->foregroundRole());
        // Inside the frame a box or button draws around its text.
        const QColor behind =
            dominant(picture, area.height() > 12 && area.width() > 12 ? area.adjusted(3, 3, -3, -3) : area, text);
        m.texts.push_back({name, text, behind, contrast(text, behind)});
    };
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->window() != top || w->visibleRegion().isEmpty())
            continue;
        // Buttons and pickers the console leaves to the desktop's look; greyed ones are inactive, for
        // which no contrast is asked.
        const bool desktops = qobject_cast<QPushButton*>(w) || qobject_cast<QComboBox*>(w) ||
                              qobject_cast<QDateTimeEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w);
        if (desktops && !w->isEnabled())
            continue;
        if (w->parentWidget() && qobject_cast<QAbstractSpinBox*>(w->parentWidget()) && !w->isEnabled())
            continue;
        const QString name = nameOf(w);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (!label->text().isEmpty())
                addText(w, rectOf(w), name);
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            if (!group->title().isEmpty())
                addText(w, rectOf(w).adjusted(0, 0, 0, -(w->height() - w->fontMetrics().height())), name);
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // An editable box's text is its line edit's, measured as one.
            if (!combo->isEditable())
                addText(w, rectOf(w), name);
        } else if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w)) {
            addText(w, rectOf(w), name);
        } else if (auto* text = qobject_cast<QTextEdit*>(w); text && !text->toPlainText().isEmpty()) {
            addText(text->viewport(), rectOf(text->viewport()), name);
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w); plain && !plain->toPlainText().isEmpty()) {
            addText(plain->viewport(), rectOf(plain->viewport()), name);
        }
        // The frames the window draws itself: of boxes, frames and labels, not the desktop's controls.
        const bool framed = qobject_cast<QGroupBox*>(w) || qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w) ||
                            QString::fromLatin1(w->metaObject()->className()) == QLatin1String("QFrame");
        if (framed && !desktops && w->width() >= 8 && w->height() >= 8)
            if (auto frame = frameOf(picture, rectOf(w), name))
                m.frames.push_back(*frame);
    }
    for (QTableView* grid : top->findChildren<QTableView*>()) {
        if (!grid->isVisible())
            continue;
        addText(grid->viewport(), rectOf(grid->viewport()), nameOf(grid));
        addText(grid->horizontalHeader(), rectOf(grid->horizontalHeader()), nameOf(grid) + QStringLiteral(" header"));
    }
    // A chart: its axes' labels are text, its lines and marks are marks, all on the chart's own background.
    for (QChartView* view : top->findChildren<QChartView*>()) {
        QChart* chart = view->chart();
        const QRect plot = chart->plotArea().toRect().translated(rectOf(view->viewport()).topLeft());
        const QColor background = dominant(picture, plot);
        for (QAbstractAxis* axis : chart->axes())
            m.texts.push_back({QStringLiteral("axis labels"), axis->labelsColor(), background,
                               contrast(axis->labelsColor(), background)});
        for (QAbstractSeries* series : chart->series()) {
            QColor colour;
            if (auto* marks = qobject_cast<QScatterSeries*>(series))
                colour = marks->color();
            else if (auto* line = qobject_cast<QLineSeries*>(series))
                colour = line->pen().color();
            if (colour.isValid())
                m.frames.push_back({series->objectName(), colour, background, contrast(colour, background)});
        }
    }
    return m;
}

QString tableOf(const std::vector<Pair>& pairs) {
    QString table;
    for (const Pair& p : pairs)
        table += QStringLiteral("%1 %2 on %3: %4\n")
                     .arg(p.widget.leftJustified(24), p.text.name(), p.behind.name())
                     .arg(p.ratio, 0, 'f', 2);
    return table;
}

// A console in one of its states, with the windows that state has open.
struct StatedConsole : test::StationFixture {
    std::unique_ptr<app::FormZhu> window;
    Ui::form_zhu* ui = nullptr;
    test::MessageBoxAnswerer answerer;

    StatedConsole() {
        // Outside the handover windows unless a state opens one.
        clock.set(QDateTime(QDate(2026, 12, 22), QTime(14, 30)));
        window = startedConsole();
        ui = &test::consoleUi(*window);
        window->findChild<QTimer*>(QStringLiteral("Timer2"))->stop();
        window->findChild<QTimer*>(QStringLiteral("Timer4"))->stop();
        window->resize(1024, 768);
        window->show();
        test::runEventLoopFor(50);
    }
    // Bin 1 never answers; the others answer every poll.
    void silenceMeter() {
        answerPolls(*window, com1, 4 * (link::MeterPoll::kStalePolls + 1), 1, "10987650000432100");
        test::runEventLoopFor(50);
    }
    // The silent meter past its alarm's delay, and the controller's adapter pulled (its device gone,
    // so no retry finds another terminal).
    void raiseAlarms() {
        // The line started with bin 1: its silent meter is then an alarm of the bin, whose values get
        // a frame.
        logIn();
        ui->Chk1_xuan->click();
        ui->Command1->click();
        test::runEventLoopFor(50);
        silenceMeter();
        com2.closeMaster();
        test::linkComPort(folder.path(), 2, QDir(folder.path()).filePath(QStringLiteral("gone")));
        test::processEventsUntil([&] { return !window->controllerPort().isConnected(); }, 2000);
        // Judged once silent and again past the delays.
        window->alarms().evaluate();
        clock.set(clock.now().addSecs(11));
        window->alarms().evaluate();
        test::runEventLoopFor(50);
        EXPECT_EQ(ui->Lab1_lei->property("alarm").toBool(), true) << "bin 1's values framed";
    }
    void handoverDue() {
        clock.set(QDateTime(QDate(2026, 12, 22), QTime(15, 55, 30)));
        test::fireTimer(*window, "Timer4");
        test::runEventLoopFor(50);
    }
    // Every meter answers once with 1.0 t over the stored 0, so that a booking books them all.
    void metersAnswer() { answerPolls(*window, com1, 4, 0, "00010000000001000"); }
    void bookHandover() {
        handoverDue();
        // With a meter unread the booking's message is one modal box instead of the notice.
        metersAnswer();
        ui->Command4->click();
        // The booking's message: 交班成功 on the console and the notice box over it.
        EXPECT_TRUE(test::processEventsUntil(
            [&] {
                auto* notice = window->findChild<QWidget*>(QStringLiteral("shiftBookedNotice"));
                return ui->Lab_cheng->isVisible() && notice && notice->isVisible();
            },
            5000));
        test::runEventLoopFor(100);
    }
    void logIn() {
        test::pressLogin(*window, db::kAccountNames[0], test::StationFolder::passwords()[0]);
        test::runEventLoopFor(50);
    }
    QWidget* opened(const char* name) {
        QWidget* found = nullptr;
        test::processEventsUntil(
            [&] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top->isVisible() && top->objectName() == QLatin1String(name))
                        found = top;
                return found != nullptr;
            },
            5000);
        test::runEventLoopFor(100);
        return found;
    }
};

struct LookState {
    const char* name;
    std::function<void(StatedConsole&)> enter;
    const char* window;  // the window measured: the console, or the dialog the state opened
};

// Named in the test's listing by its state, not by its bytes.
void PrintTo(const LookState& state, std::ostream* out) {
    *out << state.name;
}

std::string nameOf(const ::testing::TestParamInfo<LookState>& info) {
    return info.param.name;
}

class LookInState : public ::testing::TestWithParam<LookState> {};

TEST_P(LookInState, EveryTextAndFrameStandsOutFromWhatIsBehindIt) {
    const LookState& state = GetParam();
    StatedConsole c;
    state.enter(c);
    QWidget* top = std::string_view(state.window) == "form_zhu" ? c.window.get() : c.opened(state.window);
    ASSERT_NE(top, nullptr) << state.window << " did not open";
    ASSERT_TRUE(top->isVisible());
    // Every other window the state has open over the console (a booking's message) is read as well.
    std::vector<QWidget*> tops = {top};
    for (QWidget* other : QApplication::topLevelWidgets())
        if (other != top && other != c.window.get() && other->isVisible() && !other->isHidden() &&
            other->windowType() != Qt::ToolTip && qobject_cast<QDialog*>(other))
            tops.push_back(other);

    for (QWidget* shown : tops) {
        SCOPED_TRACE(shown->objectName().toStdString());
        const Measured m = measure(shown, QStringLiteral("%1-%2").arg(QLatin1String(state.name), shown->objectName()));
        if (shown == c.window.get())
            ASSERT_GT(m.texts.size(), 60u);
        else
            ASSERT_FALSE(m.texts.empty());
        const QString texts = tableOf(m.texts);
        const QString frames = tableOf(m.frames);
        for (const auto& [pairs, least, table] :
             {std::tuple{&m.texts, 4.5, &texts}, std::tuple{&m.frames, 3.0, &frames}}) {
            for (const Pair& p : *pairs) {
                if (p.ratio >= least)
                    continue;
                ADD_FAILURE() << p.widget.toStdString() << " " << p.text.name().toStdString() << " on "
                              << p.behind.name().toStdString() << ": " << p.ratio << " < " << least << "\n"
                              << table->toStdString();
            }
        }
        if (qEnvironmentVariableIsSet("CONSOLE_LOOK_TABLE"))
            std::printf("%s\ntexts:\n%s\nframes and marks:\n%s", state.name, texts.toUtf8().constData(),
                        frames.toUtf8().constData());
    }
}

INSTANTIATE_TEST_SUITE_P(
    ConsoleLook, LookInState,
    ::testing::Values(LookState{"locked", [](StatedConsole&) {}, "form_zhu"},
                      LookState{"unlocked", [](StatedConsole& c) { c.logIn(); }, "form_zhu"},
                      LookState{"stale", [](StatedConsole& c) { c.silenceMeter(); }, "form_zhu"},
                      LookState{"alarm", [](StatedConsole& c) { c.raiseAlarms(); }, "form_zhu"},
                      LookState{"handover_due", [](StatedConsole& c) { c.handoverDue(); }, "form_zhu"},
                      LookState{"handover_booked", [](StatedConsole& c) { c.bookHandover(); }, "form_zhu"},
                      LookState{"password_dialog",
                                [](StatedConsole& c) {
                                    c.logIn();
                                    test::openPasswordDialog(*c.window);
                                },
                                "Form_mm"},
                      LookState{"exit_dialog",
                                [](StatedConsole& c) {
                                    c.ui->Command10->setEnabled(true);
                                    c.ui->Command10->click();
                                },
                                "Form_tui"},
                      LookState{"help_window",
                                [](StatedConsole& c) {
                                    c.ui->Command10->setEnabled(true);
                                    c.ui->Command10->click();
                                    c.opened("Form_tui")->findChild<QPushButton*>(QStringLiteral("Command3"))->click();
                                },
                                "Form_shuo"},
                      LookState{"alarm_list",
                                [](StatedConsole& c) {
                                    c.raiseAlarms();
                                    c.window->findChild<QPushButton*>(QStringLiteral("Command_lie"))->click();
                                },
                                "AlarmListWindow"},
                      LookState{"trend_window",
                                [](StatedConsole& c) {
                                    c.window->findChild<QPushButton*>(QStringLiteral("Command_qushi"))->click();
                                    auto* trend = c.window->findChild<trend::TrendWindow*>();
                                    ASSERT_NE(trend, nullptr);
                                    test::processEventsUntil([&] { return !trend->loading(); }, 5000);
                                },
                                "TrendWindow"}),
    nameOf);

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
    emit hub.clockSyncChanged(events::ClockSync::NotSynchronised, QStringLiteral("系统时钟没有与时间服务器同步"));
    const QStringList notices = {"StatusLog",   "StatusAlarmStore", "StatusLogStore", "StatusUplink",
                                 "StatusClock", "StatusSettings",   "StatusSound"};
    auto* line = c.window->findChild<QWidget*>(QStringLiteral("StatusLine"));
    auto* more = c.window->findChild<QLabel*>(QStringLiteral("StatusMore"));
    ASSERT_TRUE(line && more);

    // At the plant's width, then a line with room for everything (wider than any screen gives it).
    for (const int width : {1024, 0}) {
        SCOPED_TRACE(width);
        if (width > 0)
            c.window->resize(width, 768);
        else
            line->resize(1400, line->height());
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
            EXPECT_GT(folded, 0) << "the plant's screen has no room for all seven";
            EXPECT_FALSE(line->findChild<QLabel*>(QStringLiteral("StatusLog"))->isHidden()) << "the most urgent stays";
            EXPECT_TRUE(more->toolTip().contains(QStringLiteral("报警声音不可用：没有音频输出")));
            // Folded least urgent first: what folds is always the tail of the order above.
            bool foldedBefore = false;
            for (const QString& name : notices) {
                const bool hidden = line->findChild<QLabel*>(name)->isHidden();
                EXPECT_TRUE(hidden || !foldedBefore) << name.toStdString() << " shown after a more urgent one folded";
                foldedBefore = foldedBefore || hidden;
            }
        } else {
            EXPECT_EQ(folded, 0);
            // The ports keep their device where there is room for it, and the last handover shows.
            EXPECT_TRUE(line->findChild<QLabel*>(QStringLiteral("StatusPort1"))->text().contains(u'/'));
            EXPECT_FALSE(line->findChild<QLabel*>(QStringLiteral("StatusShift"))->isHidden());
        }
    }
}
