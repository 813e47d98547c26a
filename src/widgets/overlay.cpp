/*
 * Positions a widget from a callback each time a watched widget changes. place() makes the filter
 * object a child of the placed widget, installs it on the watched ones and positions once; later
 * events reach update() through eventFilter().
 */
#include "widgets/overlay.h"

#include <QEvent>
#include <QWidget>

namespace blend::widgets {

Overlay::Overlay(QWidget* placed, Where where) : QObject(placed), placed_(placed), where_(std::move(where)) {}

Overlay* Overlay::place(QWidget* placed, Where where, std::initializer_list<QWidget*> watched) {
    auto* overlay = new Overlay(placed, std::move(where));
    for (QWidget* w : watched)
        w->installEventFilter(overlay);
    overlay->update();
    return overlay;
}

void Overlay::update() {
    if (!placed_)
        return;
    placed_->setGeometry(where_());
    // Siblings stacked above would otherwise cover it.
    placed_->raise();
}

bool Overlay::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::LayoutRequest:
            update();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace blend::widgets
