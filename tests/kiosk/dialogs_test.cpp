// The console's dialogs under xfwm4, in this process on the xcb platform: none can be minimised
// behind the console, the exit dialog stays where it is placed, and the help window never lies over
// the dialog it was opened from, nor over the exit dialog.
#include "access/exit_control.h"
#include "access/exit_dialog.h"
#include "access/help_control.h"
#include "access/help_window.h"
#include "access/login_control.h"
#include "app/station.h"
#include "kiosk.h"
#include "support/access_steps.h"
#include "support/console_access.h"
#include "support/message_box_answerer.h"
#include "support/station_fixture.h"
#include "ui_form_tui.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>
#include <QApplication>

namespace blend::test {
namespace {

unsigned long idOf(QWidget* w) {
    return static_cast<unsigned long>(w->winId());
}

bool hidden(unsigned long window) {
    return xSession().atoms(window, "_NET_WM_STATE").contains(QStringLiteral("_NET_WM_STATE_HIDDEN"));
}

// Where the window manager has the window's frame.
QPoint framePosition(unsigned long window) {
    const QString out =
        QString::fromUtf8(xSession().run("xdotool", {"getwindowgeometry", QString::number(window)}).out);
    static const QRegularExpression position(QStringLiteral("Position: (-?\\d+),(-?\\d+)"));
    const auto m = position.match(out);
    return m.hasMatch() ? QPoint(m.captured(1).toInt(), m.captured(2).toInt()) : QPoint(-1, -1);
}

class KioskDialogs : public ::testing::Test {
protected:
    StationFixture station;
    std::unique_ptr<app::FormZhu> console = station.startedConsole();

    void SetUp() override {
        app::showConsole(*console);
        ASSERT_TRUE(processEventsUntil([&] { return xSession().windowByTitle(console->windowTitle()) != 0; }, 10000));
        settle();
    }
    ~KioskDialogs() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != console.get() && w->isWindow() && w->isVisible())
                w->hide();
    }

    access::ExitControl& exitControl() { return *console->findChild<access::ExitControl*>(); }
    access::ExitDialog& openExitDialog() {
        test::consoleUi(*console).Command10->setEnabled(true);
        test::consoleUi(*console).Command10->click();
        settle();
        return *exitControl().dialog();
    }
    access::HelpWindow& openHelp() {
        openExitDialog().ui().Command3->click();
        settle();
        return *exitControl().helpWindow();
    }
    QWidget* openPasswordDialog() {
        test::consoleUi(*console).Command11->setEnabled(true);
        test::consoleUi(*console).Command11->click();
        settle();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("Form_mm") && w->isVisible())
                return w;
        return nullptr;
    }
    // Bottom to top, where these windows lie in the window manager's stacking.
    qsizetype level(QWidget* w) const { return xSession().stacking().indexOf(idOf(w)); }
};

