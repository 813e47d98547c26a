#pragma once

#include <functional>

class QAbstractButton;
class QWidget;

namespace blend::widgets {

// Enter (either key) presses the main button and Esc cancels, anywhere in the area: a window (a
// password dialog) or a group within one (the console's login). The press goes through the button,
// so a button that is disabled (a check still running, say) ignores it as it ignores a click.
// A push button that has the focus takes Enter itself, as in the desktop dialogs operators know.
void bindDialogKeys(QWidget* area, QAbstractButton* main, std::function<void()> cancel);

}  // namespace blend::widgets
