#pragma once

#include "core/clock.h"
#include "core/flow_minute.h"
#include "db/fwd.h"
#include "events/fwd.h"

#include <QDate>
#include <QObject>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

class QTimer;

namespace blend::history {

// Each minute of the station's clock, one row of station.flow_minute: per bin the mean of the flow
// readings announced in the minute (none for a bin that sent none), the set flow, the last total
// and whether it ran. A minute the station was not running for has no row. Once at start and then
// once a day, rows older than the retention are deleted a batch at a time, each batch from the
// event loop's next round so polling, the clock and paints go on between them; the same daily job
// then prunes station.alarm_event past its own retention, in the same batches.
class FlowHistory : public QObject {
    Q_OBJECT
public:
    static constexpr int kPruneBatchRows = 2000;
    static constexpr int kCheckIntervalMs = 1000;

    FlowHistory(events::StationEvents& events, std::shared_ptr<db::Database> database, const core::Clock& clock,
                int retentionDays, QObject* parent = nullptr, int alarmRetentionDays = 0);

    // Closes the minute when the clock has left it and starts the day's pruning when due; the timer
    // calls it every second.
    void checkClock();

    int retentionDays() const { return retentionDays_; }
    // 0: the alarm records are kept.
    int alarmRetentionDays() const { return alarmRetentionDays_; }

signals:
    // A row written (for tests and a later trend window).
    void minuteWritten(std::int64_t minuteStart);
    // A pruning finished: rows deleted over batches statements.
    void pruned(int rows, int batches);
    // The alarm records' part of the day's pruning finished (after pruned).
    void alarmsPruned(int rows, int batches);

private:
    bool ready() const;
    void startPruning();
    void pruneBatch();

    std::shared_ptr<db::Database> database_;
    const core::Clock& clock_;
    int retentionDays_;
    int alarmRetentionDays_;
    core::FlowMinuteAccumulator minute_;
    std::int64_t minuteStart_ = 0;
    // Closed minutes not yet written, oldest first; past ten, the oldest is let go with a word.
    static constexpr std::size_t kMaxUnwritten = 10;
    std::deque<core::FlowMinute> unwritten_;
    bool writeFailed_ = false;  // the database refused a row this minute: tried again at the next
    std::optional<QDate> prunedOn_;
    bool pruning_ = false;
    std::int64_t pruneBefore_ = 0;
    QString alarmsBefore_;
    bool pruningAlarms_ = false;
    int prunedRows_ = 0;
    int pruneBatches_ = 0;
    QTimer* timer_ = nullptr;
};

}  // namespace blend::history
