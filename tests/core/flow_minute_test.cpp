// What the history reads of a controller frame: the run codes and set flows of a frame as the
// station builds it, and nothing of a frame of another shape.
#include "core/flow_minute.h"
#include "core/controller_frame.h"

#include <gtest/gtest.h>
#include <QTimeZone>

namespace blend::core {
namespace {

TEST(FlowMinute, FrameRunReadsBuiltFramesAndRefusesOthers) {
    FrameValues v;
    v.runCode = {1, 2, 1, 1};
    v.setFlow = {40, 255, 0, 17};
    v.gainP = {15, 15, 15, 15};
    v.gainI = {3, 3, 3, 3};
    v.lineCommand = 1;
    const QByteArray start = buildControllerFrame(v)->text;
    const std::optional<FrameRun> run = frameRun(start);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->running, (std::array<bool, 4>{true, false, true, true}));
    EXPECT_EQ(run->setFlow, (std::array<int, 4>{40, 255, 0, 17}));

    v.lineCommand = 2;  // a stop runs nothing, whatever the codes
    EXPECT_EQ(frameRun(buildControllerFrame(v)->text)->running, (std::array<bool, 4>{}));

    QByteArray noise = start;
    noise[7] = 'x';
    for (const QByteArray& bad : {start.left(44), start + "G", QByteArray("gX") + start.mid(2), noise})
        EXPECT_FALSE(frameRun(bad)) << bad.constData();
}

TEST(FlowMinute, MinuteOfCutsToTheMinuteInUtc) {
    const QDateTime t(QDate(2026, 3, 1), QTime(8, 59, 59, 900), QTimeZone::utc());
    EXPECT_EQ(minuteOf(t), QDateTime(QDate(2026, 3, 1), QTime(8, 59), QTimeZone::utc()).toSecsSinceEpoch());
}

}  // namespace
}  // namespace blend::core
