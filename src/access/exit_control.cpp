#include "access/exit_control.h"

#include "access/exit_dialog.h"
#include "access/help_window.h"
#include "events/station_events.h"
#include "widgets/message_box.h"

#include <QPushButton>
#include <QWindow>

namespace blend::access {

namespace {

QString actionKey(PowerAction action) {
    return action == PowerAction::PowerOff ? QStringLiteral("power_off") : QStringLiteral("reboot");
}

}  // namespace

ExitControl::ExitControl(QWidget& window, QPushButton* exitButton, events::StationEvents& events)
    : QObject(&window), window_(window) {
    power_ = new PowerControl(this);
    connect(exitButton, &QPushButton::clicked, this, &ExitControl::openDialog);
    connect(power_, &PowerControl::refused, this, &ExitControl::showRefusal);
    connect(power_, &PowerControl::accepted, this,
            [&events](PowerAction action) { emit events.powerRequested(actionKey(action), QString()); });
    connect(power_, &PowerControl::refused, this,
            [this, &events](PowerAction action, const QString& errorName, const QString& errorText) {
                const QString user = dialog_ ? dialog_->userName() : stationUserName();
                emit events.powerRequested(actionKey(action), refusalMessage(action, errorName, errorText, user));
            });
    connect(&events, &events::StationEvents::loggedOut, this, &ExitControl::closeAll);
    connect(&events, &events::StationEvents::loggedIn, this, [this](const QString&, bool administrator) {
        if (!administrator)
            closeAll();
    });
}

void ExitControl::closeAll() {
    if (HelpWindow* help = help_) {
        help_ = nullptr;
        disconnect(help, &HelpWindow::closed, this, nullptr);  // so its close brings nothing back
        help->close();
    }
    if (dialog_)
        unloadDialog();
}

ExitControl::~ExitControl() {
    delete dialog_;
    delete help_;
}

void ExitControl::openDialog() {
    showDialog();
    window_.setEnabled(false);
}

void ExitControl::loadDialog() {
    dialog_ = new ExitDialog(&window_);
    connect(dialog_, &ExitDialog::confirmed, power_, &PowerControl::request);
    connect(dialog_, &ExitDialog::helpRequested, this, &ExitControl::openHelp);
    connect(dialog_, &QDialog::finished, this, &ExitControl::unloadDialog);
}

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
    if (!help_) {
        help_ = new HelpWindow(&window_);
        connect(help_, &HelpWindow::closed, this, &ExitControl::onHelpClosed);
    }
    help_->setEnabled(true);
    help_->show();
    help_->raise();
    help_->activateWindow();
    stackDialogOn(help_);
}

void ExitControl::stackDialogOn(QWidget* owner) {
    // The help window may lie over the console but never over the dialog and its buttons. The
    // window manager keeps a window over the one it belongs to, and reads which that is when the
    // window is shown: the dialog is shown again as the help window's (and the console's after).
    if (!dialog_ || !dialog_->windowHandle() || !owner->windowHandle() ||
        dialog_->windowHandle()->transientParent() == owner->windowHandle())
        return;
    const bool shown = dialog_->isVisible();
    if (shown)
        dialog_->hide();
    dialog_->windowHandle()->setTransientParent(owner->windowHandle());
    if (shown)
        dialog_->show();
}

void ExitControl::onHelpClosed() {
    help_ = nullptr;
    stackDialogOn(&window_);
    // The exit dialog comes back, loaded afresh if it was closed meanwhile. The console keeps the
    // state it has: only Command10 disables it.
    showDialog();
}

void ExitControl::showDialog() {
    if (!dialog_)
        loadDialog();
    dialog_->setEnabled(true);
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
    if (help_ && help_->isVisible())
        stackDialogOn(help_);
}

void ExitControl::showRefusal(PowerAction action, const QString& errorName, const QString& errorText) {
    const QString user = dialog_ ? dialog_->userName() : stationUserName();
    QWidget* parent = dialog_ ? static_cast<QWidget*>(dialog_.data()) : &window_;
    widgets::showMessage(parent, QStringLiteral("提示"), refusalMessage(action, errorName, errorText, user));
}

}  // namespace blend::access
