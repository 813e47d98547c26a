// The handover windows: Timer4's tick on the settable clock, through a day with two bookings.
#include "support/console_access.h"
#include "support/shift_station.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>

using namespace blend;

// The rows are one continuous run on one console: each starts from the state the row before it
// left, so they cannot be reordered or tried singly.
TEST(HandoverWindows, TickOpensClosesAndRevealsThroughADay) {
    enum Step { Tick, Press };
    const struct {
        // A Tick sets the clock to the row's time, while a Press happens at whatever time the last
        // tick set, so a Press row repeats that time.
        Step step;
        QTime at;
        bool enabled;
        int flagged;  // the shift whose flag is set, 0 for none
        bool buttonShown;
    } steps[] = {
        {Tick, QTime(7, 54, 59), false, 0, true},
        {Tick, QTime(7, 55, 0), true, 1, true},
        {Tick, QTime(7, 59, 59), true, 1, true},
        {Press, QTime(7, 59, 59), true, 0, false},
        {Tick, QTime(7, 59, 59), true, 1, false},  // still in the window: enabled again, but hidden
        {Tick, QTime(8, 0, 0), false, 1, true},    // reveal minute
        {Tick, QTime(8, 0, 50), false, 1, true},
        {Tick, QTime(8, 1, 0), false, 1, true},
        {Tick, QTime(15, 54, 50), false, 1, true},
        {Tick, QTime(15, 55, 0), true, 2, true},
        {Tick, QTime(16, 0, 0), false, 2, true},  // a window passed unbooked keeps its flag
        {Tick, QTime(16, 0, 10), false, 2, true},
        {Tick, QTime(23, 54, 59), false, 2, true},
        {Tick, QTime(23, 55, 0), true, 3, true},
        {Tick, QTime(23, 58, 59), true, 3, true},
        {Press, QTime(23, 58, 59), true, 0, false},
        {Tick, QTime(23, 59, 0), false, 0, false},  // shift 3's window ends a minute before midnight
        {Tick, QTime(23, 59, 50), false, 0, false},
        {Tick, QTime(0, 0, 0), false, 0, true},
        {Tick, QTime(0, 1, 0), false, 0, true},
    };
    test::ShiftStation s;
    s.clock.set(QDateTime(QDate(2026, 12, 21), QTime(7, 50)));
    s.start();
    EXPECT_FALSE(test::consoleUi(*s.window).Command4->isEnabled());
    EXPECT_FALSE(test::consoleUi(*s.window).Command4->isHidden());
    EXPECT_TRUE(test::consoleUi(*s.window).Lab_cheng->isHidden());
    s.setTotals({"1.0", "2.0", "3.0", "4.0"});

    QDate day(2026, 12, 21);
    QTime last = QTime(7, 50);
    for (const auto& st : steps) {
        // A time earlier than the last one means midnight has passed: 23:59:50 followed by 0:00:00
        // moves the day to the 22nd. Equal times, as around a press, stay on the same day.
        if (st.at < last)
            day = day.addDays(1);
        last = st.at;
        const std::string when =
            st.at.toString(QStringLiteral("HH:mm:ss")).toStdString() + (st.step == Press ? " press" : "");
        if (st.step == Tick)
            s.tickAt(day, st.at);
        else
            s.press();
        std::array<core::Flag, 3> flags{};
        // Shift numbers start at 1 and the array at 0. The whole array is compared, so at 15:55
        // flag 2 must be set and shift 1's leftover flag gone.
        if (st.flagged)
            flags[st.flagged - 1] = core::kTrue;
        EXPECT_EQ(test::consoleUi(*s.window).Command4->isEnabled(), st.enabled) << when;
        EXPECT_EQ(s.window->state().handoverDue, flags) << when;
        EXPECT_EQ(!test::consoleUi(*s.window).Command4->isHidden(), st.buttonShown) << when;
        // Lab_cheng takes the button's place: one of the two is hidden in every row. isHidden()
        // reads the widget's own state, so the result does not depend on the window being on the
        // screen.
        EXPECT_EQ(test::consoleUi(*s.window).Lab_cheng->isHidden(), st.buttonShown) << when;
    }
    // Only the two presses booked.
    EXPECT_EQ(s.rows("banchan1").size(), 1);
    // Shift 2's window opened and closed without a press, and its passing must not book by itself.
    EXPECT_EQ(s.rows("banchan2").size(), 0);
    EXPECT_EQ(s.rows("banchan3").size(), 1);
}

// Timer4 is what drives the windows.
TEST(HandoverWindows, Timer4TicksTheWindows) {
    test::ShiftStation s;
    s.clock.set(QDateTime(QDate(2026, 12, 21), QTime(15, 56)));
    s.start();
    // Fires the timer by name instead of calling tickAt, so the connection from the timer to the
    // windows is tested too.
    test::fireTimer(*s.window, "Timer4");
    EXPECT_TRUE(test::consoleUi(*s.window).Command4->isEnabled());
    EXPECT_EQ(s.window->state().handoverDue, (std::array<core::Flag, 3>{core::kFalse, core::kTrue, core::kFalse}));
}
