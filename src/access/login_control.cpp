#include "access/login_control.h"

#include "app/form_zhu.h"

namespace blend::access {

LoginControl::LoginControl(app::FormZhu& window) : QObject(&window), window_(window) {}

}  // namespace blend::access
