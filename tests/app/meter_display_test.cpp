#include "core/line_watch.h"
#include "core/meter_reply.h"
#include "link/meter_poll.h"
#include "link/port_link.h"
#include "support/console_access.h"
#include "support/event_log.h"
#include "support/line_flood.h"
#include "support/station_fixture.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEvent>
#include <QTimer>
#include <algorithm>

using namespace blend;
using test::fireTimer;

namespace {

bool dimmed(QLabel* label) {
    return label->property("stale").toBool();
}

// A reply as a meter writes it; the fields given most significant first, as they read.
QByteArray meterReply(char letter, const char* flow6, const char* total11) {
    return QByteArray(1, letter) + core::zh(QString::fromLatin1(flow6) + QString::fromLatin1(total11)).toLatin1() + 'z';
}

// Writes the bytes (garbage, not a good reply: the mark would be dropped behind it), then a good reply
// of bin 2 whose flow is a new mark, and waits until the mark is shown: by then the console has
// handled everything written before it.
void sendAndSettle(test::StationFixture& s, app::FormZhu& window, const QByteArray& bytes) {
    if (::testing::Test::HasFatalFailure())
        return;  // one miss is enough; the rest of the loop would only wait out its time
    static int mark = 0;
    mark = mark % 99999 + 1;
    const QByteArray flow = QByteArray::number(mark).rightJustified(6, '0');
    s.com1.writeMaster(bytes + meterReply('c', flow.constData(), "00000000000"));
    const QString shown = core::tenthsText(mark);
    ASSERT_TRUE(test::processEventsUntil([&] { return test::consoleUi(window).Lab2_shun->text() == shown; }, 3000))
        << bytes.toStdString();
}

// The poll runs only when the test says, one tick at a time.
void stopPolling(app::FormZhu& window) {
    window.findChild<QTimer*>(QStringLiteral("Timer2"))->stop();
}

std::vector<QMessageBox*> shownNotices(app::FormZhu& window) {
    std::vector<QMessageBox*> shown;
    for (QMessageBox* box : window.findChildren<QMessageBox*>(QStringLiteral("meterLineNotice")))
        if (box->isVisible())
            shown.push_back(box);
    return shown;
}

}  // namespace

TEST(MeterDisplay, RepliesReachTheirLabelsAcrossReads) {
    test::StationFixture s;
    auto window = s.startedConsole();
    auto& ui = test::consoleUi(*window);
    test::EventLog announced(window->events());

    // Split over two reads, with stray characters in front: shown once the "z" arrives. (The first
    // part is as long as a reply: the port wakes its reader only once a reply could be complete.)
    s.com1.writeMaster("x!q#####a1098765000");
    ASSERT_TRUE(test::processEventsUntil([&] { return window->receiveBuffer().size() >= 11; }, 3000));
    EXPECT_EQ(ui.Lab1_lei->text(), QStringLiteral("0"));
    s.com1.writeMaster("0432100z");
    ASSERT_TRUE(test::processEventsUntil([&] { return ui.Lab1_lei->text() != QStringLiteral("0"); }, 3000));
    EXPECT_EQ(ui.Lab1_shun->text(), QStringLiteral("123.4"));
    EXPECT_EQ(ui.Lab1_lei->text(), QStringLiteral("5678.9"));
    EXPECT_TRUE(window->receiveBuffer().isEmpty());

    // Bin 4, with a blank among the digits as some meters send.
    s.com1.writeMaster("g00000000001 21000z");
    ASSERT_TRUE(test::processEventsUntil([&] { return ui.Lab4_lei->text() != QStringLiteral("0"); }, 3000));
    EXPECT_EQ(ui.Lab4_lei->text(), QStringLiteral("10000000.0"));
    EXPECT_EQ(ui.Lab4_shun->text(), QStringLiteral("1.2"));
    EXPECT_EQ(ui.Lab2_lei->text(), QStringLiteral("0"));
    EXPECT_EQ(announced.of("meterRead"), (QStringList{"meterRead 1 123.4 5678.9", "meterRead 4 1.2 10000000.0"}));
}

