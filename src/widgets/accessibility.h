#pragma once

class QWidget;

namespace blend::widgets {

// Lets screen readers and desktop automation reach every control by the name engineers know, in
// the console and in every dialog:
// - the window and each named control get their objectName as accessible description;
// - a frame or group is named by its caption, or by the "accessibleContext" it gives the boxes in it;
// - a box without a caption of its own is named by the label beside it (the label's buddy), prefixed
//   by the context of the frame it sits in ("一号仓 P值", "比例分配 1号");
// - a grid without a caption is named by its frame ("一班记录");
// - a value label (a label whose buddy label names it, such as a meter reading) keeps no name of its
//   own: what is read is its value as it changes ("123.4"), and its caption reaches assistive
//   technology as the labelled-by relation of the buddy.
void applyAccessibleNames(QWidget* root);

}  // namespace blend::widgets
