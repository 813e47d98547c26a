#include "app/command_line.h"
#include "app/gave_up_notice.h"
#include "app/station.h"

#include <QApplication>
#include <QLibraryInfo>

#include <cstdio>

namespace {

void write(std::FILE* to, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), to);
    std::fflush(to);
}

}  // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const auto asked = blend::app::readStationArguments(arguments);
    if (!asked.wrong.isEmpty()) {
        write(stderr,
              QStringLiteral("blendstation：无法识别的参数 %1\n").arg(asked.wrong) + blend::app::stationUsage());
        return 2;
    }
    if (asked.help) {
        write(stdout, blend::app::stationUsage());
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
