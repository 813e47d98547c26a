/*
 * Holds a window at its place and edits the X11 properties its window manager reads. WindowPin
 * filters the window's events: a move, resize or show restarts settle_, whose timeout calls
 * judge(), which either records the place through accept() or returns to it through restore(); a
 * minimise skips the wait. The free functions need no pin: each reads a property, changes it and
 * writes it back whole.
 */
#include "widgets/window_pin.h"

#include <xcb/xcb.h>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace blend::widgets {

WindowPin* WindowPin::pin(QWidget* window, Allowed allowed) {
    return new WindowPin(window, std::move(allowed));
}

WindowPin::WindowPin(QWidget* window, Allowed allowed)
    : QObject(window), window_(window), allowed_(std::move(allowed)) {
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(kSettleMs);
    connect(settle_, &QTimer::timeout, this, &WindowPin::judge);
    home_ = window->geometry();
    homeFullScreen_ = window->isFullScreen();
    window->installEventFilter(this);
    // A window already on screen may send no further Show, so its first judgement is started here.
    if (window->isVisible())
        settle_->start();
}

void WindowPin::accept() {
    home_ = window_->geometry();
    homeFullScreen_ = window_->isFullScreen();
    accepted_ = true;
}

// A caller's rule replaces the comparison with home_. Without one, a home that was full screen
// must still be so.
bool WindowPin::allowed() const {
    if (allowed_)
        return allowed_();
    return window_->geometry() == home_ && (!homeFullScreen_ || window_->isFullScreen());
}

bool WindowPin::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && window_->isVisible()) {
        switch (event->type()) {
            case QEvent::WindowStateChange:
                if (window_->isMinimized()) {
                    // Queued: the window system is still delivering the minimise.
                    QTimer::singleShot(0, this, &WindowPin::restore);
                    break;
                }
                // start() on a running timer starts it over: events at 0, 100 and 200 ms lead to
                // one judgement at 450 ms.
                settle_->start();
                break;
            case QEvent::Show:
            case QEvent::Move:
            case QEvent::Resize:
                settle_->start();
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// With a caller's rule each allowed place judged becomes the new home_, so a bad move goes back to
// the latest of them, not the first.
void WindowPin::judge() {
    if (!window_ || !window_->isVisible())
        return;
    // The window manager's own placement of a new window (its frame added) is the window's place.
    if (!accepted_ || allowed())
        accept();
    else
        restore();
}

// Changes made here come back through eventFilter() and restart settle_, so judge() also checks
// the outcome.
void WindowPin::restore() {
    if (!window_ || !window_->isVisible())
        return;
    Qt::WindowStates state = window_->windowState() & ~Qt::WindowMinimized;
    if (homeFullScreen_)
        state |= Qt::WindowFullScreen;
    window_->setWindowState(state);
    window_->setGeometry(home_);
    window_->show();
    window_->raise();
}

namespace {

// Null unless Qt runs on xcb and the window has its native handle; the callers then change
// nothing. Qt owns the connection, so it must not be closed here.
xcb_connection_t* x11Connection(QWidget* window) {
    // The offscreen platform may answer for X11 too, without a connection.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !x11 || !x11->connection() ||
        !window->windowHandle())
        return nullptr;
    return x11->connection();
}

// The 0 lets the server create a missing atom, so XCB_ATOM_NONE means the request failed. The
// reply is ours to free.
xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

}  // namespace

void keepOffTaskbar(QWidget* window) {
    xcb_connection_t* connection = x11Connection(window);
    if (!connection)
        return;
    const xcb_atom_t state = atomNamed(connection, "_NET_WM_STATE");
    const xcb_atom_t wanted[] = {atomNamed(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                 atomNamed(connection, "_NET_WM_STATE_SKIP_PAGER")};
    if (state == XCB_ATOM_NONE)
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    std::vector<xcb_atom_t> atoms;
    // The write below replaces the whole list, so states already set are read first and kept. The
    // 64 counts 32-bit units, the value length bytes: 12 bytes give 3 atoms.
    xcb_get_property_reply_t* current =
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 64), nullptr);
    if (current && current->format == 32 && current->type == XCB_ATOM_ATOM) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(current));
        atoms.assign(data, data + xcb_get_property_value_length(current) / int(sizeof(xcb_atom_t)));
    }
    std::free(current);
    for (const xcb_atom_t atom : wanted)
        if (atom != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), atom) == atoms.end())
            atoms.push_back(atom);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, std::uint32_t(atoms.size()),
                        atoms.data());
    xcb_flush(connection);
}

void limitWindowFunctions(QWidget* window, unsigned functions) {
    xcb_connection_t* connection = x11Connection(window);
    if (!connection)
        return;
    const xcb_atom_t motifHints = atomNamed(connection, "_MOTIF_WM_HINTS");
    if (motifHints == XCB_ATOM_NONE)
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    // flags, functions, decorations, input mode, status: the decorations stay as Qt set them.
    constexpr std::uint32_t kFunctionsGiven = 1;
    constexpr std::uint32_t kDecorationsGiven = 2;
    std::array<std::uint32_t, 5> hints{};
    xcb_get_property_reply_t* current =
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, id, motifHints, motifHints, 0, 5), nullptr);
    // Only a full set of five 32-bit fields, 20 bytes, is taken over; otherwise the hints start
    // from zeros.
    if (current && xcb_get_property_value_length(current) == int(sizeof hints))
        std::memcpy(hints.data(), xcb_get_property_value(current), sizeof hints);
    else
        hints[0] = 0;
    std::free(current);
    hints[0] |= kFunctionsGiven;
    hints[1] = functions;
    // Flags 0 have become 1 and now become 3, with all decorations asked for; flags 2 have become
    // 3, and hints[2] keeps its value.
    if (!(hints[0] & kDecorationsGiven)) {
        hints[0] |= kDecorationsGiven;
        hints[2] = 1;  // all
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, motifHints, motifHints, 32, 5, hints.data());
    xcb_flush(connection);
}

}  // namespace blend::widgets
