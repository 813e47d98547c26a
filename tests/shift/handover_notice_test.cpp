// The handover window as the operator sees it: the button stands out with a hint beside it until the
// booking, and the booking's confirmation stays until it is acknowledged.
#include "db/schema.h"
#include "support/access_steps.h"
#include "support/message_box_answerer.h"
#include "support/shift_station.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <algorithm>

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
         QStringLiteral("交班成功：二班 2026-12-22，交班时间 15:55:40，登录账号：未登录。\n"
                        "本班记入：一号秤 678.8 吨，二号秤 8.0 吨，三号秤 0.0 吨，四号秤 49.5 吨。")},
        {QTime(23, 58, 50),
         QStringLiteral("交班成功：三班 2026-12-22，交班时间 23:58:50，登录账号：未登录。\n"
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

// The account logged in is named in the confirmation; one of another shift is asked first, and a
// 否 books nothing and leaves the button for the right operator.
TEST(HandoverNotice, AnotherShiftsAccountIsAskedFirst) {
    const struct {
        const char* account;  // nullptr: nobody logged in
        bool asked;
        QMessageBox::StandardButton answer;
        bool booked;
    } cases[] = {
        {nullptr, false, QMessageBox::Ok, true},  {"二班", false, QMessageBox::Ok, true},
        {"管理员", false, QMessageBox::Ok, true}, {"一班", true, QMessageBox::No, false},
        {"三班", true, QMessageBox::Yes, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account ? c.account : "nobody");
        test::ShiftStation s;
        s.clock.set(QDateTime(kDay, QTime(15, 56)));
        s.start();
        test::MessageBoxAnswerer answerer;
        const QString account = c.account ? QString::fromUtf8(c.account) : QString();
        if (c.account) {
            const int index = static_cast<int>(std::find(db::kAccountNames.begin(), db::kAccountNames.end(), account) -
                                               db::kAccountNames.begin());
            test::pressLogin(*s.window, account, test::StationFolder::passwords()[index]);
            ASSERT_TRUE(s.control<QWidget>("Frame16")->isEnabled())  // unlocked by the login
                << (answerer.seen().empty() ? std::string() : answerer.seen().front().text.toStdString());
            answerer.clear();
        }
        s.setTotals({"10.0", "20.0", "30.0", "40.0"});
        s.tickAt(kDay, QTime(15, 56));
        answerer.queue(c.answer);
        s.press();
        test::runEventLoopFor(100);

        if (c.asked) {
            ASSERT_EQ(answerer.seen().size(), 1u);
            EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("当前登录的是%1，确定为二班交班？").arg(account));
            EXPECT_EQ(answerer.seen()[0].buttons, (QList{QMessageBox::Yes, QMessageBox::No}));
        } else {
            EXPECT_TRUE(answerer.seen().empty()) << answerer.seen().front().text.toStdString();
        }
        EXPECT_EQ(s.rows("banchan2").size(), c.booked ? 1 : 0);
        QMessageBox* box = confirmation(*s.window);
        if (!c.booked) {
            EXPECT_TRUE(box == nullptr || !box->isVisible());
            EXPECT_TRUE(!s.handoverButton()->isHidden() && s.handoverButton()->isEnabled());
            continue;
        }
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(
            box->text().startsWith(QStringLiteral("交班成功：二班 2026-12-22，交班时间 15:56:00，登录账号：%1。")
                                       .arg(c.account ? account : QStringLiteral("未登录"))))
            << box->text().toStdString();
    }
}

// The question holds the press while the clock goes on: a 是 given after the window closed books
// nothing and says why.
TEST(HandoverNotice, AYesAfterTheWindowClosedBooksNothing) {
    test::ShiftStation s;
    s.clock.set(QDateTime(kDay, QTime(15, 59, 55)));
    s.start();
    {
        test::MessageBoxAnswerer answerer;
        test::pressLogin(*s.window, QStringLiteral("一班"), test::StationFolder::passwords()[0]);
    }
    s.setTotals({"10.0", "20.0", "30.0", "40.0"});
    s.tickAt(kDay, QTime(15, 59, 55));

    // The operator thinks it over past 16:00, the tick closes the window, then 是.
    QStringList seen;
    QTimer operatorHand;
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen << box->text();
        if (seen.size() == 1) {
            s.tickAt(kDay, QTime(16, 0, 5));
            box->button(QMessageBox::Yes)->click();
        } else {
            box->button(QMessageBox::Ok)->click();
        }
    });
    operatorHand.start(10);
    s.press();
    operatorHand.stop();

    EXPECT_EQ(seen, (QStringList{QStringLiteral("当前登录的是一班，确定为二班交班？"),
                                 QStringLiteral("交班时间已过，本次没有交班。")}));
    EXPECT_EQ(s.rows("banchan2"), QStringList{});
    EXPECT_EQ(s.rows("cunchu"), QStringList{"int:0|int:0|int:0|int:0"});
    EXPECT_FALSE(s.handoverButton()->isHidden());
    auto* box = confirmation(*s.window);
    EXPECT_TRUE(box == nullptr || !box->isVisible());
}
