/*
 * Runs modal message boxes that also carry their text for screen readers, described before exec()
 * blocks.
 */
#include "widgets/message_box.h"

namespace blend::widgets {

QMessageBox::StandardButton showMessage(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    QMessageBox box(QMessageBox::NoIcon, title, text, buttons, parent);
    // With NoButton, QMessageBox chooses the default button itself.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    describeMessage(box);
    // exec() gives the standard button as an int.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void describeMessage(QMessageBox& box) {
    box.setAccessibleDescription(box.text());
}

}  // namespace blend::widgets
