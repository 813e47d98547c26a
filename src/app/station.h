#pragma once

#include "app/environment.h"

class QApplication;

namespace blend::app {

class FormZhu;

// The exit status of a start that found the station already running in its program folder.
constexpr int kAlreadyRunning = 3;

// Before the application object, which loads the platform plugin and its theme: plugins come from
// the installed Qt only, not from the program folder, which the station's user may write (Qt looks
// there by default), nor from folders that user's environment names (QT_PLUGIN_PATH,
// QT_QPA_PLATFORM_PLUGIN_PATH).
void keepPluginsToInstalledQt();

// Chinese for Qt's own texts (确定, 是, 否) and a CJK font for the whole station.
void prepareApplication(QApplication& app);

// Starts the station: the program folder's lock, the load step, the bindings, the timers, then the
// full-screen console and the event loop. A failed start-up shows one message box naming what
// failed and returns 1; a station already running in the folder is brought to the front and
// kAlreadyRunning returned, with nothing opened.
int runStation(QApplication& app, const Environment& env);

// The console full screen, kept there: minimising and moving it are undone.
void showConsole(FormZhu& window);
// The console and the dialogs open over it to the front (a second start asked for it).
void raiseStation(FormZhu& window);

}  // namespace blend::app
