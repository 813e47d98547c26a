#pragma once

#include "core/shift.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <array>

namespace blend::app {
class FormZhu;
}

namespace blend::shift {

// The handover windows (Timer4) and the shift booking (Command4).
class ShiftAccounting : public QObject {
    Q_OBJECT
public:
    explicit ShiftAccounting(app::FormZhu& window);

    // Timer4, every 10 s: opens and closes the handover button, flags the shift that may be booked,
    // and shows the button again in the first minute of each shift.
    void onWindowTick();

    // Command4: books the flagged shift (and for shift 3 the day) in one transaction. When the
    // database refuses, nothing is booked, the operator is told why, and the button stays for a retry.
    void book();

private:
    // What the booking reads once: the labels cannot change while it runs.
    struct Reading {
        QString today;                  // "yyyy-mm-dd"
        std::array<QString, 4> shown;   // Lab1_lei .. Lab4_lei
        std::array<bool, 4> reported{}; // false while a label still shows the start-up "0"
    };

    void bookShift(core::ShiftCode shift, const Reading& reading);
    void bookDay(const Reading& reading);

    app::FormZhu& window_;
};

}  // namespace blend::shift
