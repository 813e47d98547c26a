// The exit dialog (Form_tui) and the help window (Form_shuo) over a started console, with a private
// system bus on which a stand-in logind records what the station asks for.
#include "access/exit_dialog.h"
#include "access/exit_control.h"
#include "access/help_window.h"
#include "actionlog/log_reading.h"
#include "events/station_events.h"
#include "support/console_access.h"
#include "support/message_box_answerer.h"
#include "support/private_bus.h"
#include "support/station_fixture.h"
#include "ui_form_shuo.h"
#include "ui_form_tui.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QWindow>
#include <map>

// Qt's own entry for a key typed on a window: it goes through shortcut handling as a real key does.
void qt_handleKeyEvent(QWindow* window, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
                       const QString& text = QString(), bool autorepeat = false, ushort count = 1);

namespace blend::test {
namespace {

using access::ExitControl;
using access::ExitDialog;
using access::HelpWindow;

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

// logind as far as the exit dialog uses it: PowerOff(b) and Reboot(b) on the manager object. Each
// call is recorded; the answer is success or the error set with refuseWith().
class Login1StandIn : public QDBusVirtualObject {
public:
    // A copy of what the tests check in one message, taken while it is handled. The flag is the
    // message's own header for interactive authorization, separate from the boolean argument of
    // the method.
    struct Call {
        QString member;
        QString signature;
        QVariantList arguments;
        bool interactiveAllowed = true;
    };

    explicit Login1StandIn(const QString& busAddress)
        : bus_(QDBusConnection::connectToBus(busAddress, QStringLiteral("login1-stand-in"))) {
        if (!bus_.isConnected())
            throw std::runtime_error("stand-in: " + bus_.lastError().message().toStdString());
        if (!bus_.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), this) ||
            !bus_.registerService(kLogin1))
            throw std::runtime_error("stand-in: cannot take " + kLogin1.toStdString());
    }
    // Gives the service name up first, so that no new call is routed here while the object goes.
    // Dropping the connection by name matters for the next test: without it connectToBus would
    // return this old connection instead of joining the next test's bus.
    ~Login1StandIn() override {
        bus_.unregisterService(kLogin1);
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("login1-stand-in"));
    }

    // Holds for every call answered from now on, so set it before the button that sends the
    // request is pressed. While the error name is empty, calls succeed.
    void refuseWith(const QString& errorName, const QString& text) {
        errorName_ = errorName;
        errorText_ = text;
    }
    const std::vector<Call>& calls() const { return calls_; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false leaves the message to Qt, which answers the caller with an error. Such a
        // message is not recorded, so calls() counts only PowerOff and Reboot on the manager
        // interface.
        if (message.interface() != kManager ||
            (message.member() != QLatin1String("PowerOff") && message.member() != QLatin1String("Reboot")))
            return false;
        // Recorded before the answer goes out, so once the station reports a result the call is
        // already in the list.
        calls_.push_back(
            {message.member(), message.signature(), message.arguments(), message.isInteractiveAuthorizationAllowed()});
        connection.send(errorName_.isEmpty() ? message.createReply()
                                             : message.createErrorReply(errorName_, errorText_));
        return true;
    }
    // Describes the same two methods that handleMessage accepts, for a caller that introspects the
    // object first. Keep the two in step.
    QString introspect(const QString&) const override {
        return QStringLiteral(R"(<interface name="org.freedesktop.login1.Manager">
  <method name="PowerOff"><arg type="b" direction="in"/></method>
  <method name="Reboot"><arg type="b" direction="in"/></method>
</interface>)");
    }

private:
    QDBusConnection bus_;
    QString errorName_;
    QString errorText_;
    std::vector<Call> calls_;
};

// The visible top-level window of that name, or null.
QWidget* shownWindow(const char* name) {
    // The visibility check matters: a closed window that waits for its deferred deletion is still
    // among the top-level widgets, and must count as gone.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible())
            return w;
    return nullptr;
}

