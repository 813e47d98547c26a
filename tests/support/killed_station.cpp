/*
 * Runs the driver as a child process, watches its output for the word "booked" and kills it at
 * once, so that a test can look at what the folder holds after a sudden end.
 */
#include "support/killed_station.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>

namespace blend::test {

QString bookThenKill(const QString& driver, const QString& folder) {
    QProcess station;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the driver run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    station.setProcessEnvironment(env);
    station.start(driver, {folder});
    if (!station.waitForStarted(5000))
        return QStringLiteral("the driver did not start: ") + station.errorString();
    QByteArray out;
    const QDeadlineTimer deadline(30'000);
    while (!out.contains("booked") && !deadline.hasExpired() && station.state() == QProcess::Running)
        if (station.waitForReadyRead(100))
            out += station.readAllStandardOutput();
    const bool booked = out.contains("booked");
    if (station.state() == QProcess::Running)
        ::kill(pid_t(station.processId()), SIGKILL);
    // Waits for the process to be gone, so that it no longer holds files in the folder when the
    // caller opens them.
    station.waitForFinished(5000);
    return booked ? QString() : QStringLiteral("no booking: ") + QString::fromLocal8Bit(station.readAllStandardError());
}

}  // namespace blend::test
