#pragma once

class QWidget;

namespace blend::app {

// Lets screen readers and desktop automation find every control by the name engineers know: each
// named control gets its objectName as accessible description, and a box without a caption of its
// own gets an accessible name from the label beside it (the label's buddy), prefixed by the
// "accessibleContext" of the frame it sits in ("一号仓 P值", "比例分配 1号").
void applyAccessibleNames(QWidget* root);

}  // namespace blend::app
