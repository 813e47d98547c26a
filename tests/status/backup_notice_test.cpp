// The backup tool's result file, read by the station's watch, shown on the status line and told to
// the log once per failure or gap.
#include "core/backup_state.h"
#include "events/station_events.h"
#include "status/backup_watch.h"
#include "status/status_line.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

using namespace blend;

TEST(BackupNotice, ShowsAFailureOrTwoDaysWithoutABackupAndLogsEachOnce) {
    QTemporaryDir folder;
    const QDateTime start(QDate(2026, 12, 22), QTime(9, 0));
    test::ManualClock clock(start);
    events::StationEvents hub;
    status::StatusLine line(hub);
    line.resize(1600, 30);
    // A child widget counts as visible only while its window is shown, so without this isVisible()
    // below would be false in each step.
    line.show();
    status::BackupWatch watch(folder.path(), clock, hub);
    int logged = 0;
    // Only emissions marked firstSeen are counted, so a signal that repeats a known failure or gap
    // leaves the number as it was.
    QObject::connect(&hub, &events::StationEvents::backupOverdue,
                     [&](int, const QString&, bool firstSeen) { logged += firstSeen ? 1 : 0; });
    const auto leave = [&](const core::BackupState& state) {
        QFile file(folder.path() + QStringLiteral("/blendstation-backup.result"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(core::formatBackupState(state));
    };

    // The steps share the clock, the result file and the count, so each builds on those before it
    // and their order matters.
    const struct {
        const char* what;
        std::function<void()> before;
        QString shown;  // empty: no notice
        int loggedSoFar;
    } steps[] = {
        {"no backup ever ran", [] {}, {}, 0},
        {"last night's done",
         [&] {
             // The last good backup is at 02:00. At start + 36 h it is 43 h old, still under two
             // days; at + 41 h it is exactly 48 h old and the notice appears; at + 65 h it is 72 h
             // old, which makes three days.
             leave({start.addSecs(-7 * 3600), true, start.addSecs(-7 * 3600), {}});
         },
         {},
         0},
        {"a day and a half on", [&] { clock.set(start.addSecs(36 * 3600)); }, {}, 0},
        {"two days on", [&] { clock.set(start.addSecs(41 * 3600)); }, QStringLiteral("备份 2 天未完成"), 1},
        {"still not run, an hour later", [&] { clock.set(start.addSecs(42 * 3600)); },
         QStringLiteral("备份 2 天未完成"), 1},
        {"three days on", [&] { clock.set(start.addSecs(65 * 3600)); }, QStringLiteral("备份 3 天未完成"), 1},
        {"a good one",
         [&] {
             leave({clock.now(), true, clock.now(), {}});
         },
         {},
         1},
        {"next one fails",
         [&] {
             clock.set(clock.now().addDays(1));
             // The last good backup is one day old here. A gap alone needs two days to show, but a
             // reported failure shows at once, with the days since the last success.
             leave({clock.now(), false, clock.now().addDays(-1), QStringLiteral("备份目标不存在")});
         },
         QStringLiteral("备份 1 天未完成"), 2},
        {"the same failure read again", [] {}, QStringLiteral("备份 1 天未完成"), 2},
        {"failed again an hour later",
         [&] {
             clock.set(clock.now().addSecs(3600));
             // 25 hours back is the same last success as in the failure before, so the text stays
             // at one day while this newer failure is logged again.
             leave({clock.now(), false, clock.now().addSecs(-25 * 3600), QStringLiteral("备份目标已满")});
         },
         QStringLiteral("备份 1 天未完成"), 3},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.before();
        // A step with an empty function leaves file and clock alone, so this is a second look at
        // the same state.
        watch.check();
        EXPECT_EQ(line.backup()->isVisible(), !step.shown.isEmpty());
        if (!step.shown.isEmpty()) {
            EXPECT_EQ(line.backup()->text(), step.shown);
        }
        EXPECT_EQ(logged, step.loggedSoFar);
    }
    EXPECT_TRUE(line.backup()->toolTip().contains(QStringLiteral("备份目标已满")));
}
