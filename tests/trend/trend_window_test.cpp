// The trend window on a real station file: what it draws is the reduction of the stored minutes,
// with every spike, gap and alarm; zooming reads the span again; it follows the history live; its
// exports read back; the console's 趋势 opens it.
#include "trend/trend_window.h"

#include "core/trend_reduce.h"
#include "db/alarm_log.h"
#include "db/database.h"
#include "db/flow_minutes.h"
#include "db/station_store.h"
#include "events/station_events.h"
#include "trend/trend_legend.h"

#include "support/console_access.h"
#include "support/message_box_answerer.h"
#include "support/station_fixture.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDateTimeAxis>
#include <QDateTimeEdit>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>
#include <set>

namespace blend::trend {
namespace {

constexpr std::int64_t kDay = 24 * 3600;
// The history's last minute: eight days of minutes end here.
const QDateTime kNow(QDate(2026, 12, 22), QTime(15, 30));
const std::int64_t kEnd = kNow.toSecsSinceEpoch();
// 11,520 minute starts, from kStart up to but not including kEnd: the last stored minute begins at
// 15:29.
const std::int64_t kStart = kEnd - 8 * kDay;
// 08:43 on 19 December. It has to fall on a whole minute, because the writing loop steps by 60 s
// and compares for equality.
const std::int64_t kSpike = kEnd - 3 * kDay - 7 * 3600 + 13 * 60;  // bin 1 runs at 180 for one minute
// 05:30 on the last day, inside both the 24 h and the seven day span.
const std::int64_t kStaleFrom = kEnd - 10 * 3600;                  // bin 2's meter silent for 30 minutes
const std::int64_t kStoppedFrom = kEnd - 5 * kDay;                 // no rows for two hours
// Twenty seconds into the spike's minute, so a mark rounded to the minute would be noticed.
const std::int64_t kAlarmAt = kSpike + 20;

double flowAt(int bin, std::int64_t t) {
    // The last term runs through 0 to 6 in half steps and repeats after 13 minutes, and
    // neighbouring minutes always differ. Bin 1 thus stays within 35 to 41 and bin 4 within 50 to
    // 56, far below the spike's 180.
    return 30 + 5 * bin + ((t / 60) * 7 % 13) * 0.5;
}

// Eight days of minutes written by the history's own write into a real station file.
struct StoredHistory {
    test::StationFixture s;
    // What was stored, oldest first, kept in memory so the tests can work out what to expect
    // without reading the file back.
    std::vector<core::FlowMinute> rows;
    StoredHistory() {
        s.clock.set(kNow);
        auto db = db::Database::open(s.env.databasePath(), db::Database::Contents::Station, db::Database::Check::AtOpen,
                                     s.env.storePath());
        // One transaction takes the 11,400 rows and the alarm, committed together at the end.
        db::Transaction transaction(*db);
        for (std::int64_t t = kStart; t < kEnd; t += 60) {
            // The stop leaves no rows at all, unlike the silent meter below, whose rows exist but
            // carry no flow. The trend has to break its line for both.
            if (t >= kStoppedFrom && t < kStoppedFrom + 2 * 3600)
                continue;
            core::FlowMinute m;
            m.minuteStart = t;
            for (int b = 0; b < 4; ++b) {
                m.bins[b].meanFlow = flowAt(b + 1, t);
                m.bins[b].setFlow = 30 + 5 * (b + 1);
                // Grows by 0.6 a minute from 1000, so each row has a total of its own.
                m.bins[b].total = 1000 + static_cast<double>(t - kStart) / 100.0;
                m.bins[b].ran = true;
            }
            if (t == kSpike)
                m.bins[0].meanFlow = 180;
            // Index 1 is bin 2. Only the flow is taken away; its set flow and total stay, so the
            // set line runs on through the silence.
            if (t >= kStaleFrom && t < kStaleFrom + 30 * 60)
                m.bins[1].meanFlow.reset();
            db::writeFlowMinute(*db, m);
            rows.push_back(m);
        }
        core::AlarmTransition raise;
        raise.atMs = kAlarmAt * 1000;
        raise.id = {core::AlarmKind::FlowDeviation, 1};
        raise.to = core::AlarmState::ActiveUnacked;
        // The spike's flow, and the 35 that bin 1 is set to.
        raise.values = {180, 35};
        db::storeAlarmTransition(*db, raise);
        transaction.commit();
    }

