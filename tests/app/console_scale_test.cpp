// The console on screens larger than the 1024 x 768 it is laid out for: it grows as a whole, each part
// keeping its share, its text growing with it, rather than the grids taking the extra room.
#include "support/station_fixture.h"

#include <gtest/gtest.h>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <cmath>
#include <map>

using namespace blend;

namespace {

struct Measured {
    std::map<QString, QRect> parts;      // the frames, boxes and grids, in the window's coordinates
    std::map<QString, double> textSize;  // every named label's and box's font, in pixels
    int gridRow = 0;
};

Measured measure(app::FormZhu& window) {
    Measured m;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisible() || w->isWindow() || w->objectName().isEmpty() ||
            w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const QRect rect(w->mapTo(&window, QPoint(0, 0)), w->size());
        if (qobject_cast<QGroupBox*>(w) || qobject_cast<QTableView*>(w) ||
            QString::fromLatin1(w->metaObject()->className()) == QLatin1String("QFrame"))
            m.parts[w->objectName()] = rect;
        if (qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w))
            m.textSize[w->objectName()] = QFontInfo(w->font()).pixelSize();
    }
    m.gridRow = window.findChild<QTableView*>(QStringLiteral("DBGrid1"))->verticalHeader()->defaultSectionSize();
    return m;
}

struct ShownConsole : test::StationFixture {
    std::unique_ptr<app::FormZhu> window;
    ShownConsole(QSize screen, double scale) {
        clock.set(QDateTime(QDate(2026, 12, 22), QTime(15, 55, 30)));
        window = startedConsole();
        window->setDisplayScale(scale);
        window->resize(screen);
        window->show();
        test::runEventLoopFor(80);
    }
};

}  // namespace

TEST(ConsoleScale, GrowsAsAWholeKeepingEachPartsShare) {
    const Measured designed = [] {
        ShownConsole c(QSize(1024, 768), 1.0);
        return measure(*c.window);
    }();
    ASSERT_GT(designed.parts.size(), 15u);
    ASSERT_GT(designed.textSize.size(), 40u);

    // 5:4, 4:3 and 16:9 screens.
    for (const QSize screen : {QSize(1280, 1024), QSize(1600, 1200), QSize(1920, 1080)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()).toStdString());
        const double scale = std::min(screen.width() / 1024.0, screen.height() / 768.0);
        ShownConsole c(screen, scale);
        ASSERT_EQ(c.window->size(), screen);
        const Measured now = measure(*c.window);
        // The console's area: 4:3, in the middle of the screen.
        const QRect area(
            QPoint(qRound((screen.width() - 1024 * scale) / 2), qRound((screen.height() - 768 * scale) / 2)),
            QSize(qRound(1024 * scale), qRound(768 * scale)));
        // A part lies where the designed one lies, times the scale, give or take what rounding the
        // fonts to whole points moves (the grids taking the room would move them by a hundred pixels).
        const double slack = 12 * scale;
        for (const auto& [name, was] : designed.parts) {
            ASSERT_TRUE(now.parts.count(name)) << name.toStdString();
            const QRect is = now.parts.at(name);
            EXPECT_TRUE(area.adjusted(-1, -1, 1, 1).contains(is)) << name.toStdString();
            const QRectF expected(area.left() + was.x() * scale, area.top() + was.y() * scale, was.width() * scale,
                                  was.height() * scale);
            EXPECT_NEAR(is.left(), expected.left(), slack) << name.toStdString();
            EXPECT_NEAR(is.top(), expected.top(), slack) << name.toStdString();
            EXPECT_NEAR(is.width(), expected.width(), slack) << name.toStdString();
            EXPECT_NEAR(is.height(), expected.height(), slack) << name.toStdString();
        }
        // The text and the values grow with it; the grids' rows with their text.
        for (const auto& [name, was] : designed.textSize)
            EXPECT_NEAR(now.textSize.at(name), was * scale, std::max(1.5, 0.08 * was * scale)) << name.toStdString();
        EXPECT_NEAR(now.gridRow, designed.gridRow * scale, 2 * scale);
        // No text is cut at the larger size.
        for (QLabel* label : c.window->findChildren<QLabel*>()) {
            if (label->isVisible() && !label->wordWrap() && !label->text().isEmpty() &&
                label->window() == c.window.get()) {
                EXPECT_GE(label->width(), label->sizeHint().width()) << label->objectName().toStdString();
            }
        }
    }
}
