#include "blend/blend_console.h"

#include "app/form_zhu.h"

namespace blend::blending {

BlendConsole::BlendConsole(app::FormZhu& window) : QObject(&window), window_(window) {}

}  // namespace blend::blending
