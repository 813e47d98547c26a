#include "access/help_control.h"

#include <QWindow>
#include <algorithm>

namespace blend::access {

HelpControl::HelpControl(QWidget& console) : QObject(&console), console_(console) {}

HelpControl::~HelpControl() {
    // A top-level window of its own, so not deleted with the console.
    delete help_.data();
}

HelpWindow* HelpControl::open(QWidget* from) {
    if (!help_) {
        help_ = new HelpWindow(&console_);
        connect(help_, &HelpWindow::closed, this, &HelpControl::onClosed);
    }
    help_->setEnabled(true);
    help_->show();
    help_->raise();
    help_->activateWindow();
    keepAbove(from);
    return help_;
}

void HelpControl::keepAbove(QWidget* dialog) {
    if (!help_ || !help_->isVisible() || !dialog)
        return;
    dialog = dialog->window();
    // The window manager keeps only a dialog over the window it belongs to; a plain window (the
    // trend) stacked on the help window would drop below the console once the help is clicked.
    if (dialog == console_.window() || dialog == help_ || dialog->windowType() != Qt::Dialog)
        return;
    above_.erase(std::remove(above_.begin(), above_.end(), nullptr), above_.end());
    if (std::find(above_.begin(), above_.end(), dialog) == above_.end())
        above_.emplace_back(dialog);
    stackOn(dialog, help_);
}

void HelpControl::stackOn(QWidget* window, QWidget* owner) {
    QWindow* handle = window->windowHandle();
    QWindow* ownerHandle = owner->window()->windowHandle();
    if (!handle || !ownerHandle || handle->transientParent() == ownerHandle)
        return;
    const bool shown = window->isVisible();
    if (shown)
        window->hide();
    handle->setTransientParent(ownerHandle);
    if (shown) {
        window->show();
        window->raise();
        window->activateWindow();
    }
}

void HelpControl::onClosed() {
    help_ = nullptr;
    const auto above = std::exchange(above_, {});
    for (const QPointer<QWidget>& dialog : above)
        if (dialog)
            stackOn(dialog, &console_);
    emit closed();
}

}  // namespace blend::access