TEST_F(KioskDialogs, NoneCanBeMinimisedBehindTheConsole) {
    struct Case {
        const char* name;
        std::function<QWidget*()> open;
    };
    const std::vector<Case> cases = {
        {"Form_mm", [&] { return openPasswordDialog(); }},
        {"Form_tui", [&] { return static_cast<QWidget*>(&openExitDialog()); }},
        {"Form_shuo", [&] { return static_cast<QWidget*>(&openHelp()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* window = c.open();
        ASSERT_NE(window, nullptr);
        const unsigned long id = idOf(window);
        const QStringList allowed = xSession().atoms(id, "_NET_WM_ALLOWED_ACTIONS");
        EXPECT_FALSE(allowed.contains("_NET_WM_ACTION_MINIMIZE")) << allowed.join(' ').toStdString();
        EXPECT_TRUE(allowed.contains("_NET_WM_ACTION_CLOSE")) << allowed.join(' ').toStdString();

        xSession().run("xdotool", {"windowminimize", QString::number(id)});
        settle();
        EXPECT_FALSE(hidden(id));
        EXPECT_FALSE(window->isMinimized());
        EXPECT_GT(level(window), level(console.get()));
        window->close();
        settle(300);
    }
}

TEST_F(KioskDialogs, ExitDialogStaysWhereItIsPlaced) {
    access::ExitDialog& dialog = openExitDialog();
    const unsigned long id = idOf(&dialog);
    const QPoint placed = framePosition(id);
    // Its title bar cannot be dragged: the window manager offers no move.
    const QStringList allowed = xSession().atoms(id, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_FALSE(allowed.contains("_NET_WM_ACTION_MOVE")) << allowed.join(' ').toStdString();
    EXPECT_TRUE(allowed.contains("_NET_WM_ACTION_CLOSE")) << allowed.join(' ').toStdString();

    // A move by another program is undone.
    xSession().run("xdotool", {"windowmove", QString::number(id), "40", "40"});
    ASSERT_TRUE(processEventsUntil([&] { return framePosition(id) != placed; }, 2000)) << "the move came through";
    settle();
    EXPECT_EQ(framePosition(id), placed);
}

TEST_F(KioskDialogs, HelpStaysAboveTheConsoleAndBelowTheExitDialog) {
    access::HelpWindow& help = openHelp();
    access::ExitDialog& dialog = *exitControl().dialog();
    auto order = [&] {
        EXPECT_GT(level(&help), level(console.get()));
        EXPECT_GT(level(&dialog), level(&help));
    };
    order();

    // The operator clicks into the help text, and moves the help window over the dialog.
    const QRect text = help.geometry();
    xSession().run("xdotool", {"mousemove", "--sync", QString::number(text.center().x()),
                               QString::number(text.center().y()), "click", "1"});
    settle();
    order();
    xSession().run("xdotool", {"windowmove", QString::number(idOf(&help)), QString::number(dialog.x()),
                               QString::number(dialog.y())});
    xSession().run("xdotool", {"windowactivate", QString::number(idOf(&help))});
    settle();
    order();
    // A click on the console brings it over neither.
    xSession().run("xdotool", {"mousemove", "--sync", "5", "1000", "click", "1"});
    settle();
    order();

    // Without the help window the dialog stays over the console.
    help.close();
    settle();
    ASSERT_EQ(exitControl().dialog(), &dialog);
    xSession().run("xdotool", {"mousemove", "--sync", "15", "1010", "click", "1"});
    settle();
    EXPECT_GT(level(&dialog), level(console.get()));
}

// The help window the console opens (帮助, F1) for whoever is at the desk: over the console, under
// the dialog F1 was pressed in, and under an exit dialog opened while it is open.
QWidget* shownHelp() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("Form_shuo") && w->isVisible())
            return w;
    return nullptr;
}

void pressF1() {
    xSession().run("xdotool", {"key", "--clearmodifiers", "F1"});
    settle();
}

TEST_F(KioskDialogs, HelpFromThePasswordDialogStaysUnderIt) {
    QWidget* dialog = openPasswordDialog();
    ASSERT_NE(dialog, nullptr);
    xSession().run("xdotool", {"windowactivate", "--sync", QString::number(idOf(dialog))});
    pressF1();
    QWidget* help = shownHelp();
    ASSERT_NE(help, nullptr) << "F1 in the password dialog";
    EXPECT_GT(level(help), level(console.get()));
    EXPECT_GT(level(dialog), level(help));
    // Clicked into, the help window still does not come over the dialog.
    xSession().run("xdotool", {"windowactivate", QString::number(idOf(help))});
    settle();
    EXPECT_GT(level(dialog), level(help));

    help->close();
    settle();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_GT(level(dialog), level(console.get()));
    dialog->close();
}

TEST_F(KioskDialogs, HelpFromTheConsoleLiesUnderAnExitDialogOpenedLater) {
    MessageBoxAnswerer answerer;
    xSession().run("xdotool", {"windowactivate", "--sync", QString::number(idOf(console.get()))});
    pressF1();
    QWidget* help = shownHelp();
    ASSERT_NE(help, nullptr) << "F1 on the console, nobody logged in";
    EXPECT_GT(level(help), level(console.get()));

    access::ExitDialog& dialog = openExitDialog();
    EXPECT_GT(level(&dialog), level(help));
    // Closing the help window that the console opened leaves the dialog as it is.
    help->close();
    settle();
    ASSERT_EQ(exitControl().dialog(), &dialog);
    EXPECT_GT(level(&dialog), level(console.get()));
    dialog.reject();
    settle(300);
    // And once the dialog is gone, nothing brings it back.
    pressF1();
    ASSERT_NE(shownHelp(), nullptr);
    shownHelp()->close();
    settle(300);
    EXPECT_EQ(exitControl().dialog(), nullptr);
}

}  // namespace
}  // namespace blend::test
