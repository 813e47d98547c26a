#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>

class QTimer;
class QWidget;

namespace blend::widgets {

// Keeps a top-level window up and in its place whatever the window manager is asked to do (a
// keyboard shortcut, a title-bar button, another program): a minimise is undone at once, and a move
// or resize that leaves the window where it may not be is undone once the window manager has
// finished it (during a drag it would only fight the pointer).
//
//     WindowPin::pin(dialog);                                   // stays where it was placed
//     WindowPin::pin(help, [&] { return !covers(buttons); });   // anywhere but there
class WindowPin : public QObject {
    Q_OBJECT
public:
    // Whether the window's current place is allowed; by default only the place the window manager
    // gave it when it was shown.
    using Allowed = std::function<bool()>;

    // The pin lives as long as the window.
    static WindowPin* pin(QWidget* window, Allowed allowed = {});

    // Takes the window's current place as its own (after the station itself moved it).
    void accept();

    // How long the window manager's moves must have stopped before one is judged.
    static constexpr int kSettleMs = 250;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowPin(QWidget* window, Allowed allowed);
    void judge();
    void restore();
    bool allowed() const;

    QPointer<QWidget> window_;
    Allowed allowed_;
    QRect home_;
    bool homeFullScreen_ = false;
    bool accepted_ = false;
    QTimer* settle_ = nullptr;
};

// What the window manager offers for a window: its title-bar buttons, its window menu and the
// actions its keyboard shortcuts and other programs may ask for (the Motif window manager hints,
// which xfwm4 follows). Only on X11; elsewhere nothing is changed. Call once the window exists.
enum WindowFunction : unsigned {
    kWindowResize = 2,
    kWindowMove = 4,
    kWindowMinimise = 8,
    kWindowMaximise = 16,
    kWindowClose = 32,
};
void limitWindowFunctions(QWidget* window, unsigned functions);

// Asks the window manager to list window in no taskbar and no pager (EWMH's skip states). Called
// before the window is first shown; Qt keeps these states when it sets its own.
void keepOffTaskbar(QWidget* window);

}  // namespace blend::widgets
