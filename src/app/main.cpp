#include "app/gave_up_notice.h"
#include "app/station.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("blendstation"));
    blend::app::prepareApplication(app);
    // The user service's failure unit: only the notice, no port, database or lock.
    if (QApplication::arguments().contains(QStringLiteral("--gave-up")))
        return blend::app::showGaveUpNotice();

    static const blend::core::SystemClock clock;
    blend::app::Environment env;
    env.programFolder = QApplication::applicationDirPath();
    env.clock = &clock;
    return blend::app::runStation(app, env);
}
