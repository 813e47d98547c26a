#pragma once

#include "access/exit_dialog.h"
#include "access/help_control.h"
#include "access/help_window.h"
#include "access/power_control.h"

#include "events/fwd.h"

#include <QObject>
#include <QPointer>

class QPushButton;

namespace blend::access {

// The exit button (Command10): the dialog that shuts the PC down or restarts it, and the help window
// its 帮助 opens. While the dialog is open the console is disabled; every way of closing the dialog
// enables it again.
class ExitControl : public QObject {
    Q_OBJECT
public:
    // window: the console, disabled while the dialog is open; exitButton: its Command10; help: the
    // console's help window, which the dialog's 帮助 and F1 open too.
    ExitControl(QWidget& window, QPushButton* exitButton, events::StationEvents& events, HelpControl& help);
    ~ExitControl() override;

    // The open windows, or null.
    ExitDialog* dialog() const { return dialog_; }
    HelpWindow* helpWindow() const { return help_.window(); }
    PowerControl& powerControl() { return *power_; }

private:
    void openDialog();  // Click of Command10
    void loadDialog();
    void showDialog();    // loaded afresh when it was closed
    void unloadDialog();  // Command2, the close box
    void openHelp();      // Command3, F1
    void onHelpClosed();
    // At a logout or a shift's login: the dialog goes, and the help window it opened, and nothing
    // brings the dialog back, so no one but the administrator is left with 关机 / 重新启动 in reach.
    // A help window opened from the console is everyone's and stays.
    void closeAll();
    void showRefusal(PowerAction action, const QString& errorName, const QString& errorText);

    QWidget& window_;
    PowerControl* power_ = nullptr;
    QPointer<ExitDialog> dialog_;
    HelpControl& help_;
    // The help window was opened from the dialog: its close brings the dialog back.
    bool helpFromDialog_ = false;
};

}  // namespace blend::access