QString runningUserName() {
    // Looks up the effective user of the test process, in which the console runs too. A user
    // without a passwd entry gives an empty string.
    const passwd* entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

class ExitDialogTest : public ::testing::Test {
protected:
    // The order of these members is part of the set-up: they are built from top to bottom and
    // destroyed in reverse. The bus exists before the console starts and outlives it, so the
    // console never runs without the private bus.
    PrivateBus bus;
    StationFixture station;
    std::unique_ptr<app::FormZhu> console = station.startedConsole();
    MessageBoxAnswerer answerer;

    // Looked up among the console's children on each call. It dereferences the result, so it needs
    // a console that owns an ExitControl.
    ExitControl& exitControl() { return *console->findChild<ExitControl*>(); }

    // Command10 as the administrator login would leave it.
    ExitDialog& openDialog() {
        // click() does nothing on a disabled button, and a button counts as disabled while its
        // window is. So openDialog opens a new dialog only when the console itself is enabled;
        // with a dialog already up the click has no effect and the open dialog is returned.
        test::consoleUi(*console).Command10->setEnabled(true);
        test::consoleUi(*console).Command10->click();
        ExitDialog* dialog = exitControl().dialog();
        // An exception, because the ASSERT macros of GoogleTest work only in functions that return
        // void. It also spares the callers a null check on the reference.
        if (!dialog)
            throw std::runtime_error("Command10 opened no dialog");
        return *dialog;
    }

    // Carries out pending deleteLater calls now. Ordinary event processing from a test body can
    // leave them pending, and the checks that a window is really destroyed would then fail.
    void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

TEST_F(ExitDialogTest, OpensAsDesignedOverTheDisabledConsole) {
    ExitDialog& dialog = openDialog();

    EXPECT_FALSE(console->isEnabled());
    EXPECT_EQ(shownWindow("Form_tui"), &dialog);
    EXPECT_TRUE(dialog.isEnabled());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("关闭计算机"));
    EXPECT_EQ(dialog.size(), QSize(414, 235));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "the border is fixed";
    // The close box must be there, while neither minimize nor maximize may be; the second check
    // masks both flags at once, so either one fails it.
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(dialog.userName(), runningUserName());

    QComboBox* list = dialog.ui().Combo1;
    EXPECT_FALSE(list->isEditable());
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->itemText(0), QStringLiteral("关机"));
    EXPECT_EQ(list->itemText(1), QStringLiteral("重新启动"));
    EXPECT_EQ(list->currentIndex(), 0);

    // Centred across, a little above the middle of the screen.
    const QRect screen = console->screen()->geometry();
    // Both positions use the frame, title bar included, and not the client area. For example, a
    // frame 414 wide on a screen 1024 wide starts at (1024 - 414) / 2 = 305. A frame 235 high on a
    // screen 768 high starts at 533 / 3.009, cut to 177, where exact centring would give 266.
    EXPECT_EQ(dialog.frameGeometry().left(), screen.left() + (screen.width() - dialog.frameGeometry().width()) / 2);
    EXPECT_EQ(dialog.frameGeometry().top(),
              screen.top() + static_cast<int>((screen.height() - dialog.frameGeometry().height()) / 3.009));
}

// Ties a row of the dialog's list to the logind method that row must call.
struct ConfirmCase {
    int listIndex;
    const char* member;
};

class ExitDialogConfirm : public ExitDialogTest, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(ExitDialogConfirm, AsksLogindOnceWithoutInteraction) {
    Login1StandIn login1(bus.address());
    ExitDialog& dialog = openDialog();
    int accepted = 0;
    QObject::connect(&exitControl().powerControl(), &access::PowerControl::accepted, [&] { ++accepted; });

    dialog.ui().Combo1->setCurrentIndex(GetParam().listIndex);
    dialog.ui().Command1->click();

    ASSERT_TRUE(processEventsUntil([&] { return accepted == 1; }, 20000));
    ASSERT_EQ(login1.calls().size(), 1u);
    const auto& call = login1.calls().front();
    EXPECT_EQ(call.member, QLatin1String(GetParam().member));
    // One boolean argument, false, tells logind not to ask for authorization interactively. The
    // message flag checked below must say the same, so that no password prompt is requested by
    // either route.
    EXPECT_EQ(call.signature, QStringLiteral("b"));
    EXPECT_EQ(call.arguments, QVariantList{false});
    EXPECT_FALSE(call.interactiveAllowed);
    // Nothing more happens at the station: logind ends it.
    EXPECT_TRUE(answerer.seen().empty());
    // Success closes nothing: the dialog stays up and the console stays disabled.
    EXPECT_EQ(shownWindow("Form_tui"), &dialog);
    EXPECT_FALSE(console->isEnabled());
    // On the action log, as logind took it.
    const auto log = test::storedLog(station.env.storePath());
    // Read back from the station's store and not from memory, so this also shows that the entry
    // was written. Exactly one entry means that opening the dialog and choosing a row log nothing.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].action, QStringLiteral("power_requested"));
    EXPECT_EQ(log[0].values().value(QStringLiteral("action")).toString(),
              QString::fromLatin1(GetParam().listIndex == 0 ? "power_off" : "reboot"));
    EXPECT_EQ(log[0].outcome, QStringLiteral("done"));
}

