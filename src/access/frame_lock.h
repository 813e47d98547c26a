#pragma once

class QWidget;

namespace blend::access {

// Locks a control that lies outside a frame together with that frame: from now on it is enabled
// exactly while the frame is, whoever enables or disables the frame.
void lockWithFrame(QWidget* control, QWidget* frame);

}  // namespace blend::access
