#pragma once

#include "access/help_window.h"

#include <QObject>
#include <QPointer>
#include <vector>

class QWidget;

namespace blend::access {

// The operating procedure, for every account and with nobody logged in: one help window at a time,
// opened from the console (F1, 帮助) or from one of its dialogs (the exit dialog's 帮助, F1). The
// help window lies over the console but never over the dialog it was opened from, nor over a dialog
// shown while it is open: those are kept above it until it closes.
class HelpControl : public QObject {
    Q_OBJECT
public:
    explicit HelpControl(QWidget& console);
    ~HelpControl() override;

    // The open help window, or null.
    HelpWindow* window() const { return help_; }

    // Shows the help window (the same one when it is open) and brings it forward; from: the window
    // it was opened from, kept above it; null or the console: none.
    HelpWindow* open(QWidget* from = nullptr);
    // A dialog shown over the console while the help window is open stays above the help window.
    void keepAbove(QWidget* dialog);

signals:
    // The help window was closed; the dialogs kept above it are stacked on the console again.
    void closed();

private:
    void onClosed();
    // Has the window manager stack the window on owner: it reads that when the window is shown.
    static void stackOn(QWidget* window, QWidget* owner);

    QWidget& console_;
    QPointer<HelpWindow> help_;
    std::vector<QPointer<QWidget>> above_;
};

}  // namespace blend::access
