// A power cut during and after a shift booking: the station's own booking on its own connection,
// through a VFS that fails one sync point as a power cut and leaves the disk as the cut would.
#include "support/message_box_answerer.h"
#include "support/power_cut_vfs.h"
#include "support/shift_station.h"

#include "db/binding.h"
#include "db/database.h"
#include "events/station_events.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QFile>

using namespace blend;

namespace {

const QDate kDay(2026, 12, 22);

struct Booking {
    const char* what;
    QTime at;
};

const Booking kShift2{"shift 2: shift row and cunchu", QTime(15, 56)};
const Booking kShift3{"shift 3: shift row, cunchu, day row and cunchu2", QTime(23, 57)};

// DB1.mdb's tables and the action log beside it: a booking and its log entry are one transaction, so
// they are on the disk together or not at all.
QStringList bookingRecords(const test::ShiftStation& s) {
    QStringList all = test::allTables(s.folder.dbPath());
    for (const QString& row : test::tableRows(s.env.storePath(), QStringLiteral("action_log")))
        all << QStringLiteral("action_log:") + row;
    return all;
}

// What a normal open finds after the power is back.
struct Disk {
    bool journalBack = false;  // a journal lay beside the file (the open rolls it back when it is hot)
    QString quickCheck;
    QStringList tables;
};

QString quickCheck(db::Database& db) {
    sqlite3_stmt* stmt = nullptr;
    QString result = QStringLiteral("(quick_check did not run)");
    if (sqlite3_prepare_v2(db.handle(), "PRAGMA quick_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    else
        result = QString::fromUtf8(sqlite3_errmsg(db.handle()));
    sqlite3_finalize(stmt);
    return result;
}

// A started console with earlier bookings in its tables, its database reached through the power-cut
// VFS, and a booking due with the meters showing new totals.
struct CutStation {
    std::unique_ptr<test::PowerCutVfs> vfs;  // first made, last gone: it outlives the station's connection
    test::ShiftStation s;
    test::MessageBoxAnswerer answerer;  // a refused booking shows a modal box
    QStringList unbooked;               // every table just before the press

    // oldSetting: the connection as it was opened before, synchronous=FULL with a rollback journal.
    explicit CutStation(const Booking& booking, bool oldSetting = false) {
        s.sql(QStringLiteral("update cunchu set yihao='5000.1', erhao='12', sanhao=0, sihao='50.5'"));
        s.sql(QStringLiteral("update cunchu2 set yihaoL='4000.0', erhaoL='10.5', sanhaoL=0, sihaoL=0"));
        for (const char* table : {"banchan1", "banchan2", "banchan3", "yuebao"})
            s.sql(QStringLiteral("insert into %1 values ('2026-12-21', 1, 2, 3, 4)").arg(QLatin1String(table)));
        vfs = std::make_unique<test::PowerCutVfs>();
        s.clock.set(QDateTime(kDay, booking.at));
        s.start();
        if (oldSetting) {
            // Both files: a booking commits DB1.mdb and its log entry in blendstation.sqlite together.
            s.window->cunchu().database()->exec(QStringLiteral("PRAGMA synchronous=FULL"));
            s.window->cunchu().database()->exec(QStringLiteral("PRAGMA station.synchronous=FULL"));
        }
        s.setTotals({"5678.9", "20.0", "0.0", "100.0"});
        s.tickAt(kDay, booking.at);
        unbooked = bookingRecords(s);
    }

    // The press of "交  班", the power failing at the given sync point of it (0: not during it).
    void book(int cutAt) {
        vfs->cutAt(cutAt);
        s.press();
    }

    // The power goes: the station's connection ends with it, the disk keeps what survived, and the
    // station's own open (which rolls back a hot journal) reads it again.
    Disk powerBack() {
        s.window.reset();
        EXPECT_EQ(vfs->openFiles(), 0) << "the station's connection is still open";
        vfs->restoreDisk();
        vfs.reset();
        Disk disk;
        disk.journalBack = QFile::exists(s.folder.dbPath() + QStringLiteral("-journal"));
        try {
            // With the station's file attached, as the station opens: a hot journal of either file is
            // rolled back, and the super journal of a commit over both decides for both.
            auto db = db::Database::open(s.folder.dbPath(), db::Database::Contents::Station,
                                         db::Database::Check::AtOpen, s.env.storePath());
            disk.quickCheck = quickCheck(*db);
        } catch (const db::DbError& e) {
            disk.quickCheck = e.message();
        }
        disk.tables = bookingRecords(s);
        return disk;
    }
};

}  // namespace

// Cut at each sync point of a booking in turn, the file is sound and holds the booking wholly (the
// shift row and the moved totals, for shift 3 also the day row and cunchu2) or not at all.
TEST(PowerCut, ABookingCutAtAnySyncPointIsWhollyThereOrWhollyAbsent) {
    for (const Booking& booking : {kShift2, kShift3}) {
        SCOPED_TRACE(booking.what);
        QStringList booked;
        int syncPoints = 0;
        {
            CutStation uncut(booking);
            uncut.book(0);
            syncPoints = uncut.vfs->syncPoints();
            booked = bookingRecords(uncut.s);
            ASSERT_NE(booked, uncut.unbooked);
            ASSERT_TRUE(booked.last().contains(QStringLiteral("shift_booked"))) << booked.last().toStdString();
            ASSERT_TRUE(uncut.answerer.seen().empty());
            // Power off right after: a booking the station showed as done is on the disk.
            const Disk disk = uncut.powerBack();
            EXPECT_EQ(disk.quickCheck, QStringLiteral("ok"));
            EXPECT_EQ(disk.tables, booked);
        }
        ASSERT_GT(syncPoints, 0);

        QStringList outcomes;
        for (int cut = 1; cut <= syncPoints; ++cut) {
            SCOPED_TRACE(testing::Message() << "cut at sync point " << cut << " of " << syncPoints);
            CutStation station(booking);
            station.book(cut);
            ASSERT_TRUE(station.vfs->powerCut());
            // Were the station still running, it would say the booking failed, not crash; or, for a
            // cut past the commit point of the two files' commit (the super journal gone), that it
            // was booked, and then it must be there.
            const bool toldDone = station.answerer.seen().empty();
            if (!toldDone) {
                ASSERT_EQ(station.answerer.seen().size(), 1u);
                EXPECT_EQ(station.answerer.seen()[0].title, QStringLiteral("错误"));
            }
            const Disk disk = station.powerBack();
            if (toldDone) {
                EXPECT_EQ(disk.tables, booked) << "told booked, yet not on the disk";
            }
            EXPECT_EQ(disk.quickCheck, QStringLiteral("ok"));
            const QString how = disk.journalBack ? QStringLiteral("+journal") : QString();
            if (disk.tables == booked)
                outcomes << QStringLiteral("there") + how;
            else if (disk.tables == station.unbooked)
                outcomes << QStringLiteral("absent") + how;
            else
                ADD_FAILURE() << "half a booking:\n" << disk.tables.join(u'\n').toStdString();
        }
        RecordProperty(booking.at.hour() == 15 ? "shift2" : "shift3", outcomes.join(u' ').toStdString());
    }
}

// A booking is committed; the next write on the connection is cut at its first sync. The booking
// stays. With the old setting a booking of DB1.mdb alone did not: its journal was deleted without a
// directory sync, so the cut brings it back and the next open rolls the booking back. That row
// shows the power-cut model sees the fault this setting guards against. A booking with its log entry
// commits over both files through a super journal, whose deletion (the commit point) the engine
// always syncs: the journal that comes back names a super journal that is gone and is not hot.
TEST(PowerCut, ACutInTheNextWriteLeavesACommittedBookingInPlace) {
    const struct {
        const char* what;
        bool oldSetting;
        bool withLogEntry;
        bool kept;
        bool journalBack;
    } cases[] = {
        {"as the station opens the database", false, true, true, false},
        {"old setting, booking and log entry over both files", true, true, true, true},
        {"old setting, DB1.mdb alone: journal deleted without a directory sync", true, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CutStation station(kShift3, c.oldSetting);
        if (!c.withLogEntry)
            station.s.window->events().setRecorder(nullptr);
        station.book(0);
        ASSERT_TRUE(station.answerer.seen().empty());
        const QStringList booked = bookingRecords(station.s);
        ASSERT_NE(booked, station.unbooked);

        station.vfs->cutAt(1);
        EXPECT_THROW(station.s.window->cunchu().database()->exec(
                         QStringLiteral("update canshu set zongliang='99.0' where xuhao=1")),
                     db::DbError);
        ASSERT_TRUE(station.vfs->powerCut());
        const Disk disk = station.powerBack();
        EXPECT_EQ(disk.journalBack, c.journalBack);
        EXPECT_EQ(disk.quickCheck, QStringLiteral("ok"));
        EXPECT_EQ(disk.tables, c.kept ? booked : station.unbooked);
    }
}
