#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>
#include <initializer_list>
#include <vector>

class QWidget;

namespace blend::widgets {

// Keeps a widget that lies outside every layout in a place worked out from the widgets around it,
// whenever one of those moves, changes size or shows. For additions that must not push the form's
// own controls about: they go into room the form leaves free.
//
//     Overlay::place(mark, [box] { return QRect(box->width() - 60, 0, 56, 18); }, {box});
class Overlay : public QObject {
public:
    // Where the widget goes, in its parent's coordinates.
    using Where = std::function<QRect()>;

    // The overlay lives as long as the placed widget.
    static Overlay* place(QWidget* placed, Where where, std::initializer_list<QWidget*> watched);

    void update();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Overlay(QWidget* placed, Where where);

    QPointer<QWidget> placed_;
    Where where_;
};

}  // namespace blend::widgets
