#pragma once

#include "app/environment.h"

class QApplication;

namespace blend::app {

// Chinese for Qt's own texts (确定, 是, 否) and a CJK font for the whole station.
void prepareApplication(QApplication& app);

// Starts the station: the load step, the bindings, the timers, then the full-screen console and the
// event loop. A failed start-up shows one message box naming what failed and returns 1.
int runStation(QApplication& app, const Environment& env);

}  // namespace blend::app
