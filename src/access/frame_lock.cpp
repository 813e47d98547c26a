#include "access/frame_lock.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace blend::access {

namespace {

class FrameLock : public QObject {
public:
    FrameLock(QWidget* control, QWidget* frame) : QObject(control), control_(control) {
        frame->installEventFilter(this);
        follow(frame);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Sent to the frame itself, and to every widget under it, whenever its enabled state changes.
        if (event->type() == QEvent::EnabledChange)
            follow(static_cast<QWidget*>(watched));
        return false;
    }

private:
    // The frame's own setting, not what a disabled window above both makes of it.
    void follow(const QWidget* frame) {
        if (control_)
            control_->setEnabled(!frame->testAttribute(Qt::WA_ForceDisabled));
    }

    QPointer<QWidget> control_;
};

}  // namespace

void lockWithFrame(QWidget* control, QWidget* frame) {
    new FrameLock(control, frame);
}

}  // namespace blend::access
