/*
 * Polls every 10 ms for an active modal message box, notes what it shows and presses a button. The
 * timer keeps firing inside the box's own event loop, so the handler that opened the box can go
 * on.
 */
#include "message_box_answerer.h"

#include <QAbstractButton>
#include <QApplication>

namespace blend::test {

MessageBoxAnswerer::MessageBoxAnswerer() {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, &MessageBoxAnswerer::poll);
    timer_.start();
}

MessageBoxAnswerer::~MessageBoxAnswerer() = default;

void MessageBoxAnswerer::poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    Seen s;
    s.title = box->windowTitle();
    s.text = box->text();
    s.hasIcon = box->icon() != QMessageBox::NoIcon;
    for (QAbstractButton* b : box->buttons())
        s.buttons.push_back(box->standardButton(b));
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    // A queued answer is used up by this box even if the box has no such button; it is then
    // rejected.
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.erase(answers_.begin());
    } else if (s.buttons.size() == 1) {
        answer = s.buttons.front();
    }
    seen_.push_back(s);
    if (QAbstractButton* b = box->button(answer))
        b->click();
    else
        box->reject();
}

}  // namespace blend::test