// A reply with anything but digits and blanks in a field shows nothing: the meter keeps its last good
// values (the shift booking reads them), and a meter that only sends such replies goes stale like
// one that does not answer.
TEST(MeterDisplay, BadRepliesKeepTheLastGoodValuesAndAgeTheMeter) {
    test::StationFixture s;
    auto window = s.startedConsole();
    auto& ui = test::consoleUi(*window);
    stopPolling(*window);
    s.com1.writeMaster("a10987650000432100z");
    ASSERT_TRUE(test::processEventsUntil([&] { return ui.Lab1_lei->text() == QStringLiteral("5678.9"); }, 3000));
    test::EventLog announced(window->events());

    // Other digits than the good reply's, so that any part of a bad one shown would be seen.
    const struct {
        const char* what;
        QByteArray reply;
    } cases[] = {
        {"parity error in the top digit of the total", meterReply('a', "009876", "?0009999999")},
        {"parity error in the low digit of the flow", meterReply('a', "00987?", "00009999999")},
        {"a letter in the total", meterReply('a', "009876", "0000999x999")},
        {"a point in the flow", meterReply('a', "0098.6", "00009999999")},
        {"a sign in front of the flow", meterReply('a', "-09876", "00009999999")},
        {"a byte above 127", meterReply('a', "009876", "0000\377999999")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sendAndSettle(s, *window, c.reply);
        EXPECT_EQ(ui.Lab1_shun->text(), QStringLiteral("123.4"));
        EXPECT_EQ(ui.Lab1_lei->text(), QStringLiteral("5678.9"));
        EXPECT_TRUE(window->receiveBuffer().isEmpty());
    }

    // Meter 1 answers every poll, but only badly: after as many polls as a silent meter, it is stale.
    for (int i = 0; i < 4 * link::MeterPoll::kStalePolls + 1; ++i) {
        const bool asksMeter1 = window->state().meterPollIndex == 0;
        fireTimer(*window, "Timer2");
        if (asksMeter1)
            sendAndSettle(s, *window, cases[i / 4 % std::size(cases)].reply);
    }
    EXPECT_TRUE(window->meterIsStale(1));
    EXPECT_TRUE(dimmed(ui.Lab1_lei));
    EXPECT_TRUE(dimmed(ui.Lab1_shun));
    EXPECT_EQ(ui.Lab1_lei->text(), QStringLiteral("5678.9"));
    EXPECT_FALSE(window->meterIsStale(2));

    s.com1.writeMaster("a10987650000433100z");
    ASSERT_TRUE(test::processEventsUntil([&] { return !window->meterIsStale(1); }, 3000));
    EXPECT_EQ(ui.Lab1_lei->text(), QStringLiteral("5678.9"));
    EXPECT_EQ(ui.Lab1_shun->text(), QStringLiteral("133.4"));
    // The refused replies announce nothing; the meter's ageing and its return once each (bin 2's
    // replies only mark where each read ended).
    QStringList meter1 = announced.lines();
    meter1.removeIf([](const QString& line) { return line.startsWith(QStringLiteral("meterRead 2 ")); });
    EXPECT_EQ(meter1,
              (QStringList{"meterStaleChanged 1 stale", "meterRead 1 133.4 5678.9", "meterStaleChanged 1 fresh"}));
}

// A line that keeps bringing garbage is told once, in a notice that stops nothing; told again only
// when it goes bad after a clean spell.
TEST(MeterDisplay, AGarbageLineIsToldOnceAndAgainOnlyAfterACleanSpell) {
    test::StationFixture s;
    auto window = s.startedConsole();
    stopPolling(*window);
    // Garbage within one poll interval, then the tick that ends it.
    auto interval = [&](bool garbage) {
        if (garbage)
            sendAndSettle(s, *window, "x?" + meterReply('a', "001234", "?0005678901"));
        fireTimer(*window, "Timer2");
    };

    for (int i = 0; i < core::LineWatch::kNoisyIntervals - 1; ++i)
        interval(true);
    EXPECT_TRUE(shownNotices(*window).empty());
    interval(true);
    auto shown = shownNotices(*window);
    ASSERT_EQ(shown.size(), 1u);
    const QString text = shown[0]->text();
    EXPECT_TRUE(text.contains(QStringLiteral("串口1（皮带秤流量计）"))) << text.toStdString();
    EXPECT_TRUE(text.contains(s.folder.path() + QStringLiteral("/COM1 → ") + s.com1.slavePath())) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("应答有误的秤：一号秤。"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("接口转换器"))) << text.toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // The operator has read it; the garbage goes on, and is not told again.
    shown[0]->button(QMessageBox::Ok)->click();
    for (int i = 0; i < 2 * core::LineWatch::kWindowIntervals; ++i)
        interval(true);
    EXPECT_TRUE(shownNotices(*window).empty());

    // Clean for not quite long enough, then garbage: still the same spell.
    for (int i = 0; i < core::LineWatch::kCleanIntervals - 1; ++i)
        interval(false);
    for (int i = 0; i < core::LineWatch::kNoisyIntervals; ++i)
        interval(true);
    EXPECT_TRUE(shownNotices(*window).empty());

    // Clean long enough, then garbage again: told again.
    for (int i = 0; i < core::LineWatch::kCleanIntervals; ++i)
        interval(false);
    for (int i = 0; i < core::LineWatch::kNoisyIntervals; ++i)
        interval(true);
    EXPECT_EQ(shownNotices(*window).size(), 1u);
}

