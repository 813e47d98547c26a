// The console, in-process on its real database and ports, with its clock driven from handover window
// to handover window: it books shift after shift without pause until it is killed. bench/crash_safety.py
// kills it at random moments and checks the database after each kill.
//
//     booking_crash_driver PROGRAM_FOLDER
//
// PROGRAM_FOLDER holds DB1.mdb and the COM links (the plant simulator's). Booking k (1, 2, 3, ...)
// books shift (k-1) % 3 + 1 of day 2026-01-01 + (k-1) / 3; it carries on from the bookings already in
// the file. Before each press the meter labels get totals that grow with k, and the texts pressed
// with are appended to PROGRAM_FOLDER/attempts.log as "k date t1 t2 t3 t4": the checker's record of
// what a booking, if it is in the file, must hold. Prints "ready" once the console has started (and
// the file has been recovered), then waits for a line on stdin before it books: the checker reads the
// file in between.
#include "app/form_zhu.h"
#include "shift/shift_accounting.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <cstdio>

namespace {

class DrivenClock final : public blend::core::Clock {
public:
    QDateTime now() const override { return now_; }
    void set(const QDateTime& t) { now_ = t; }

private:
    QDateTime now_ = QDateTime(QDate(2026, 1, 1), QTime(7, 50));
};

long long bookingsInFile(const QString& dbPath) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    long long n = -1;
    if (sqlite3_prepare_v2(db,
                           "SELECT (SELECT count(*) FROM banchan1) + (SELECT count(*) FROM banchan2) + "
                           "(SELECT count(*) FROM banchan3)",
                           -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return n;
}

// Totals in tenths for booking k: they grow by a different step per bin.
long long totalTenths(long long k, int bin) {
    return k * (113 + 71 * bin) + (k * 7 + bin) % 10;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: booking_crash_driver PROGRAM_FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    DrivenClock clock;
    blend::app::Environment env;
    env.programFolder = folder;
    env.clock = &clock;
    blend::app::FormZhu window(env);
    try {
        window.load();
        window.start();
    } catch (const blend::app::StartupFailure& f) {
        std::fprintf(stderr, "start-up failed: %s\n", qPrintable(f.message()));
        return 1;
    }
    const long long done = bookingsInFile(env.databasePath());
    if (done < 0)
        return 1;
    const int log = ::open((folder + QStringLiteral("/attempts.log")).toLocal8Bit().constData(),
                           O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (log < 0)
        return 1;
    std::array<QLabel*, 4> labels{};
    for (int b = 0; b < 4; ++b)
        labels[b] = window.findChild<QLabel*>(QStringLiteral("Lab%1_lei").arg(b + 1));
    auto* handover = window.findChild<QPushButton*>(QStringLiteral("Command4"));
    auto& accounting = window.shiftAccounting();
    std::printf("ready %lld\n", done);
    std::fflush(stdout);
    char go[16];
    if (!std::fgets(go, sizeof go, stdin))
        return 0;

    const QTime reveal[] = {QTime(0, 0, 30), QTime(8, 0, 30), QTime(16, 0, 30)};
    const QTime inWindow[] = {QTime(7, 56), QTime(15, 56), QTime(23, 56)};
    for (long long k = done + 1;; ++k) {
        const int shift = static_cast<int>((k - 1) % 3);
        const QDate day = QDate(2026, 1, 1).addDays((k - 1) / 3);
        clock.set(QDateTime(day, reveal[shift]));
        accounting.onWindowTick();
        clock.set(QDateTime(day, inWindow[shift]));
        accounting.onWindowTick();
        QString line = QStringLiteral("%1 %2").arg(k).arg(day.toString(QStringLiteral("yyyy-MM-dd")));
        for (int b = 0; b < 4; ++b) {
            const long long t = totalTenths(k, b + 1);
            labels[b]->setText(QStringLiteral("%1.%2").arg(t / 10).arg(t % 10));
            line += u' ' + labels[b]->text();
        }
        const QByteArray bytes = (line + u'\n').toUtf8();
        if (::write(log, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size())
            return 1;
        if (!handover->isEnabled() || handover->isHidden()) {
            std::fprintf(stderr, "booking %lld: the handover button is not available\n", k);
            return 1;
        }
        handover->click();
        // Let the meter poll and its replies run between bookings, as on the plant.
        QApplication::processEvents();
    }
}
