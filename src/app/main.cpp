#include "app/station.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("blendstation"));
    blend::app::prepareApplication(app);

    static const blend::app::SystemClock clock;
    blend::app::Environment env;
    env.programFolder = QApplication::applicationDirPath();
    env.clock = &clock;
    return blend::app::runStation(app, env);
}