INSTANTIATE_TEST_SUITE_P(Choices, ExitDialogConfirm,
                         ::testing::Values(ConfirmCase{0, "PowerOff"}, ConfirmCase{1, "Reboot"}));

// One way the request can fail. The name becomes part of the test's name, so it must be unique and
// made of letters and digits. The error name is used only with Refuses, and every fragment in told
// must appear in the message box.
struct RefusalCase {
    const char* name;
    int listIndex;
    enum { Refuses, NoLogind, NoBus } what;
    const char* errorName;  // what the stand-in answers
    std::vector<const char*> told;
};

class ExitDialogRefusal : public ExitDialogTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ExitDialogRefusal, TellsTheOperatorAndKeepsTheDialogOpen) {
    const RefusalCase& c = GetParam();
    // Stays null for NoLogind and NoBus. With NoLogind the private bus runs but nobody owns the
    // logind name; with NoBus the address itself leads nowhere.
    std::unique_ptr<Login1StandIn> login1;
    if (c.what == RefusalCase::Refuses) {
        login1 = std::make_unique<Login1StandIn>(bus.address());
        login1->refuseWith(QString::fromLatin1(c.errorName), QStringLiteral("Access denied"));
    }
    // Changed only after the fixture has started the console on the live bus, and before the
    // dialog opens, so it is the power request that meets the dead address.
    if (c.what == RefusalCase::NoBus)
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.deadAddress().toUtf8());  // PrivateBus restores it
    ExitDialog& dialog = openDialog();

    dialog.ui().Combo1->setCurrentIndex(c.listIndex);
    dialog.ui().Command1->click();

    // The box appears only after the failure has come back, so the loop has to run. Exactly one
    // box may have been shown by then: a single failure is told once.
    ASSERT_TRUE(processEventsUntil([&] { return !answerer.seen().empty(); }, 20000));
    ASSERT_EQ(answerer.seen().size(), 1u);
    const auto& box = answerer.seen().front();
    EXPECT_EQ(box.title, QStringLiteral("提示"));
    EXPECT_FALSE(box.hasIcon);
    EXPECT_EQ(box.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
    for (const char* part : c.told)
        EXPECT_TRUE(box.text.contains(QString::fromUtf8(part))) << box.text.toStdString() << "\nlacks " << part;
    // On the action log as refused, with the message the operator read.
    const auto log = test::storedLog(station.env.storePath());
    // All five causes are logged as refused, including the two where no logind was ever reached.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].action, QStringLiteral("power_requested"));
    EXPECT_EQ(log[0].outcome, QStringLiteral("refused"));
    EXPECT_EQ(log[0].message, box.text);
    if (login1) {
        EXPECT_EQ(login1->calls().size(), 1u);
    }
    // Unlike the console, the dialog is enabled again after the refusal, so the operator can try
    // once more or cancel.
    EXPECT_EQ(shownWindow("Form_tui"), &dialog);
    EXPECT_TRUE(dialog.isEnabled());
    EXPECT_FALSE(console->isEnabled());
}

