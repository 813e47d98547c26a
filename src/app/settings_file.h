#pragma once

#include "core/settings.h"

#include <QString>

namespace blend::app {

// blendstation.ini as QSettings reads it, checked against core::stationSettings(). A missing file
// means every default, quietly (an older installation has none); a file QSettings cannot read, or
// that is not text, is one warning and every default. Its lines are checked first
// (core::checkSettingsFile): an unknown or repeated group or key is named too. Anything but a regular
// file at path (a link, a FIFO, a folder) is refused: StartupFailure naming it.
core::SettingValues readSettingsFile(const QString& path);

}  // namespace blend::app
