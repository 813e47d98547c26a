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

}  // namespace blend::widgets
