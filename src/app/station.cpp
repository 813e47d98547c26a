#include "app/station.h"

#include "app/form_zhu.h"
#include "app/message_box.h"

#include <QApplication>
#include <algorithm>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QScreen>
#include <QTranslator>

namespace blend::app {

void prepareApplication(QApplication& app) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));

    QFont font(QStringLiteral("Noto Sans CJK SC"), 10);
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("AR PL UMing CN"),
                      QStringLiteral("WenQuanYi Zen Hei")});
    QApplication::setFont(font);
}

int runStation(QApplication& app, const Environment& env) {
    FormZhu window(env);
    try {
        window.load();
        window.start();
    } catch (const StartupFailure& failure) {
        showMessage(nullptr, QStringLiteral("启动失败"),
                    failure.message() + QStringLiteral("\n\n配煤操作站无法启动，请排除故障后重新启动。"));
        return 1;
    }
    // Without a window manager (a kiosk session) the full-screen request alone keeps the designed size.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        window.setGeometry(screen->geometry());
        window.setDisplayScale(std::clamp(std::min(screen->geometry().width() / 1024.0,
                                                   screen->geometry().height() / 768.0),
                                          1.0, 3.0));
    }
    window.showFullScreen();
    return app.exec();
}

}  // namespace blend::app
