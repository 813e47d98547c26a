#pragma once

#include "core/settings.h"

#include <QString>

namespace blend::app {

// blendstation.ini as QSettings reads it, checked against core::stationSettings(). A missing file
// means every default, quietly (an older installation has none); a file QSettings cannot read is
// one warning and every default. Anything but a regular file at path (a link, a FIFO, a folder) is
// refused: StartupFailure naming it.
core::SettingValues readSettingsFile(const QString& path);

}  // namespace blend::app