// The first two errors both lead to the text about authorization, while any other logind error is
// told as a refusal. The rows are mixed so that both wordings, 计算机没有关机 and 计算机没有重新启动, are covered.
INSTANTIATE_TEST_SUITE_P(
    Causes, ExitDialogRefusal,
    ::testing::Values(RefusalCase{"NotPermitted",
                                  0,
                                  RefusalCase::Refuses,
                                  "org.freedesktop.DBus.Error.AccessDenied",
                                  {"计算机没有关机", "授权", "Access denied"}},
                      RefusalCase{"NeedsAPassword",
                                  1,
                                  RefusalCase::Refuses,
                                  "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
                                  {"计算机没有重新启动", "授权"}},
                      RefusalCase{"OtherRefusal",
                                  0,
                                  RefusalCase::Refuses,
                                  "org.freedesktop.login1.OperationInProgress",
                                  {"计算机没有关机", "拒绝", "Access denied"}},
                      RefusalCase{"NoLogind", 0, RefusalCase::NoLogind, "", {"计算机没有关机", "systemd-logind"}},
                      RefusalCase{"NoSystemBus", 1, RefusalCase::NoBus, "", {"计算机没有重新启动", "D-Bus"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Row 0 is already selected in a new dialog, so the press asks for PowerOff without a choice being
// made. The user name must stand in Chinese quotation marks in the message.
TEST_F(ExitDialogTest, RefusalNamesTheStationUserWhenNotPermitted) {
    Login1StandIn login1(bus.address());
    login1.refuseWith(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QStringLiteral("Access denied"));
    openDialog().ui().Command1->click();
    ASSERT_TRUE(processEventsUntil([&] { return !answerer.seen().empty(); }, 20000));
    EXPECT_TRUE(answerer.seen().front().text.contains(QStringLiteral("“%1”").arg(runningUserName())));
}

enum class CloseBy { CancelButton, CloseBox, EscapeKey };

class ExitDialogClose : public ExitDialogTest, public ::testing::WithParamInterface<CloseBy> {};

TEST_P(ExitDialogClose, GivesTheConsoleBackAndTheNextOpeningLoadsAfresh) {
    ExitDialog& dialog = openDialog();
    // Becomes null when the dialog is destroyed, so it can still be asked after the plain
    // reference has become invalid.
    QPointer<ExitDialog> first = &dialog;
    // Moves off the default row, so that a reused dialog would show up below with index 1 instead
    // of 0.
    dialog.ui().Combo1->setCurrentIndex(1);

    switch (GetParam()) {
        case CloseBy::CancelButton:
            dialog.ui().Command2->click();
            break;
        case CloseBy::CloseBox:
            // Takes the same close event as the box in the title bar.
            dialog.close();
            break;
        case CloseBy::EscapeKey:
            ASSERT_TRUE(
                processEventsUntil([&] { return QGuiApplication::focusWindow() == dialog.windowHandle(); }, 5000));
            // Qt delivers this key to the window before the call returns. All three ways can
            // therefore be checked right after the switch, without running the event loop.
            qt_handleKeyEvent(dialog.windowHandle(), QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            qt_handleKeyEvent(dialog.windowHandle(), QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
            break;
    }

    EXPECT_TRUE(console->isEnabled());
    EXPECT_TRUE(console->isVisible());
    EXPECT_EQ(shownWindow("Form_tui"), nullptr);
    // Closing only hides the dialog and schedules its deletion, so the pointer is tested after the
    // pending deletion has run.
    flushDeletes();
    EXPECT_TRUE(first.isNull()) << "the dialog is unloaded";

    ExitDialog& again = openDialog();
    EXPECT_EQ(again.ui().Combo1->currentIndex(), 0);
    EXPECT_FALSE(console->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Ways, ExitDialogClose,
                         ::testing::Values(CloseBy::CancelButton, CloseBy::CloseBox, CloseBy::EscapeKey));

// No key alone ends the PC: Enter presses no button of the dialog, wherever the focus is.
TEST_F(ExitDialogTest, EnterPressesNoButton) {
    // A working logind, so that a press that slipped through would be accepted and seen in
    // calls(), in addition to the count of confirmed signals.
    Login1StandIn login1(bus.address());
    ExitDialog& dialog = openDialog();
    int confirmed = 0;
    QObject::connect(&dialog, &ExitDialog::confirmed, [&] { ++confirmed; });
    ASSERT_TRUE(processEventsUntil([&] { return QGuiApplication::focusWindow() == dialog.windowHandle(); }, 5000));
    // The list type is spelled out because a combo box and a button pointer have no common type to
    // deduce. Command1 is the telling case: in a QDialog, Enter normally presses an auto-default
    // button that has the focus. Return is the main key and Enter the one on the keypad, so four
    // presses are tried.
    for (QWidget* focus : std::initializer_list<QWidget*>{dialog.ui().Combo1, dialog.ui().Command1}) {
        focus->setFocus(Qt::TabFocusReason);
        for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
            qt_handleKeyEvent(dialog.windowHandle(), QEvent::KeyPress, key, Qt::NoModifier);
            qt_handleKeyEvent(dialog.windowHandle(), QEvent::KeyRelease, key, Qt::NoModifier);
        }
    }
    EXPECT_EQ(confirmed, 0);
    EXPECT_TRUE(answerer.seen().empty());
    EXPECT_EQ(shownWindow("Form_tui"), &dialog);
    EXPECT_TRUE(login1.calls().empty());
}

// The colour that covers most of the widget, and whether some pixels come close to another colour.
QColor dominantColour(const QImage& image) {
    // Counts pixels by colour with the alpha byte masked off, so equal colours count together
    // whatever their alpha. The map is ordered and only a strictly larger count replaces the best,
    // so a tie goes to the smaller RGB value. The image must have at least one pixel.
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) & 0xFFFFFF];
    auto best = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it->second > best->second)
            best = it;
    return QColor(best->first);
}

bool hasPixelsNear(const QImage& image, const QColor& colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // The distance is the sum of the three channel differences, and it must be below 60.
            // Against white, a pixel of 240, 240, 240 has distance 45 and counts, while 235, 235,
            // 235 has exactly 60 and does not. The tolerance lets smoothed text match although few
            // of its pixels have the pure colour.
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                60)
                return true;
        }
    return false;
}

TEST_F(ExitDialogTest, ListTurnsBlackOnWhiteOnceOpenedAndStaysSo) {
    QComboBox* list = openDialog().ui().Combo1;
    QImage shot = list->grab().toImage();
    EXPECT_EQ(dominantColour(shot), QColor(0, 0, 128));
    EXPECT_TRUE(hasPixelsNear(shot, Qt::white)) << "white text";

    // Opening and closing the list is enough for the change; no entry has to be picked. The row is
    // changed afterwards to show that a new selection does not bring the first colours back.
    list->showPopup();
    list->hidePopup();
    list->setCurrentIndex(1);
    shot = list->grab().toImage();
    EXPECT_EQ(dominantColour(shot), QColor(Qt::white));
    EXPECT_TRUE(hasPixelsNear(shot, Qt::black)) << "black text";
}

enum class HelpBy { Button, AltH, F1 };

class ExitDialogHelp : public ExitDialogTest, public ::testing::WithParamInterface<HelpBy> {};

TEST_P(ExitDialogHelp, OpensBesideTheUsableDialog) {
    ExitDialog& dialog = openDialog();
    if (GetParam() == HelpBy::Button) {
        dialog.ui().Command3->click();
    } else {
        // Window activation is asynchronous, and shortcuts are matched against the active window,
        // so the key waits for the focus.
        ASSERT_TRUE(processEventsUntil([&] { return QGuiApplication::focusWindow() == dialog.windowHandle(); }, 5000));
        const bool altH = GetParam() == HelpBy::AltH;
        const int key = altH ? Qt::Key_H : Qt::Key_F1;
        const Qt::KeyboardModifiers modifiers = altH ? Qt::AltModifier : Qt::NoModifier;
        // Alt+H carries the typed letter as a real key press does; F1 produces no text.
        const QString text = altH ? QStringLiteral("h") : QString();
        qt_handleKeyEvent(dialog.windowHandle(), QEvent::KeyPress, key, modifiers, text);
        qt_handleKeyEvent(dialog.windowHandle(), QEvent::KeyRelease, key, modifiers, text);
        // A mnemonic presses its button the way a click looks: after a short delay.
        processEventsUntil([] { return shownWindow("Form_shuo") != nullptr; }, 5000);
    }

    QWidget* help = shownWindow("Form_shuo");
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->windowTitle(), QStringLiteral("帮助"));
    EXPECT_TRUE(help->isEnabled());
    EXPECT_EQ(help->width(), 664);
    // Only a lower limit, while the width is exact: the window may be taller than 361 but not
    // wider or narrower than 664.
    EXPECT_GE(help->height(), 361);
    EXPECT_EQ(shownWindow("Form_tui"), &dialog);
    EXPECT_TRUE(dialog.isEnabled());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "nothing blocks the dialog";

    // A second press shows the same window.
    dialog.ui().Command3->click();
    EXPECT_EQ(exitControl().helpWindow(), help);
}