    // The expected line: the same core::reduceTrend the program has, fed from memory. Comparing
    // with it checks what the window reads and draws, not the reduction itself. Bins count from 1
    // here; a minute without a flow is passed on as an empty sample.
    std::vector<core::TrendSegment> reduced(int bin, bool set, std::int64_t from, std::int64_t to, int columns) const {
        std::vector<core::TrendSample> samples;
        for (const core::FlowMinute& m : rows)
            samples.push_back(
                {m.minuteStart, set ? std::optional<double>(m.bins[bin - 1].setFlow) : m.bins[bin - 1].meanFlow});
        return core::reduceTrend(samples, from, to, columns);
    }
};

std::vector<core::TrendSegment> drawn(const TrendWindow& window, const char* line, int bin) {
    // "set" picks the line of set flows; any other word gives the measured flow.
    return window.drawnLine(bin, std::string_view(line) == "set");
}

// Whether a pixel of the bin's colour is painted at (t, value) of the chart, give or take a pixel.
QColor colourOf(const TrendWindow& window, const QString& line) {
    // The first series with this name decides; when there is none the colour returned is an
    // invalid one.
    for (QAbstractSeries* series : window.chart()->series())
        if (series->objectName() == line)
            return static_cast<QLineSeries*>(series)->pen().color();
    return {};
}

bool paintedAt(const TrendWindow& window, const QImage& picture, std::int64_t t, double value, const QColor& colour) {
    // A flow1 series is needed only for its axes, which turn time and value into a position.
    QLineSeries* axes = nullptr;
    for (QAbstractSeries* series : window.chart()->series())
        if (series->objectName() == QLatin1String("flow1"))
            axes = static_cast<QLineSeries*>(series);
    auto* view = window.findChild<QChartView*>();
    // From chart to scene to viewport to view, because the picture is a grab of the whole view and
    // the viewport may sit inside its frame. The time axis counts milliseconds, hence the factor
    // 1000.
    const QPoint at =
        view->viewport()->pos() +
        view->mapFromScene(window.chart()->mapToScene(window.chart()->mapToPosition(QPointF(t * 1000.0, value), axes)));
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            if (picture.pixelColor(at + QPoint(dx, dy)) == colour)
                return true;
    return false;
}

bool hasPoint(const std::vector<core::TrendSegment>& segments, std::int64_t t, double value) {
    for (const core::TrendSegment& s : segments)
        for (const core::TrendPoint& p : s)
            if (p.t == t && p.value == value)
                return true;
    return false;
}

struct OpenWindow {
    StoredHistory& h;
    // Declared before the window, so it is destroyed after the window that was given a reference
    // to it.
    events::StationEvents events;
    std::unique_ptr<TrendWindow> window;
    explicit OpenWindow(StoredHistory& history) : h(history) {
        window = std::make_unique<TrendWindow>(events, h.s.clock, h.s.env.storePath(), h.s.env.programFolder);
        window->resize(960, 640);
        window->show();
        settle();
    }
    // Waits up to 5 s for the reading, then 20 ms more for what follows it. The fatal assertion
    // leaves only this method: the test itself goes on, with the failure recorded.
    void settle() {
        test::processEventsUntil([&] { return !window->loading(); }, 5000);
        test::runEventLoopFor(20);
        ASSERT_FALSE(window->loading());
    }
    // Goes through the date fields and the button as a user would. For a span the window refuses,
    // the old one stays and settle() finds nothing to wait for.
    void custom(std::int64_t from, std::int64_t to) {
        window->findChild<QDateTimeEdit*>(QStringLiteral("Date_from"))
            ->setDateTime(QDateTime::fromSecsSinceEpoch(from));
        window->findChild<QDateTimeEdit*>(QStringLiteral("Date_to"))->setDateTime(QDateTime::fromSecsSinceEpoch(to));
        window->findChild<QPushButton*>(QStringLiteral("Command_custom"))->click();
        settle();
    }
    void key(int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(window->findChild<QChartView*>(), &press);
        // Gives the event loop a turn first, so a reading that the key sets off late is under way
        // before settle() asks for it.
        test::runEventLoopFor(5);
        settle();
    }
};

TEST(TrendWindow, DrawsTheReductionOfTheStoredMinutesWithSpikeGapsAndAlarms) {
    StoredHistory h;
    OpenWindow w(h);
    struct Case {
        const char* span;
        std::int64_t from, to;
        // Which of the stored oddities fall inside the span.
        bool spike, stale, stopped;
    };
    // The spike lies 3 days 7 hours back and the stop 5 days, so only the longer span holds them;
    // the silent meter, 10 hours back, is in both.
    const std::vector<Case> cases = {
        {"24 h", kEnd - kDay, kEnd, false, true, false},
        {"seven days", kEnd - 7 * kDay, kEnd, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.span);
        if (c.to - c.from == kDay)
            w.window->findChild<QPushButton*>(QStringLiteral("Command_day"))->click();
        else
            w.custom(c.from, c.to);
        w.settle();
        ASSERT_EQ(w.window->shownFrom(), c.from);
        ASSERT_EQ(w.window->shownTo(), c.to);
        // The reduction depends on the number of columns, so the expected lines are worked out
        // with the number the window itself used. Seven days hold 9,960 rows, far more than there
        // are columns.
        const int columns = w.window->shownColumns();
        EXPECT_GT(columns, 600);
        for (int bin = 1; bin <= 4; ++bin) {
            EXPECT_EQ(drawn(*w.window, "flow", bin), h.reduced(bin, false, c.from, c.to, columns)) << bin;
            EXPECT_EQ(drawn(*w.window, "set", bin), h.reduced(bin, true, c.from, c.to, columns)) << bin;
        }
        const auto flow1 = drawn(*w.window, "flow", 1);
        const auto flow2 = drawn(*w.window, "flow", 2);
        EXPECT_EQ(hasPoint(flow1, kSpike, 180), c.spike);
        // As painted: the spike rises above the others, and the stop leaves the plot empty.
        test::runEventLoopFor(20);
        const QImage picture = w.window->findChild<QChartView*>()->grab().toImage();
        // Looked for at 150, not at the tip: no ordinary flow goes above 56, so only the line
        // climbing to 180 can paint there.
        EXPECT_EQ(paintedAt(*w.window, picture, kSpike, 150, colourOf(*w.window, QStringLiteral("flow1"))), c.spike);
        if (c.stopped) {
            // The middle of the two hours without rows. Values 30 to 60 cover the whole range of
            // the four bins, 35 to 56, so a line bridging the gap would be hit.
            for (int bin = 1; bin <= 4; ++bin)
                for (double value = 30; value <= 60; value += 1)
                    EXPECT_FALSE(paintedAt(*w.window, picture, kStoppedFrom + 3600, value,
                                           colourOf(*w.window, QStringLiteral("flow%1").arg(bin))))
                        << bin << " " << value;
        }
        // The silent meter and the stop break the lines; nothing is drawn inside them.
        EXPECT_EQ(flow2.size(), 1u + c.stale + c.stopped);
        // The flags count as 0 or 1. Bin 1's meter was never silent, so it has two segments over
        // seven days and one over 24 h, where bin 2 has three and two.
        EXPECT_EQ(flow1.size(), 1u + c.stopped);
        for (const auto& segment : flow2)
            for (const core::TrendPoint& p : segment) {
                // The first minute after the silence, at kStaleFrom + 1800, belongs to the line
                // again, so the range excludes its end.
                EXPECT_FALSE(p.t >= kStaleFrom && p.t < kStaleFrom + 1800) << p.t;
                EXPECT_FALSE(p.t >= kStoppedFrom && p.t < kStoppedFrom + 7200) << p.t;
            }
        QScatterSeries* marks = nullptr;
        for (QAbstractSeries* series : w.window->chart()->series())
            if (series->objectName() == QLatin1String("alarm_flow_deviation"))
                marks = qobject_cast<QScatterSeries*>(series);
        // The series has to be there even when the span holds no alarm; it is then empty.
        ASSERT_NE(marks, nullptr);
        ASSERT_EQ(marks->count(), c.spike ? 1 : 0);
        if (c.spike) {
            // The mark stands at the alarm's own second, not at the start of its minute.
            EXPECT_EQ(marks->at(0).x(), kAlarmAt * 1000.0);
            // Pointing at the mark tells its alarm.
            emit marks->hovered(marks->at(0), true);
            EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("一号仓流量偏差"))) << QToolTip::text().toStdString();
        }
        auto* axis = qobject_cast<QDateTimeAxis*>(w.window->chart()->axes(Qt::Horizontal).first());
        // The axis covers exactly the span asked for, whether or not there are points at its ends.
        EXPECT_EQ(axis->min().toSecsSinceEpoch(), c.from);
        EXPECT_EQ(axis->max().toSecsSinceEpoch(), c.to);
    }
}

