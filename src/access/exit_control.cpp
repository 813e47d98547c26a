/*
 * Links the exit button to the exit dialog and passes the dialog's choice to PowerControl. A click
 * loads or reuses the dialog, shows it and disables the console; the dialog's finished signal
 * leads to unloadDialog, which enables the console again. PowerControl answers with accepted or
 * refused, and both become a powerRequested event, a refusal also a message. The flag
 * helpFromDialog_ decides whether closing the help window brings the dialog back.
 */
#include "access/exit_control.h"

#include "access/exit_dialog.h"
#include "access/help_window.h"
#include "events/station_events.h"
#include "widgets/message_box.h"

#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <utility>

namespace blend::access {

namespace {

// Whatever is not PowerOff becomes "reboot", so a further PowerAction would need its own branch
// here.
QString actionKey(PowerAction action) {
    return action == PowerAction::PowerOff ? QStringLiteral("power_off") : QStringLiteral("reboot");
}

}  // namespace

ExitControl::ExitControl(QWidget& window, QPushButton* exitButton, events::StationEvents& events, HelpControl& help)
    : QObject(&window), window_(window), help_(help) {
    power_ = new PowerControl(this);
    connect(exitButton, &QPushButton::clicked, this, &ExitControl::openDialog);
    connect(power_, &PowerControl::refused, this, &ExitControl::showRefusal);
    connect(power_, &PowerControl::accepted, this,
            [&events](PowerAction action) { emit events.powerRequested(actionKey(action), QString()); });
    // Connected after showRefusal and so called after it; the dialog may be gone by then, hence
    // the fresh check of dialog_.
    connect(power_, &PowerControl::refused, this,
            [this, &events](PowerAction action, const QString& errorName, const QString& errorText) {
                const QString user = dialog_ ? dialog_->userName() : stationUserName();
                emit events.powerRequested(actionKey(action), refusalMessage(action, errorName, errorText, user));
            });
    connect(&help_, &HelpControl::closed, this, &ExitControl::onHelpClosed);
    connect(&events, &events::StationEvents::loggedOut, this, &ExitControl::closeAll);
    connect(&events, &events::StationEvents::loggedIn, this, [this](const QString&, bool administrator) {
        if (!administrator)
            closeAll();
    });
}

void ExitControl::closeAll() {
    if (std::exchange(helpFromDialog_, false)) {
        // So that its close brings nothing back.
        if (HelpWindow* help = help_.window())
            help->close();
    }
    // Without a dialog the console is left as it is: unloadDialog would enable it even if
    // something else had disabled it.
    if (dialog_)
        unloadDialog();
}

// The dialog has no parent that would delete it.
ExitControl::~ExitControl() {
    delete dialog_;
}

void ExitControl::openDialog() {
    showDialog();
    window_.setEnabled(false);
}

void ExitControl::loadDialog() {
    dialog_ = new ExitDialog(&window_);
    connect(dialog_, &ExitDialog::confirmed, power_, &PowerControl::request);
    connect(dialog_, &ExitDialog::helpRequested, this, &ExitControl::openHelp);
    // The console it disables answers no F1: the dialog has its own.
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), dialog_);
    connect(f1, &QShortcut::activated, this, &ExitControl::openHelp);
    connect(dialog_, &QDialog::finished, this, &ExitControl::unloadDialog);
}

// Also runs from the dialog's own finished signal, so the dialog is deleted later, not while it is
// still emitting. Clearing dialog_ first makes the next showDialog load a new one.
void ExitControl::unloadDialog() {
    window_.setEnabled(true);
    window_.show();
    if (ExitDialog* dialog = dialog_) {
        dialog_ = nullptr;
        dialog->hide();
        dialog->deleteLater();
    }
}

void ExitControl::openHelp() {
    // Set even if the help window was already open from the console: from here on its close brings
    // the dialog back.
    helpFromDialog_ = true;
    help_.open(dialog_);
}

void ExitControl::onHelpClosed() {
    // Only a help window the dialog opened brings it back, loaded afresh if it was closed
    // meanwhile. The console keeps the state it has: only Command10 disables it.
    if (std::exchange(helpFromDialog_, false))
        showDialog();
}

void ExitControl::showDialog() {
    if (!dialog_)
        loadDialog();
    dialog_->setEnabled(true);
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
    // Over a help window that is open: its text never covers the dialog's buttons.
    help_.keepAbove(dialog_);
}

void ExitControl::showRefusal(PowerAction action, const QString& errorName, const QString& errorText) {
    const QString user = dialog_ ? dialog_->userName() : stationUserName();
    QWidget* parent = dialog_ ? static_cast<QWidget*>(dialog_.data()) : &window_;
    widgets::showMessage(parent, QStringLiteral("提示"), refusalMessage(action, errorName, errorText, user));
}

}  // namespace blend::access
