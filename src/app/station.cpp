#include "app/station.h"

#include "app/form_zhu.h"
#include "app/run_marker.h"
#include "app/single_instance.h"
#include "app/termination.h"
#include "events/station_events.h"
#include "widgets/message_box.h"
#include "widgets/window_pin.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QScreen>
#include <QTranslator>
#include <algorithm>
#include <cstdio>

namespace blend::app {

void keepPluginsToInstalledQt() {
    qunsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
    // The application object adds the program folder to the plugin paths, then replays on them what
    // was changed before it existed: a path Qt knew that was taken away stays away. So the program
    // folder is made known (as QT_PLUGIN_PATH, which Qt reads at once) and then taken away with all
    // but the installed Qt's plugin folder.
    const QString folder = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).path();
    qputenv("QT_PLUGIN_PATH", QFile::encodeName(folder));
    QCoreApplication::libraryPaths();
    qunsetenv("QT_PLUGIN_PATH");
    QCoreApplication::setLibraryPaths({QLibraryInfo::path(QLibraryInfo::PluginsPath)});
}

void prepareApplication(QApplication& app) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));

    QFont font(QStringLiteral("Noto Sans CJK SC"), 10);
    font.setFamilies(
        {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("AR PL UMing CN"), QStringLiteral("WenQuanYi Zen Hei")});
    QApplication::setFont(font);
}

void showConsole(FormZhu& window) {
    // Without a window manager (a kiosk session) the full-screen request alone keeps the designed size.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        window.setGeometry(screen->geometry());
        window.setDisplayScale(
            std::clamp(std::min(screen->geometry().width() / 1024.0, screen->geometry().height() / 768.0), 1.0, 3.0));
    }
    // Nothing for the window manager to offer: no close, minimise, maximise, move or resize. Said
    // before the window is mapped, when the window manager reads it.
    window.winId();
    widgets::limitWindowFunctions(&window, 0);
    widgets::keepOffTaskbar(&window);
    window.showFullScreen();
    widgets::WindowPin::pin(&window);
}

void raiseStation(FormZhu& window) {
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowFullScreen);
    window.show();
    window.raise();
    // The dialogs open over the console come with it; the one the operator was using gets the focus.
    QWidget* focus = &window;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == &window || !top->isVisible())
            continue;
        top->raise();
        if (top->isEnabled())
            focus = top;
    }
    if (QWidget* modal = QApplication::activeModalWidget())
        focus = modal;
    focus->activateWindow();
}

int runStation(QApplication& app, const Environment& env) {
    // One station per program folder, decided before a port or the database is touched.
    StationLock lock(env.programFolder);
    switch (lock.acquire()) {
        case StationLock::Outcome::Acquired:
            break;
        case StationLock::Outcome::HeldByAnother: {
            const bool raised = lock.askToRaise();
            const QString text =
                QStringLiteral("配煤操作站已在运行（程序文件夹 %1），不能再启动一个。").arg(env.programFolder) +
                (raised ? QStringLiteral("\n已将正在运行的操作站显示在最前面。") : QString());
            std::fprintf(stderr, "blendstation: %s\n", text.toLocal8Bit().constData());
            widgets::showMessage(nullptr, QStringLiteral("提示"), text);
            return kAlreadyRunning;
        }
        case StationLock::Outcome::Failed:
            std::fprintf(stderr, "blendstation: %s\n", lock.error().toLocal8Bit().constData());
            widgets::showMessage(nullptr, QStringLiteral("启动失败"),
                                 lock.error() + QStringLiteral("\n\n配煤操作站无法启动，请排除故障后重新启动。"));
            return 1;
    }
    quitOnTerminationSignals(&app);
    RunMarker marker(env.programFolder, *env.clock);
    const std::optional<QDateTime> abnormalEnd = marker.begin();

    FormZhu window(env);
    try {
        window.load();
        window.start();
    } catch (const StartupFailure& failure) {
        window.halt();
        std::fprintf(stderr, "blendstation: %s\n", failure.message().toLocal8Bit().constData());
        widgets::showMessage(nullptr, QStringLiteral("启动失败"),
                             failure.message() + QStringLiteral("\n\n配煤操作站无法启动，请排除故障后重新启动。"));
        marker.end();
        return 1;
    }
    // A damaged DB1.mdb found after the console showed: said and ended as a start that failed.
    QObject::connect(&window, &FormZhu::startupFailed, &app, [&app](const QString& message) {
        std::fprintf(stderr, "blendstation: %s\n", message.toLocal8Bit().constData());
        for (QWidget* top : QApplication::topLevelWidgets())
            top->hide();
        widgets::showMessage(nullptr, QStringLiteral("启动失败"),
                             message + QStringLiteral("\n\n配煤操作站无法启动，请排除故障后重新启动。"));
        app.exit(1);
    });
    showConsole(window);
    lock.listen();
    QObject::connect(&lock, &StationLock::raiseRequested, &window, [&window] { raiseStation(window); });

    emit window.events().stationStarted(abnormalEnd.value_or(QDateTime()));
    if (abnormalEnd) {
        // Said once: this run's marker replaces the one that was left. The box waits for the
        // operator without holding up the console.
        const QString text = abnormalEndMessage(*abnormalEnd, env.clock->now());
        std::fprintf(stderr, "blendstation: %s\n", text.toLocal8Bit().constData());
        auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("提示"), text, QMessageBox::Ok, &window);
        box->setObjectName(QStringLiteral("restartNotice"));
        widgets::describeMessage(*box);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->show();
    }
    const int status = app.exec();
    if (status == 0)
        emit window.events().stationEnding();
    marker.end();
    return status;
}

}  // namespace blend::app