// A meter line that floods with garbage: the console goes on polling every meter in turn and
// ticking its clock, and tells the garbage without waiting for anyone.
TEST(MeterDisplay, AFloodOnTheMeterLineStarvesNothing) {
    test::StationFixture s;
    auto window = s.startedConsole();
    s.clock.set(QDateTime(QDate(2005, 3, 1), QTime(14, 30, 15)));
    test::LineFlood flood(s.com1, "a1098765000043210?z0123456789");

    QByteArray polled;
    const bool served = test::processEventsUntil(
        [&] {
            polled += s.com1.readMaster(1);
            return polled.size() >= 8 && !shownNotices(*window).empty();
        },
        20000);
    const bool floodWentOn = !flood.finished();
    flood.requestStop();
    test::processEventsUntil([&] { return flood.finished(); }, 5000);

    EXPECT_TRUE(served) << polled.toStdString();
    EXPECT_TRUE(floodWentOn);
    ASSERT_GE(polled.size(), 8);
    // Every meter in turn, from wherever the poll stood when the test began to listen.
    const QByteArray letters = "aceg";
    QByteArray inTurn;
    for (qsizetype i = 0, first = letters.indexOf(polled.at(0)); i < polled.size(); ++i)
        inTurn += letters.at((first + i) % 4);
    EXPECT_EQ(polled, inTurn);
    EXPECT_EQ(test::consoleUi(*window).Label3->text(), QStringLiteral("14-30-15"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_LE(window->receiveBuffer().size(), core::kMeterReplyLength - 1);
    EXPECT_TRUE(window->meterPort().isConnected());
}

TEST(MeterDisplay, AMeterThatStopsAnsweringIsShownDimmedUntilItAnswers) {
    test::StationFixture s;
    auto window = s.startedConsole();
    auto& ui = test::consoleUi(*window);

    // Three full poll cycles unanswered: every meter's values are old.
    for (int i = 0; i < 4 * link::MeterPoll::kStalePolls; ++i)
        fireTimer(*window, "Timer2");
    EXPECT_FALSE(dimmed(ui.Lab1_lei));
    fireTimer(*window, "Timer2");  // the fourth "a" without an answer
    EXPECT_TRUE(window->meterIsStale(1));
    EXPECT_TRUE(dimmed(ui.Lab1_lei));
    EXPECT_TRUE(dimmed(ui.Lab1_shun));
    EXPECT_FALSE(dimmed(ui.Lab2_lei));

    s.com1.writeMaster("a10987650000432100z");
    ASSERT_TRUE(test::processEventsUntil([&] { return !window->meterIsStale(1); }, 3000));
    EXPECT_FALSE(dimmed(ui.Lab1_lei));
    EXPECT_EQ(ui.Lab1_lei->text(), QStringLiteral("5678.9"));
}

TEST(MeterDisplay, PollingResumesOnAReconnectedAdapter) {
    test::StationFixture s;
    auto window = s.startedConsole();
    window->meterPort().setRetryInterval(50);

    // The adapter is pulled: its device node goes away.
    s.com1.closeMaster();
    test::linkComPort(s.folder.path(), 1, s.folder.path() + QStringLiteral("/gone"));
    ASSERT_TRUE(test::processEventsUntil([&] { return !window->meterPort().isConnected(); }, 3000));
    fireTimer(*window, "Timer2");  // polls into the void do no harm

    // Plugged in again under another device name.
    test::PtyPair replacement;
    test::linkComPort(s.folder.path(), 1, replacement.slavePath());
    ASSERT_TRUE(test::processEventsUntil([&] { return window->meterPort().isConnected(); }, 3000));
    fireTimer(*window, "Timer2");
    EXPECT_EQ(replacement.readMaster(2000, 1), QByteArray("c"));
    replacement.writeMaster("c10987650000432100z");
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return test::consoleUi(*window).Lab2_lei->text() == QStringLiteral("5678.9"); }, 3000));
}