TEST(TrendWindow, BinBoxesShowAndHideTheirLinesAndABadSpanIsTold) {
    StoredHistory h;
    OpenWindow w(h);
    // Several series may carry the same name, so one visible series is enough to count as shown.
    auto shown = [&](const QString& name) {
        bool any = false;
        for (QAbstractSeries* series : w.window->chart()->series())
            if (series->objectName() == name)
                any |= series->isVisible();
        return any;
    };
    auto* box = w.window->findChild<QCheckBox*>(QStringLiteral("Chk2_qu"));
    ASSERT_EQ(box->text(), QStringLiteral("二号仓"));
    // One box governs both the flow line and the set line of its bin.
    box->setChecked(false);
    EXPECT_FALSE(shown(QStringLiteral("flow2")));
    EXPECT_FALSE(shown(QStringLiteral("set2")));
    EXPECT_TRUE(shown(QStringLiteral("flow1")));
    // Hidden stays hidden when the span is read again.
    w.window->findChild<QPushButton*>(QStringLiteral("Command_day"))->click();
    w.settle();
    EXPECT_FALSE(shown(QStringLiteral("flow2")));
    box->setChecked(true);
    EXPECT_TRUE(shown(QStringLiteral("flow2")));

    // In place before the bad spans are tried, so that the message boxes they raise are answered
    // and their texts kept.
    test::MessageBoxAnswerer answerer;
    // First a span whose start is after its end, then one of 400 days, over the limit of 366. Each
    // has to bring one box.
    w.custom(kEnd, kEnd - 3600);
    w.custom(kEnd - 400 * kDay, kEnd);
    ASSERT_EQ(answerer.seen().size(), 2u);
    EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("必须早于"))) << answerer.seen()[0].text.toStdString();
    EXPECT_TRUE(answerer.seen()[1].text.contains(QStringLiteral("366"))) << answerer.seen()[1].text.toStdString();
    // The span shown and its button stay.
    EXPECT_EQ(w.window->shownTo() - w.window->shownFrom(), kDay);
    // Although Command_custom was clicked, the checked button still names the span that is shown.
    EXPECT_TRUE(w.window->findChild<QPushButton*>(QStringLiteral("Command_day"))->isChecked());
}

