#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace blend::widgets {

// The station's modal message boxes: no icon, Chinese buttons, the title and text given.
// Returns the button pressed.
QMessageBox::StandardButton showMessage(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// Gives a box its message as accessible description (the title is its name), so a screen reader
// reads what the box says, not only its title. Call again after the text changes.
void describeMessage(QMessageBox& box);

}  // namespace blend::widgets
