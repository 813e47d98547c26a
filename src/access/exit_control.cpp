#include "access/exit_control.h"

#include "app/form_zhu.h"

namespace blend::access {

ExitControl::ExitControl(app::FormZhu& window) : QObject(&window), window_(window) {}

}  // namespace blend::access