INSTANTIATE_TEST_SUITE_P(Ways, ExitDialogHelp, ::testing::Values(HelpBy::Button, HelpBy::AltH, HelpBy::F1));

// From the console the procedure is everyone's: 帮助 and F1 open it with nobody logged in and for a
// shift, a change of hands leaves it open, and its close brings back no exit dialog.
TEST_F(ExitDialogTest, HelpFromTheConsoleIsForEveryAccountAndBringsNoDialogBack) {
    auto* button = console->findChild<QPushButton*>(QStringLiteral("Command_bang"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("帮助"));
    EXPECT_TRUE(button->isEnabled());
    button->click();
    QWidget* help = shownWindow("Form_shuo");
    ASSERT_NE(help, nullptr);
    button->click();
    EXPECT_EQ(shownWindow("Form_shuo"), help) << "one window at a time";

    // The second argument tells the accounts apart: false for a shift, and true for the
    // administrator, as in the last test of this file.
    emit console->events().loggedIn(QStringLiteral("一班"), false);
    emit console->events().loggedOut();
    EXPECT_EQ(shownWindow("Form_shuo"), help) << "a change of hands leaves it open";
    help->close();
    flushDeletes();
    EXPECT_EQ(shownWindow("Form_shuo"), nullptr);
    // No exit dialog had been opened in this test, so closing the help must neither show one nor
    // create a hidden one.
    EXPECT_EQ(shownWindow("Form_tui"), nullptr);
    EXPECT_EQ(exitControl().dialog(), nullptr);

    // F1 on the console, as a real key goes through the shortcuts.
    console->show();
    console->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return QGuiApplication::focusWindow() == console->windowHandle(); }, 5000));
    qt_handleKeyEvent(console->windowHandle(), QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    qt_handleKeyEvent(console->windowHandle(), QEvent::KeyRelease, Qt::Key_F1, Qt::NoModifier);
    // The first help window was destroyed above, so the one found here was opened by the key.
    EXPECT_NE(shownWindow("Form_shuo"), nullptr);
    EXPECT_EQ(shownWindow("Form_tui"), nullptr);
}

