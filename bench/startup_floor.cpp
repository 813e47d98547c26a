// The least a Qt Widgets console of the station's size costs to come up on this machine: a
// frameless full-screen window on the console's blue, with as many labels in the console's CJK font
// as the console has, and nothing else (no database, no ports, no style sheet per part). startup_bench
// --floor times it exactly as it times the station, so the two figures can be read side by side.
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QScreen>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    window.setStyleSheet(QStringLiteral("background-color: rgb(0, 0, 192); color: yellow;"));
    auto* grid = new QGridLayout(&window);
    for (int i = 0; i < 80; ++i)
        grid->addWidget(new QLabel(QStringLiteral("累计量 %1").arg(i), &window), i / 8, i % 8);
    // As the console does: the whole screen by geometry, not by asking a window manager.
    window.setGeometry(window.screen()->geometry());
    window.show();
    return app.exec();
}
