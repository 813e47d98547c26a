#pragma once

#include "core/clock.h"

#include <QString>

namespace blend::app {

// Everything outside the process that the station reaches, handed to the main window: main() builds
// the real one, tests build one with a temporary program folder and a settable clock. The serial
// ports are real devices found through the program folder (COM1, COM2 links), so tests point those
// links at pseudo-terminals.
struct Environment {
    // Holds DB1.mdb, blendstation.sqlite, blendstation.ini, BOOK.xls, alarm.wav and the port links.
    QString programFolder;
    const core::Clock* clock = nullptr;

    QString databasePath() const { return programFolder + QStringLiteral("/DB1.mdb"); }
    // The station's own file, attached on DB1.mdb's connection (db/station_store.h).
    QString storePath() const { return programFolder + QStringLiteral("/blendstation.sqlite"); }
    QString settingsPath() const { return programFolder + QStringLiteral("/blendstation.ini"); }
    // The alarm tone, made at build time and installed beside the station.
    QString alarmTonePath() const { return programFolder + QStringLiteral("/alarm.wav"); }
};

}  // namespace blend::app
