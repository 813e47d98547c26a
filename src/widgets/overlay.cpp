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
    // Raised only when placed anew: widgets placed in one parent would otherwise take turns at the
    // top at every relayout, each turn a repaint of itself and of what lies behind it.
    const QRect rect = where_();
    if (placed_->geometry() == rect && placed_->testAttribute(Qt::WA_WState_Created))
        return;
    placed_->setGeometry(rect);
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
