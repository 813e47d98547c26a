#include "history/flow_history.h"

#include "db/alarm_log.h"
#include "db/database.h"
#include "db/flow_minutes.h"
#include "events/station_events.h"

#include <QTimer>
#include <cstdio>

namespace blend::history {

namespace {

void tell(const QString& text) {
    std::fprintf(stderr, "blendstation: %s\n", text.toUtf8().constData());
}

}  // namespace

FlowHistory::FlowHistory(events::StationEvents& events, std::shared_ptr<db::Database> database,
                         const core::Clock& clock, int retentionDays, QObject* parent, int alarmRetentionDays)
    : QObject(parent),
      database_(std::move(database)),
      clock_(clock),
      retentionDays_(retentionDays),
      alarmRetentionDays_(alarmRetentionDays),
      minuteStart_(core::minuteOf(clock.now())),
      timer_(new QTimer(this)) {
    connect(&events, &events::StationEvents::meterRead, this, [this](const core::MeterReading& r) {
        checkClock();
        bool flowOk = false;
        bool totalOk = false;
        const double flow = r.flowText.toDouble(&flowOk);
        const double total = r.totalText.toDouble(&totalOk);
        if (flowOk && totalOk)
            minute_.addReading(r.bin, flow, total);
    });
    const auto run = [this](const QByteArray& frame) {
        checkClock();
        if (const std::optional<core::FrameRun> r = core::frameRun(frame))
            minute_.setRun(*r);
    };
    connect(&events, &events::StationEvents::lineStarted, this, run);
    connect(&events, &events::StationEvents::parametersWritten, this, run);
    connect(&events, &events::StationEvents::lineStopped, this, [this](const QByteArray&) {
        checkClock();
        minute_.stop();
    });
    connect(timer_, &QTimer::timeout, this, &FlowHistory::checkClock);
    timer_->start(kCheckIntervalMs);
    // The start's pruning waits for the first round of the event loop, after the console is shown.
    QTimer::singleShot(0, this, &FlowHistory::checkClock);
}

void FlowHistory::checkClock() {
    const QDateTime now = clock_.now();
    const std::int64_t minute = core::minuteOf(now);
    if (minute != minuteStart_) {
        // Only the minute collected is written: minutes the station slept through stay absent.
        unwritten_.push_back(minute_.take(minuteStart_));
        minuteStart_ = minute;
        writeFailed_ = false;
        if (unwritten_.size() > kMaxUnwritten) {
            tell(QStringLiteral("数据库长时间不能写入，%1 的每分钟流量记录未写入")
                     .arg(QDateTime::fromSecsSinceEpoch(unwritten_.front().minuteStart)
                              .toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
            unwritten_.pop_front();
        }
    }
    // A minute that closed while the file was busy (a lock waited for, the check running) waits
    // for the next second's look.
    while (!unwritten_.empty() && !writeFailed_ && ready()) {
        try {
            db::writeFlowMinute(*database_, unwritten_.front());
        } catch (const db::DbError& e) {
            // Tried again at the next minute, until the limit above lets it go.
            tell(e.message());
            writeFailed_ = true;
            break;
        }
        const std::int64_t written = unwritten_.front().minuteStart;
        unwritten_.pop_front();
        emit minuteWritten(written);
    }
    if (prunedOn_ != now.date() && !pruning_) {
        prunedOn_ = now.date();
        startPruning();
    }
}

bool FlowHistory::ready() const {
    // The history never waits and never takes a step meant for an operator's press: no write while
    // the check of the file runs, a lock is waited for, or the file was replaced (the operator's next
    // press is the one told about it).
    return database_->readyForQuietRead() && !database_->checkRunning();
}

void FlowHistory::startPruning() {
    pruning_ = true;
    pruneBefore_ = clock_.now().addDays(-retentionDays_).toSecsSinceEpoch();
    alarmsBefore_ = db::alarmTimeText(clock_.now().addDays(-alarmRetentionDays_).toMSecsSinceEpoch());
    pruningAlarms_ = false;
    prunedRows_ = 0;
    pruneBatches_ = 0;
    QTimer::singleShot(0, this, &FlowHistory::pruneBatch);
}

void FlowHistory::pruneBatch() {
    if (!ready()) {
        // Taken up again at the next second's check.
        pruning_ = false;
        prunedOn_.reset();
        return;
    }
    int deleted = 0;
    try {
        deleted = pruningAlarms_ ? db::pruneAlarmEvents(*database_, alarmsBefore_, kPruneBatchRows)
                                 : db::pruneFlowMinutes(*database_, pruneBefore_, kPruneBatchRows);
        ++pruneBatches_;
    } catch (const db::DbError& e) {
        // Tomorrow's pruning takes up what is left.
        tell(e.message());
    }
    prunedRows_ += deleted;
    if (deleted == kPruneBatchRows) {
        QTimer::singleShot(0, this, &FlowHistory::pruneBatch);
        return;
    }
    if (!pruningAlarms_) {
        emit pruned(prunedRows_, pruneBatches_);
        prunedRows_ = 0;
        pruneBatches_ = 0;
        if (alarmRetentionDays_ > 0) {
            pruningAlarms_ = true;
            QTimer::singleShot(0, this, &FlowHistory::pruneBatch);
            return;
        }
    } else
        emit alarmsPruned(prunedRows_, pruneBatches_);
    pruning_ = false;
}

}  // namespace blend::history
