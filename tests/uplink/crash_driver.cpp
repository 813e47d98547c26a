// A station console in a process of its own, for the test that kills it: started on the program
// folder given, with the clock in shift 2's handover window, it books that shift, says "booked" on
// standard output and runs on until it is killed.
#include "app/form_zhu.h"
#include "shift/shift_accounting.h"
#include "support/manual_clock.h"
#include "support/message_box_answerer.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: uplink_crash_driver PROGRAM_FOLDER\n");
        return 2;
    }
    blend::test::ManualClock clock;
    clock.set(QDateTime(QDate(2026, 12, 22), QTime(15, 55)));
    blend::app::Environment env;
    env.programFolder = QString::fromLocal8Bit(argv[1]);
    env.clock = &clock;
    blend::test::MessageBoxAnswerer answerer;
    blend::app::FormZhu window(env);
    window.load();
    window.start();
    for (int b = 1; b <= 4; ++b)
        window.findChild<QLabel*>(QStringLiteral("Lab%1_lei").arg(b))->setText(QStringLiteral("%1.5").arg(b * 100));
    window.shiftAccounting().onWindowTick();
    window.findChild<QPushButton*>(QStringLiteral("Command4"))->click();
    std::printf("booked\n");
    std::fflush(stdout);
    return app.exec();
}