TEST_F(ExitDialogTest, ClosingHelpAfterTheDialogBringsTheDialogBackFreshWithTheConsoleEnabled) {
    // The first dialog is left with an opened list and row 1 chosen. Each leaves a trace, the
    // colours and the index, by which a reused dialog could be told from a fresh one below.
    ExitDialog& dialog = openDialog();
    QPointer<ExitDialog> first = &dialog;
    dialog.ui().Combo1->showPopup();
    dialog.ui().Combo1->hidePopup();
    dialog.ui().Combo1->setCurrentIndex(1);
    dialog.ui().Command3->click();
    HelpWindow* help = exitControl().helpWindow();
    ASSERT_NE(help, nullptr);

    // Cancelling gives the console back but leaves the help window open, which is the state this
    // test needs.
    dialog.ui().Command2->click();
    ASSERT_TRUE(console->isEnabled());
    help->close();

    ExitDialog* again = exitControl().dialog();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(shownWindow("Form_tui"), again);
    EXPECT_TRUE(again->isEnabled());
    EXPECT_EQ(again->ui().Combo1->currentIndex(), 0);
    EXPECT_EQ(dominantColour(again->ui().Combo1->grab().toImage()), QColor(0, 0, 128));
    // The dialog brought back this way does not disable the console, in contrast to one opened
    // with Command10.
    EXPECT_TRUE(console->isEnabled());
    flushDeletes();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(shownWindow("Form_shuo"), nullptr);
}