TEST(TrendWindow, ZoomReadsTheSpanAgainAndHomeGoesBack) {
    StoredHistory h;
    OpenWindow w(h);
    w.custom(kEnd - 7 * kDay, kEnd);
    // Zoomed in about the spike down to the minutes: every stored minute is drawn as it is.
    const std::int64_t span = 7 * kDay;
    // The second argument is the point to zoom about, as a fraction of the span: 321,180 s of
    // 604,800 s, about 0.53. The span shrinks to 604,800 / 256, about 2,362 s or 39 minutes, which
    // leaves far fewer minutes than columns.
    w.window->zoom(1.0 / 256, static_cast<double>(kSpike - (kEnd - span)) / static_cast<double>(span));
    w.settle();
    const std::int64_t from = w.window->shownFrom();
    const std::int64_t to = w.window->shownTo();
    // One second is allowed for rounding to whole seconds.
    EXPECT_LE(to - from, span / 256 + 1);
    std::vector<core::TrendPoint> minutes;
    for (const core::FlowMinute& m : h.rows)
        if (m.minuteStart >= from && m.minuteStart < to)
            minutes.push_back({m.minuteStart, *m.bins[0].meanFlow});
    const auto flow1 = drawn(*w.window, "flow", 1);
    ASSERT_EQ(flow1.size(), 1u);
    // The whole segment is compared, so a missing, extra or changed minute fails.
    EXPECT_EQ(flow1[0], minutes);
    EXPECT_TRUE(hasPoint(flow1, kSpike, 180));

    // The keys: - zooms out, the arrows pan a quarter, Home goes back to the chosen span.
    w.key(Qt::Key_Minus);
    EXPECT_EQ(w.window->shownTo() - w.window->shownFrom(), 2 * (to - from));
    const std::int64_t before = w.window->shownFrom();
    w.key(Qt::Key_Left);
    // The span is now twice as long, so a quarter of it is half of to - from.
    EXPECT_NEAR(w.window->shownFrom(), before - (to - from) / 2, 1);
    w.key(Qt::Key_Plus);
    EXPECT_NEAR(w.window->shownTo() - w.window->shownFrom(), to - from, 1);
    // The wheel zooms about the pointer.
    auto* view = w.window->findChild<QChartView*>();
    const QPointF middle = view->chart()->plotArea().center();
    // An angle of 120 is one notch of the wheel, turned away from the user, which has to zoom in.
    QWheelEvent wheel(middle, view->mapToGlobal(middle.toPoint()), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Sent to the viewport, the widget that receives mouse and wheel events in a graphics view.
    QApplication::sendEvent(view->viewport(), &wheel);
    w.settle();
    EXPECT_LT(w.window->shownTo() - w.window->shownFrom(), to - from);
    // A rubber band sets the axis: its span is read.
    view->chart()->zoomIn(
        QRectF(middle.x() - 50, view->chart()->plotArea().top(), 100, view->chart()->plotArea().height()));
    // The chart is zoomed directly here and the window has to notice the new axis by itself, so it
    // gets 300 ms before settle() asks whether it is loading.
    test::runEventLoopFor(300);
    w.settle();
    EXPECT_LT(w.window->shownTo() - w.window->shownFrom(), (to - from) / 2);
    w.key(Qt::Key_Home);
    // Home returns to the span chosen by custom(), whatever the keys, the wheel and the band did
    // in between.
    EXPECT_EQ(w.window->shownFrom(), kEnd - 7 * kDay);
    EXPECT_EQ(w.window->shownTo(), kEnd);
}

TEST(TrendWindow, ASpanEndingNowTakesEachNewMinute) {
    StoredHistory h;
    OpenWindow w(h);
    ASSERT_EQ(w.window->shownTo(), kEnd);  // 最近1小时
    // A connection of the test's own plays the station, writing a row while the window is open.
    auto db = db::Database::open(h.s.env.databasePath(), db::Database::Contents::Station, db::Database::Check::AtOpen,
                                 h.s.env.storePath());
    core::FlowMinute m;
    m.minuteStart = kEnd;
    // Only bin 3 gets a flow. 77 is above anything stored for that bin, so finding it proves the
    // new row was read.
    m.bins[2].meanFlow = 77;
    m.bins[2].setFlow = 45;
    db::writeFlowMinute(*db, m);
    // The clock passes the end of the minute before the signal says it is written.
    h.s.clock.set(kNow.addSecs(61));
    emit w.events.flowMinuteWritten(kEnd);
    w.settle();
    // The end of the span follows the clock, 61 s on, not the start of the minute that was
    // written.
    EXPECT_EQ(w.window->shownTo(), kEnd + 61);
    EXPECT_TRUE(hasPoint(drawn(*w.window, "flow", 3), kEnd, 77));
    // A span moved away from now stays where it is.
    w.window->pan(-0.5);
    w.settle();
    const std::int64_t shown = w.window->shownTo();
    // The signal is sent again, but after the pan it must not pull the span back to now.
    emit w.events.flowMinuteWritten(kEnd + 60);
    w.settle();
    EXPECT_EQ(w.window->shownTo(), shown);
}

// 从 and 到 tell the span shown, whichever way it was chosen: a span button, a zoom or pan, a live
// minute.
TEST(TrendWindow, SpanButtonsAndTheFromToBoxesAgree) {
    StoredHistory h;
    OpenWindow w(h);
    auto* from = w.window->findChild<QDateTimeEdit*>(QStringLiteral("Date_from"));
    auto* to = w.window->findChild<QDateTimeEdit*>(QStringLiteral("Date_to"));
    auto boxesShow = [&](std::int64_t a, std::int64_t b) {
        EXPECT_EQ(from->dateTime().toSecsSinceEpoch(), a) << from->text().toStdString();
        EXPECT_EQ(to->dateTime().toSecsSinceEpoch(), b) << to->text().toStdString();
    };
    const std::int64_t shiftStart = QDateTime(kNow.date(), QTime(8, 0)).toSecsSinceEpoch();
    const struct {
        const char* button;
        std::int64_t from, to;
    } cases[] = {
        {"Command_day", kEnd - kDay, kEnd},
        {"Command_shift", shiftStart, shiftStart + 8 * 3600},
        {"Command_hour", kEnd - 3600, kEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        w.window->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
        w.settle();
        ASSERT_EQ(w.window->shownFrom(), c.from);
        boxesShow(c.from, c.to);
        EXPECT_EQ(from->text(), QDateTime::fromSecsSinceEpoch(c.from).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    }
    // A zoom or a pan shows a span of its own: the boxes show it and 自定义 is the button that gives it.
    w.key(Qt::Key_Minus);
    boxesShow(w.window->shownFrom(), w.window->shownTo());
    EXPECT_TRUE(w.window->findChild<QPushButton*>(QStringLiteral("Command_custom"))->isChecked());
    w.key(Qt::Key_Left);
    boxesShow(w.window->shownFrom(), w.window->shownTo());
    // Home goes back to the hour, and a live minute moves the boxes with the span.
    w.key(Qt::Key_Home);
    EXPECT_TRUE(w.window->findChild<QPushButton*>(QStringLiteral("Command_hour"))->isChecked());
    boxesShow(kEnd - 3600, kEnd);
    h.s.clock.set(kNow.addSecs(61));
    emit w.events.flowMinuteWritten(kEnd);
    w.settle();
    boxesShow(kEnd + 61 - 3600, kEnd + 61);
    // 自定义 on a panned span keeps it, and Home comes back to it after a zoom.
    w.key(Qt::Key_Right);
    const std::int64_t panned = w.window->shownFrom();
    w.window->findChild<QPushButton*>(QStringLiteral("Command_custom"))->click();
    w.settle();
    EXPECT_EQ(w.window->shownFrom(), panned);
    w.key(Qt::Key_Plus);
    boxesShow(w.window->shownFrom(), w.window->shownTo());
    w.key(Qt::Key_Home);
    EXPECT_EQ(w.window->shownFrom(), panned);
    boxesShow(panned, panned + 3600);
}

// Every line and mark kind is named whole under the chart; a narrow window wraps the names into more
// rows rather than cutting them.
TEST(TrendWindow, LegendNamesEveryLineWholeAndWraps) {
    StoredHistory h;
    OpenWindow w(h);
    auto* legend = w.window->findChild<TrendLegend*>(QStringLiteral("TrendLegend"));
    ASSERT_NE(legend, nullptr);
    QStringList expected;
    for (const char* bin : {"一号仓", "二号仓", "三号仓", "四号仓"})
        expected << QString::fromUtf8(bin) + QStringLiteral(" 流量")
                 << QString::fromUtf8(bin) + QStringLiteral(" 设定");
    expected << QStringLiteral("断煤") << QStringLiteral("流量偏差") << QStringLiteral("配比偏差")
             << QStringLiteral("流量计无应答") << QStringLiteral("通讯中断");
    // As opened, and as narrow as the window goes (the span row sets that).
    for (const int width : {960, 0}) {
        SCOPED_TRACE(width);
        w.window->resize(width > 0 ? width : w.window->minimumSizeHint().width(), 640);
        test::runEventLoopFor(50);
        ASSERT_LT(w.window->width(), width > 0 ? width + 1 : 900);
        QStringList names;
        std::set<int> rows;
        const QRect inside = w.window->rect();
        for (LegendEntry* entry : legend->findChildren<LegendEntry*>()) {
            ASSERT_TRUE(entry->isVisible()) << entry->name().toStdString();
            names << entry->name();
            QLabel* label = entry->label();
            EXPECT_GE(label->width(), label->sizeHint().width()) << entry->name().toStdString();
            const QRect placed(entry->mapTo(w.window.get(), QPoint(0, 0)), entry->size());
            EXPECT_TRUE(inside.contains(placed)) << entry->name().toStdString();
            rows.insert(placed.top());
        }
        EXPECT_EQ(names, expected);
        if (width == 0) {
            EXPECT_GE(rows.size(), 2u);
            // The rows stay clear of the chart and of the keys' line.
            const auto* chart = w.window->findChild<QChartView*>();
            EXPECT_LE(chart->geometry().bottom(), legend->geometry().top());
            EXPECT_LE(legend->geometry().bottom(), w.window->findChild<QLabel*>(QStringLiteral("Lab_keys"))->y());
        }
    }
    // A bin's box hides its names with its lines.
    w.window->findChild<QCheckBox*>(QStringLiteral("Chk3_qu"))->setChecked(false);
    for (LegendEntry* entry : legend->findChildren<LegendEntry*>())
        EXPECT_EQ(entry->isVisible(), !entry->name().startsWith(QStringLiteral("三号仓")))
            << entry->name().toStdString();
}

// A bin's alarm sits at its time on that bin's flow line (at the end of the line when its meter fell
// silent), a port's along the top; its text shows on the pointer and when Tab reaches it.
TEST(TrendWindow, AlarmMarksSitOnTheirBinsLineAndTellTheirText) {
    StoredHistory h;
    const std::int64_t silentAt = kStaleFrom + 120;
    const std::int64_t linkAt = kStaleFrom + 3600;
    {
        auto db = db::Database::open(h.s.env.databasePath(), db::Database::Contents::Station,
                                     db::Database::Check::AtOpen, h.s.env.storePath());
        for (const auto& [at, id] : {std::pair{silentAt, core::AlarmId{core::AlarmKind::MeterSilent, 2}},
                                     std::pair{linkAt, core::AlarmId{core::AlarmKind::LinkDown, 1}}}) {
            core::AlarmTransition raise;
            raise.atMs = at * 1000;
            raise.id = id;
            raise.to = core::AlarmState::ActiveUnacked;
            db::storeAlarmTransition(*db, raise);
        }
    }
    OpenWindow w(h);
    w.custom(kEnd - 7 * kDay, kEnd);
    const auto& marks = w.window->marks();
    ASSERT_EQ(marks.size(), 3u);
    const auto flow1 = drawn(*w.window, "flow", 1);
    const auto flow2 = drawn(*w.window, "flow", 2);
    // In time order: bin 1's deviation, bin 2's silent meter, the port.
    EXPECT_EQ(marks[0].at.x(), kAlarmAt * 1000.0);
    EXPECT_DOUBLE_EQ(marks[0].at.y(), *core::valueOnLine(flow1, kAlarmAt));
    EXPECT_EQ(marks[1].at.x(), silentAt * 1000.0);
    const core::TrendPoint* stop = nullptr;
    for (const core::TrendSegment& segment : flow2)
        if (segment.back().t < silentAt)
            stop = &segment.back();
    ASSERT_NE(stop, nullptr);
    EXPECT_GT(stop->t, silentAt - 600);
    EXPECT_DOUBLE_EQ(marks[1].at.y(), stop->value) << "where bin 2's line stops";
    const double top = w.window->chart()->axes(Qt::Vertical).first()->property("max").toDouble();
    EXPECT_GT(marks[2].at.y(), top * 0.9);
    EXPECT_LT(marks[2].at.y(), top);
    for (const auto& m : marks)
        EXPECT_TRUE(m.text.contains(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(m.at.x()))
                                        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))))
            << m.text.toStdString();
    // As painted: the silent meter's mark in its colour where bin 2's line ends.
    test::runEventLoopFor(20);
    const QImage picture = w.window->findChild<QChartView*>()->grab().toImage();
    QColor silentColour;
    for (QAbstractSeries* series : w.window->chart()->series())
        if (series->objectName() == QLatin1String("alarm_meter_silent"))
            silentColour = static_cast<QScatterSeries*>(series)->color();
    EXPECT_TRUE(paintedAt(*w.window, picture, silentAt, marks[1].at.y(), silentColour));

    // The keyboard: Tab from the chart goes through the marks in time order, each telling its text
    // as the pointer would, and then on out of the chart.
    auto* view = w.window->findChild<QChartView*>();
    view->setFocus();
    test::runEventLoopFor(10);
    for (int i = 0; i < 3; ++i) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(view, &tab);
        EXPECT_EQ(w.window->focusedMark(), i);
        EXPECT_EQ(QToolTip::text(), marks[static_cast<std::size_t>(i)].text);
        EXPECT_EQ(view->accessibleDescription(), marks[static_cast<std::size_t>(i)].text);
    }
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    QApplication::sendEvent(view, &back);
    EXPECT_EQ(w.window->focusedMark(), 1);
    for (int i = 0; i < 2; ++i) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(view, &tab);
    }
    EXPECT_EQ(w.window->focusedMark(), -1);
    EXPECT_FALSE(view->hasFocus()) << "past the last mark, Tab leaves the chart";

    // Hiding bin 2 hides its mark; the others stay.
    w.window->findChild<QCheckBox*>(QStringLiteral("Chk2_qu"))->setChecked(false);
    ASSERT_EQ(w.window->marks().size(), 2u);
    EXPECT_EQ(w.window->marks()[1].kind, core::AlarmKind::LinkDown);
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as empty, so a comparison with real contents then fails.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(TrendWindow, ExportsTheShownSpanAsCsvAndPicture) {
    StoredHistory h;
    OpenWindow w(h);
    const QString csv = h.s.env.programFolder + QStringLiteral("/趋势.csv");
    ASSERT_TRUE(w.window->exportCsv(csv));
    const QByteArray bytes = fileBytes(csv);
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    // The three bytes of the UTF-8 mark are cut off before decoding, and lines end in CR LF.
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 61);  // the header and the hour's minutes
    EXPECT_EQ(lines[0], QStringLiteral("时间,一号仓流量(t/h),一号仓设定流量(t/h),一号仓累计量(t),一号仓运行,"
                                       "二号仓流量(t/h),二号仓设定流量(t/h),二号仓累计量(t),二号仓运行,"
                                       "三号仓流量(t/h),三号仓设定流量(t/h),三号仓累计量(t),三号仓运行,"
                                       "四号仓流量(t/h),四号仓设定流量(t/h),四号仓累计量(t),四号仓运行"));
    const core::FlowMinute& last = h.rows.back();
    const QStringList cells = lines.back().split(u',');
    // The time and four columns for each of four bins: 1 + 4 * 4.
    ASSERT_EQ(cells.size(), 17);
    EXPECT_EQ(cells[0], QDateTime::fromSecsSinceEpoch(last.minuteStart).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    // Bin 2 starts at cell 1 + 4 * 1 = 5, in the order flow, set flow, total, running.
    EXPECT_DOUBLE_EQ(cells[5].toDouble(), *last.bins[1].meanFlow);
    EXPECT_EQ(cells[6].toInt(), last.bins[1].setFlow);
    // The tolerance leaves room for a total rounded to one decimal.
    EXPECT_NEAR(cells[7].toDouble(), *last.bins[1].total, 0.05);
    EXPECT_EQ(cells[8], QStringLiteral("1"));

    const QString png = h.s.env.programFolder + QStringLiteral("/趋势.png");
    ASSERT_TRUE(w.window->exportPng(png));
    const QImage picture(png);
    ASSERT_FALSE(picture.isNull());
    // TREND_PICTURE=FILE.png keeps the picture, to look at by eye.
    if (const QString keep = qEnvironmentVariable("TREND_PICTURE"); !keep.isEmpty())
        picture.save(keep);
    // The picture is in device pixels, hence the view's size times the pixel ratio.
    EXPECT_EQ(picture.size(), w.window->findChild<QChartView*>()->size() * w.window->devicePixelRatio());

    // Through the buttons: the file is chosen in a file dialog that starts in the program folder.
    QString startedIn;
    const QString chosen = h.s.env.programFolder + QStringLiteral("/选的.csv");
    // click() below does not return while the dialog is open, so a timer started beforehand has to
    // fill it in from within the dialog's own event loop.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* name = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        // Tries again every 10 ms until the dialog is up with its name field. Once startedIn is
        // set the answer has been given, and later ticks do nothing.
        if (!name || !dialog->isVisible() || !startedIn.isEmpty())
            return;
        startedIn = dialog->directory().absolutePath();
        name->setText(QFileInfo(chosen).fileName());
        // Called by name because accept() is protected in QFileDialog.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    answer.start(10);
    w.window->findChild<QPushButton*>(QStringLiteral("Command_csv"))->click();
    answer.stop();
    EXPECT_EQ(startedIn, QDir(h.s.env.programFolder).absolutePath());
    // The span has not changed since the first export, so the bytes have to be the same.
    EXPECT_EQ(fileBytes(chosen), bytes);

    // Into a folder that is not there: told, and no file (nor a half one) left.
    test::MessageBoxAnswerer answerer;
    const QString nowhere = h.s.env.programFolder + QStringLiteral("/没有/趋势.csv");
    EXPECT_FALSE(w.window->exportCsv(nowhere));
    EXPECT_FALSE(w.window->exportPng(nowhere + QStringLiteral(".png")));
    // One box for each of the two failed exports.
    ASSERT_EQ(answerer.seen().size(), 2u);
    EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("无法写入文件")))
        << answerer.seen()[0].text.toStdString();
    EXPECT_FALSE(QFile::exists(nowhere));
    // A failed export must not create the missing folder either.
    EXPECT_EQ(QDir(h.s.env.programFolder + QStringLiteral("/没有")).exists(), false);
}

