#include "app/command_line.h"

#include "app/gave_up_notice.h"
#include "app/station.h"
#include "core/terminal_text.h"

#include <QApplication>
#include <QLibraryInfo>

#include <cstdio>

namespace {

using blend::core::writeText;

}  // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const auto asked = blend::app::readStationArguments(arguments);
    if (!asked.wrong.isEmpty()) {
        writeText(stderr,
                  QStringLiteral("blendstation：无法识别的参数 %1\n").arg(asked.wrong) + blend::app::stationUsage());
        return 2;
    }
    if (asked.help) {
        writeText(stdout, blend::app::stationUsage());
        return 0;
    }

    blend::app::keepPluginsToInstalledQt();
    QApplication app(argc, argv);
    // Qt's own replay of the paths has kept them so; said again for every plugin loaded from now on.
    QCoreApplication::setLibraryPaths({QLibraryInfo::path(QLibraryInfo::PluginsPath)});
    QApplication::setApplicationName(QStringLiteral("blendstation"));
    blend::app::prepareApplication(app);
    // The user service's failure unit: only the notice, no port, database or lock.
    if (asked.gaveUp)
        return blend::app::showGaveUpNotice();

    static const blend::core::SystemClock clock;
    blend::app::Environment env;
    env.programFolder = QApplication::applicationDirPath();
    env.clock = &clock;
    return blend::app::runStation(app, env);
}
