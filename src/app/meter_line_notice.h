#pragma once

#include "link/fwd.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <array>

class QMessageBox;
class QWidget;

namespace blend::app {

struct Environment;

// Tells the operator, without stopping anything, that the meter line keeps bringing garbage (the meter
// poll says when), naming the port, its device and the scales whose replies were refused.
// The notice is a non-modal box over the console: the receive handler and the timers go on while it
// is open, and it does not take the keyboard from an operator who is typing.
class MeterLineNotice : public QObject {
    Q_OBJECT
public:
    MeterLineNotice(QWidget* window, const link::PortLink& port, QString portName, const Environment& env);

    // The line has just turned bad; refused: the scales whose replies were refused lately.
    void tell(const std::array<bool, 4>& refused);

private:
    QString text(const std::array<bool, 4>& refused) const;

    QWidget* window_;
    const link::PortLink& port_;
    QString portName_;
    const Environment& env_;
    QPointer<QMessageBox> box_;
};

}  // namespace blend::app