TEST(TrendWindow, TheConsolesButtonOpensOneWindowThatEscCloses) {
    StoredHistory h;
    auto console = h.s.startedConsole();
    console->resize(1024, 768);
    console->show();
    test::runEventLoopFor(50);
    auto* button = console->findChild<QPushButton*>(QStringLiteral("Command_qushi"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("趋势"));
    ASSERT_TRUE(button->isVisible());
    // In room the form leaves free: it covers no control of the console.
    const QRect placed(button->mapTo(console.get(), QPoint(0, 0)), button->size());
    for (QWidget* w : console->findChildren<QWidget*>()) {
        // Leaves only visible controls without child widgets. The containers around the button
        // would always intersect it, and separate windows have no place in the form.
        if (!w->isVisible() || w == button || w->isAncestorOf(button) || button->isAncestorOf(w) ||
            !w->findChildren<QWidget*>().isEmpty() || w->isWindow())
            continue;
        EXPECT_FALSE(placed.intersects(QRect(w->mapTo(console.get(), QPoint(0, 0)), w->size())))
            << "covers " << w->objectName().toStdString();
    }
    button->click();
    // The second click must find the window that is already open: the count below has to stay at
    // one.
    button->click();
    test::runEventLoopFor(50);
    const QList<TrendWindow*> windows = console->findChildren<TrendWindow*>();
    ASSERT_EQ(windows.size(), 1);
    TrendWindow* window = windows[0];
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("流量趋势"));
    EXPECT_TRUE(test::processEventsUntil([&] { return !window->loading(); }, 5000));
    // The controls a screen reader would come to need a name to be read out.
    for (const char* name : {"Command_hour", "Command_shift", "Command_day", "Command_custom", "Date_from", "Date_to",
                             "Chk1_qu", "Command_csv", "TrendChart"})
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(window->findChild<QWidget*>(QString::fromLatin1(name)))
                         ->text(QAccessible::Name)
                         .isEmpty())
            << name;
    // The console's history writes the minute it collected: the window, showing the last hour, takes it.
    emit console->events().meterRead({2, QStringLiteral("66.0"), QStringLiteral("9000.0")});
    h.s.clock.set(kNow.addSecs(61));
    // Two steps have to happen within the 5 s: the console's history writes the minute 15:30, and
    // the window then reads it.
    EXPECT_TRUE(test::processEventsUntil([&] { return hasPoint(window->drawnLine(2, false), kEnd, 66); }, 5000));
    EXPECT_EQ(window->shownTo(), kEnd + 61);
    // 本班 at 15:31 is the second shift, 08:00 to 16:00.
    window->findChild<QPushButton*>(QStringLiteral("Command_shift"))->click();
    EXPECT_EQ(window->shownFrom(), QDateTime(kNow.date(), QTime(8, 0)).toSecsSinceEpoch());
    // The shift's end is still 29 minutes ahead and is shown all the same, not cut off at the
    // present.
    EXPECT_EQ(window->shownTo(), QDateTime(kNow.date(), QTime(16, 0)).toSecsSinceEpoch());
    // A QPointer turns null when its object is deleted, so this tells a closed and deleted window
    // from one that is merely hidden.
    QPointer<TrendWindow> alive(window);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The key goes to the chart, not to the window, so closing has to work with the focus there.
    QApplication::sendEvent(window->findChild<QChartView*>(), &escape);
    test::processEventsUntil([&] { return !alive; }, 2000);
    EXPECT_TRUE(alive.isNull());
}

}  // namespace
}  // namespace blend::trend
