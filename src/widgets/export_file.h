#pragma once

#include <QString>
#include <functional>

class QSaveFile;
class QWidget;

namespace blend::widgets {

// The save dialog of the station's exports: the same dialog on every desktop and in the kiosk
// session, in the station's language, opening in folder with fileName offered. The path chosen, or
// empty when the operator cancelled.
QString askExportPath(QWidget* parent, const QString& title, const QString& folder, const QString& fileName,
                      const QString& suffix, const QString& types);

// Writes path through a temporary file beside it, renamed over it only once write() has written all
// of it: a failed export leaves the old file, or none, never half a file. Empty when written; else
// why not. Safe on any thread.
QString writeWholeFile(const QString& path, const std::function<bool(QSaveFile&)>& write);

}  // namespace blend::widgets
