// The handover window as the operator sees it: the button stands out with a hint beside it until the
// booking, and the booking's confirmation stays until it is acknowledged.
#include "support/message_box_answerer.h"
#include "support/shift_station.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>

using namespace blend;

namespace {

const QDate kDay(2026, 12, 22);

QMessageBox* confirmation(app::FormZhu& window) {
    return window.findChild<QMessageBox*>(QStringLiteral("shiftBookedNotice"));
}

}  // namespace

TEST(HandoverNotice, ButtonStandsOutUntilBookedAndTheConfirmationStaysUntilPressed) {
    const struct {
        QTime inWindow;
        QString text;
    } cases[] = {
        {QTime(15, 55, 40),
         QStringLiteral("交班成功：二班 2026-12-22，交班时间 15:55:40。\n"
                        "本班记入：一号秤 678.8 吨，二号秤 8.0 吨，三号秤 0.0 吨，四号秤 49.5 吨。")},
        {QTime(23, 58, 50),
         QStringLiteral("交班成功：三班 2026-12-22，交班时间 23:58:50。\n"
                        "本班记入：一号秤 678.8 吨，二号秤 8.0 吨，三号秤 0.0 吨，四号秤 49.5 吨。\n"
                        "当日记入：一号秤 1678.9 吨，二号秤 9.5 吨，三号秤 0.0 吨，四号秤 100.0 吨。")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inWindow.toString().toStdString());
        test::ShiftStation s;
        s.sql(QStringLiteral("update cunchu set yihao='5000.1', erhao='12', sanhao=0, sihao='50.5'"));
        s.sql(QStringLiteral("update cunchu2 set yihaoL='4000.0', erhaoL='10.5', sanhaoL=0, sihaoL=0"));
        s.clock.set(QDateTime(kDay, c.inWindow));
        s.start();
        s.window->show();
        auto* hint = s.control<QLabel>("Lab_ti");
        ASSERT_NE(hint, nullptr);
        EXPECT_FALSE(hint->isVisible());
        EXPECT_FALSE(s.handoverButton()->property("due").toBool());

        s.setTotals({"5678.9", "20.0", "0.0", "100.0"});
        s.tickAt(kDay, c.inWindow);
        EXPECT_TRUE(hint->isVisible());
        EXPECT_EQ(hint->text(), QStringLiteral("请交班"));
        EXPECT_TRUE(s.handoverButton()->property("due").toBool());

        {
            // Not a modal box: nothing waits on it, and the answerer of modal boxes sees none.
            test::MessageBoxAnswerer answerer;
            s.press();
            test::runEventLoopFor(300);
            EXPECT_TRUE(answerer.seen().empty());
        }
        EXPECT_FALSE(hint->isVisible());
        EXPECT_FALSE(s.handoverButton()->property("due").toBool());

        QPointer<QMessageBox> box = confirmation(*s.window);
        ASSERT_FALSE(box.isNull());
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->windowTitle(), QStringLiteral("交班成功"));
        EXPECT_EQ(box->text(), c.text);
        // Ticks of the clock and of the handover timer leave it up; only its button takes it away.
        // The window is still open, but the shift is booked: no hint, no highlight.
        test::fireTimer(*s.window, "Timer1");
        s.tickAt(kDay, c.inWindow.addSecs(10));
        test::runEventLoopFor(100);
        ASSERT_FALSE(box.isNull());
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(hint->isVisible());
        EXPECT_FALSE(s.handoverButton()->property("due").toBool());
        box->button(QMessageBox::Ok)->click();
        test::runEventLoopFor(50);
        EXPECT_TRUE(box.isNull() || !box->isVisible());
    }
}

// The window passing unbooked takes the highlight and the hint away with the button.
TEST(HandoverNotice, HighlightEndsWithTheWindow) {
    test::ShiftStation s;
    s.clock.set(QDateTime(kDay, QTime(7, 56)));
    s.start();
    s.window->show();
    s.tickAt(kDay, QTime(7, 56));
    auto* hint = s.control<QLabel>("Lab_ti");
    ASSERT_TRUE(hint->isVisible());
    s.tickAt(kDay, QTime(8, 10));
    EXPECT_FALSE(hint->isVisible());
    EXPECT_FALSE(s.handoverButton()->property("due").toBool());
    EXPECT_FALSE(s.handoverButton()->isEnabled());
}
