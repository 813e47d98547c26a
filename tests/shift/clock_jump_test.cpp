// The wall clock jumping under a running console: the action log says from what to what, and a jump
// that meets a handover window is told in a box that leaves the console running, the handover button
// following the new time at once.
#include "actionlog/action_words.h"
#include "actionlog/log_reading.h"
#include "status/clock_watch.h"
#include "support/shift_station.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>

using namespace blend;

namespace {

// Looks through the application's top-level windows, so it needs no pointer to the console. The
// visibility test matters because a closed box may still exist as an object, and it must not count
// as a notice on screen.
QMessageBox* jumpNotice() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("clockJumpNotice") && top->isVisible())
            return qobject_cast<QMessageBox*>(top);
    return nullptr;
}

}  // namespace

TEST(ClockJump, IsLoggedAndToldWhereItMeetsAHandoverWindow) {
    const QDate day(2026, 12, 21);
    const struct {
        const char* what;
        QTime before, after;
        bool buttonEnabled;  // after the jump, before Timer4's next tick
        QStringList told;    // in the box; none when empty
    } cases[] = {
        {"over shift 1's window",
         QTime(7, 50),
         QTime(8, 10),
         false,
         {"2026-12-21 07:50:00", "2026-12-21 08:10:00", "向前 20 分钟",
          "一班的交班时间（2026-12-21 07:55-08:00）被跳过", "一班没有交班", "手工填写"}},
        {"into it", QTime(7, 50), QTime(7, 56), true, {"现在已是一班的交班时间", "请现在交班"}},
        {"out of it unbooked", QTime(7, 56), QTime(8, 3), false, {"提前结束", "一班没有交班"}},
        {"back over shift 2's window", QTime(16, 10), QTime(15, 40), false, {"向后 30 分钟", "不要重复交班"}},
        {"between windows", QTime(9, 0), QTime(10, 0), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ShiftStation s;
        // Each case builds its own station and starts it at 06:00, well before the times under
        // test, so no log entry or booking carries over between cases.
        s.clock.set(QDateTime(day, QTime(6, 0)));
        s.start();
        s.tickAt(day, c.before);  // time passing: no jump
        auto* watch = s.window->findChild<status::ClockWatch*>(QStringLiteral("clockWatch"));
        ASSERT_NE(watch, nullptr);
        // A check after ordinary passing time must stay silent; otherwise a box found further down
        // could not be put down to the jump.
        watch->checkJump();
        EXPECT_EQ(jumpNotice(), nullptr);

        s.clock.jumpTo(QDateTime(day, c.after));
        watch->checkJump();
        // Read straight after the check, with no handover tick between: the jump from 07:50 to
        // 07:56 must already have enabled the button, and the one from 07:56 to 08:03 must have
        // disabled it.
        EXPECT_EQ(s.handoverButton()->isEnabled(), c.buttonEnabled);
        QMessageBox* box = jumpNotice();
        // Only 09:00 to 10:00 expects no box. Being an assertion, it also makes a null box below
        // mean just that case.
        ASSERT_EQ(box != nullptr, !c.told.isEmpty());
        if (box) {
            EXPECT_EQ(box->windowModality(), Qt::NonModal) << "the meters go on meanwhile";
            for (const QString& part : c.told)
                EXPECT_TRUE(box->text().contains(part)) << part.toStdString() << " in " << box->text().toStdString();
            box->close();
        }

        // Read for every case, including the one without a box: a jump is logged whether or not it
        // meets a window.
        const auto log = test::storedLog(s.env.storePath());
        const auto entry =
            std::find_if(log.begin(), log.end(), [](const auto& e) { return e.action == "clock_jumped"; });
        ASSERT_NE(entry, log.end());
        EXPECT_EQ(entry->outcome, QStringLiteral("done"));
        EXPECT_EQ(actionlog::actionName(entry->action), QStringLiteral("时钟跳变"));
        // The step is signed: 07:50 to 08:10 gives 1200000 ms, 16:10 to 15:40 gives -1800000 ms.
        // Times alone suffice because both ends lie on the same day.
        EXPECT_EQ(actionlog::valuesText(entry->action, entry->details),
                  QStringLiteral("系统时钟从 %1 跳到 %2（%3）")
                      .arg(QDateTime(day, c.before).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                           QDateTime(day, c.after).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                           core::clockStepText(QTime(c.before).msecsTo(c.after))));
        // The search above stops at the first match, so the count is what rules out a second
        // entry, such as one from the check before the jump.
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& e) { return e.action == "clock_jumped"; }), 1);
    }
}

// Calls the text functions directly, without a station. Both texts share the same crossings, 07:58
// to 08:05 over the 08:00 end of shift 1's window, so only the booked flag can make them differ.
TEST(ClockJump, LeavingAWindowAfterTheBookingSaysTheShiftIsBooked) {
    const QDateTime from(QDate(2026, 12, 21), QTime(7, 58)), to(QDate(2026, 12, 21), QTime(8, 5));
    const auto crossings = core::handoverCrossings(from, to);
    const QString booked = shift::ShiftAccounting::clockJumpText(from, to, crossings, true);
    const QString unbooked = shift::ShiftAccounting::clockJumpText(from, to, crossings, false);
    EXPECT_TRUE(booked.contains(QStringLiteral("本班已经交班"))) << booked.toStdString();
    EXPECT_FALSE(booked.contains(QStringLiteral("没有交班")));
    EXPECT_TRUE(unbooked.contains(QStringLiteral("一班没有交班"))) << unbooked.toStdString();
}