// A reply repaints the labels whose text it changed and nothing else: not the other labels, and the
// console and the frames around them only where a changed label was or now is.
TEST(MeterDisplay, AReplyRepaintsOnlyTheLabelsWhoseTextChanged) {
    test::StationFixture s;
    auto window = s.startedConsole();
    auto& ui = test::consoleUi(*window);
    stopPolling(*window);
    window->findChild<QTimer*>(QStringLiteral("Timer1"))->stop();  // the clock's own repaints
    // 实际总流量 and 实际配比 follow the readings once a second, not a reply.
    window->findChild<QTimer*>(QStringLiteral("actualFlowTick"))->stop();
    window->setGeometry(0, 0, 1024, 768);
    window->show();
    s.com1.writeMaster("a10987650000432100z");
    ASSERT_TRUE(test::processEventsUntil([&] { return ui.Lab1_lei->text() == QStringLiteral("5678.9"); }, 3000));
    test::processEventsUntil([] { return false; }, 300);  // the first paint and all it left

    struct Paints : QObject {
        QWidget* top = nullptr;
        std::vector<std::pair<QWidget*, QRegion>> seen;  // regions in the window's coordinates
        bool eventFilter(QObject* object, QEvent* event) override {
            auto* widget = qobject_cast<QWidget*>(object);
            if (event->type() == QEvent::Paint && widget && widget->window() == top)
                seen.emplace_back(
                    widget, static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(top, QPoint(0, 0))));
            return false;
        }
    } paints;
    paints.top = window.get();
    qApp->installEventFilter(&paints);
    std::vector<QLabel*> labels = {ui.Lab1_shun, ui.Lab1_lei, ui.Lab2_shun, ui.Lab2_lei,
                                   ui.Lab3_shun, ui.Lab3_lei, ui.Lab4_shun, ui.Lab4_lei};
    const auto rectOf = [&](QLabel* label) { return QRect(label->mapTo(window.get(), QPoint(0, 0)), label->size()); };

    const struct {
        const char* what;
        QByteArray reply;
        int changes;  // meter labels whose text the reply changes
    } cases[] = {
        {"the total only, shorter than before", meterReply('a', "001234", "00000056790"), 1},
        {"the flow only", meterReply('a', "001235", "00000056790"), 1},
        {"nothing new", meterReply('a', "001235", "00000056790"), 0},
        {"both, of another bin, wider than before", meterReply('c', "000010", "00000000010"), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<QString, QRect>> before;
        for (QLabel* label : labels)
            before.emplace_back(label->text(), rectOf(label));
        paints.seen.clear();
        s.com1.writeMaster(c.reply);
        test::processEventsUntil([] { return false; }, 200);

        QRegion allowed;
        std::vector<QLabel*> changed;
        int meterChanges = 0;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (labels[i]->text() == before[i].first)
                continue;
            ++meterChanges;
            changed.push_back(labels[i]);
            allowed += before[i].second;
            allowed += rectOf(labels[i]);
        }
        EXPECT_EQ(meterChanges, c.changes);
        for (QLabel* label : changed)
            EXPECT_TRUE(
                std::any_of(paints.seen.begin(), paints.seen.end(), [&](const auto& p) { return p.first == label; }))
                << label->objectName().toStdString() << " not repainted";
        for (const auto& [widget, region] : paints.seen) {
            const QRect outside = (region - allowed).boundingRect();
            EXPECT_TRUE(outside.isEmpty())
                << widget->objectName().toStdString() << " (" << widget->metaObject()->className() << ") repainted at "
                << outside.x() << "," << outside.y() << " " << outside.width() << "x" << outside.height();
        }
    }
    qApp->removeEventFilter(&paints);
}
