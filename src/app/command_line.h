#pragma once

#include <QString>
#include <QStringList>

namespace blend::app {

// What the station's command line asks for. It is read before Qt starts, so that --help and a
// mistyped option are answered on a PC without a display too.
struct StationArguments {
    bool help = false;    // --help, -h: the usage on standard output
    bool gaveUp = false;  // --gave-up: the notice of the user service's failure unit only
    QString wrong;        // the first argument neither the station's nor Qt's; empty when none
};

// arguments: as main() has them, the program first. Qt's own options (-platform offscreen,
// -display :1, -style=fusion ...) are let through for Qt to take.
StationArguments readStationArguments(const QStringList& arguments);

// The usage, in the operator's language.
QString stationUsage();

}  // namespace blend::app