TEST_F(ExitDialogTest, HelpTextHasTheSectionsOfTheProcedure) {
    openDialog().ui().Command3->click();
    const QString text = exitControl().helpWindow()->ui().Text1->toPlainText();
    const QStringList lines = text.split(QLatin1Char('\n'));

    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.front().front().isSpace()) << "pushed towards the middle by blanks";
    EXPECT_TRUE(lines.front().contains(QStringLiteral("配煤管理系统")));
    EXPECT_TRUE(lines.front().contains(QStringLiteral("操作规程")));

    // Each section: its heading line, then items ①, ②, ... in order.
    static const QRegularExpression heading(QStringLiteral("^([1-9])．\\t(\\S.*)$"));
    // Indexed by the number of items already read in the section, so it sets the limit of nine
    // items per section.
    const QString circled = QStringLiteral("①②③④⑤⑥⑦⑧⑨");
    // Each heading with the number of items found under it, in the order of the text.
    std::vector<std::pair<QString, int>> sections;
    for (const QString& line : lines.mid(1)) {
        if (line.trimmed().isEmpty())
            continue;
        const auto match = heading.match(line);
        if (match.hasMatch()) {
            // Headings must be numbered from 1 without gaps: with two sections read, the next one
            // has to be 3.
            EXPECT_EQ(match.captured(1).toInt(), static_cast<int>(sections.size()) + 1);
            sections.emplace_back(match.captured(2), 0);
            continue;
        }
        ASSERT_FALSE(sections.empty()) << "text before the first section: " << line.toStdString();
        auto& [name, items] = sections.back();
        // The index is zero-based: after two items the next line has to start with ③. Every line
        // that is neither blank nor a heading counts as an item, so an item may not run on over a
        // second line.
        EXPECT_TRUE(line.startsWith(circled.at(items))) << name.toStdString() << ": " << line.toStdString();
        ++items;
    }
    const std::vector<std::pair<QString, int>> expected = {
        {QStringLiteral("系统启动"), 5}, {QStringLiteral("系统运行"), 2}, {QStringLiteral("系统停止"), 4},
        {QStringLiteral("注意事项"), 4}, {QStringLiteral("报警"), 9},     {QStringLiteral("流量趋势"), 2},
        {QStringLiteral("状态栏"), 4},   {QStringLiteral("交班"), 4}};
    // Compares names, order and item counts together, so adding, moving or splitting an item of
    // the help text means changing this table.
    EXPECT_EQ(sections, expected);
    // Every alarm kind with what to check, both acknowledgements, and what to do with a meter set
    // aside at the handover.
    for (const char* words : {"断煤", "料位", "流量偏差", "配比偏差", "流量计无应答", "电源和通讯电缆", "通讯中断",
                              "转换器", "“确认”", "“全部确认”", "交班成功", "按0记入", "手工写在报表上"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(words))) << words;
    // For every account: it names no password, and no account of the PC.
    EXPECT_FALSE(text.contains(QStringLiteral("Windows")));
}

// Left open over a console that changes hands, the help window would bring 关机 / 重新启动 back to
// whoever is logged in when it closes: a logout or a shift's login takes both windows away.
TEST_F(ExitDialogTest, ALogoutOrAShiftLoginTakesTheHelpAndTheDialogAway) {
    // The second pass starts from what the first one left behind, so it also needs the console
    // enabled and both windows gone.
    for (const bool logout : {true, false}) {
        SCOPED_TRACE(logout ? "logout" : "a shift logs in");
        ExitDialog& dialog = openDialog();
        dialog.ui().Command3->click();
        QPointer<HelpWindow> help = exitControl().helpWindow();
        ASSERT_FALSE(help.isNull());
        // With the dialog cancelled, only the help window is left, the state in which closing it
        // would normally bring the dialog back.
        dialog.ui().Command2->click();
        ASSERT_TRUE(console->isEnabled());

        if (logout)
            emit console->events().loggedOut();
        else
            emit console->events().loggedIn(QStringLiteral("一班"), false);
        flushDeletes();
        // Either outcome will do, destroyed or merely hidden; the pointer is tested first so that
        // a destroyed window is not touched.
        EXPECT_TRUE(help.isNull() || !help->isVisible());
        EXPECT_EQ(shownWindow("Form_shuo"), nullptr);
        EXPECT_EQ(shownWindow("Form_tui"), nullptr);
        // The help window has to go without its usual effect: no new dialog may exist, not even a
        // hidden one.
        EXPECT_EQ(exitControl().dialog(), nullptr);
        EXPECT_TRUE(console->isEnabled());
    }
    // The administrator's own login leaves an open help window where it is.
    ExitDialog& dialog = openDialog();
    dialog.ui().Command3->click();
    // Emitted while both windows are open. Only the help window is checked afterwards.
    emit console->events().loggedIn(QStringLiteral("管理员"), true);
    EXPECT_NE(shownWindow("Form_shuo"), nullptr);
}

}  // namespace
}  // namespace blend::test
