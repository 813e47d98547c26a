#pragma once

#include "controller_frame.h"

#include <QFile>
#include <QString>

namespace blend::sim {

// The controller's record of what it received: one JSON object per line, flushed at once so that a
// test or an operator tailing the file sees each frame as it arrives.
class FrameLog {
public:
    // An empty path or "-" writes to standard output; a file is appended to.
    bool open(const QString& path, QString* error);
    void write(const ControllerFrame& frame);

private:
    QFile file_;
};

}  // namespace blend::sim
