#pragma once

#include <QObject>

namespace blend::app {
class FormZhu;
}

namespace blend::shift {

// The handover windows (Timer4), the shift booking (Command4).
class ShiftAccounting : public QObject {
    Q_OBJECT
public:
    explicit ShiftAccounting(app::FormZhu& window);

    // Timer4, every 10 s.
    void onWindowTick();
private:
    app::FormZhu& window_;
};

}  // namespace blend::shift
