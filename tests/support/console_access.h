#pragma once

#include "app/form_zhu.h"
#include "shift/shift_accounting.h"

// The test's own source includes "ui_form_zhu.h" too, so that the build generates it for its program.

namespace blend::test {

// The console's generated controls, for tests that drive them by the names the .ui file gives them.
// The product reaches them only inside app/.
struct ConsoleAccess {
    static Ui::form_zhu& ui(app::FormZhu& window) { return *window.ui_; }
};

inline Ui::form_zhu& consoleUi(app::FormZhu& window) {
    return ConsoleAccess::ui(window);
}

// The console's meters as the window hands them to the shift accounting.
inline shift::MeterTotals consoleMeters(app::FormZhu& window) {
    return {window.bins().total, [&window](int bin) { return window.meterIsStale(bin); }};
}

}  // namespace blend::test
