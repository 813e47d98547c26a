#include "shift/shift_accounting.h"

#include "app/form_zhu.h"

namespace blend::shift {

ShiftAccounting::ShiftAccounting(app::FormZhu& window) : QObject(&window), window_(window) {}

void ShiftAccounting::onWindowTick() {}

}  // namespace blend::shift
