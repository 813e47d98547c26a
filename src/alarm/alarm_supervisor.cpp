#include "alarm/alarm_supervisor.h"

#include "core/controller_frame.h"
#include "db/alarm_log.h"
#include "db/database.h"

#include <QTimer>

#include <cstdio>
#include <span>

namespace blend::alarm {

AlarmSupervisor::AlarmSupervisor(events::StationEvents& events, const core::Clock& clock,
                                 std::function<db::Database*()> database, QObject* parent)
    : QObject(parent), events_(events), clock_(clock), database_(std::move(database)) {
    using events::StationEvents;
    connect(&events_, &StationEvents::meterRead, this, [this](const core::MeterReading& reading) {
        if (reading.bin < 1 || reading.bin > 4)
            return;
        auto& bin = inputs_.bins[reading.bin - 1];
        bin.flow = reading.flowText.toDouble();
        bin.total = reading.totalText.toDouble();
        bin.stale = false;
        evaluate();
    });
    connect(&events_, &StationEvents::meterStaleChanged, this, [this](int bin, bool stale) {
        if (bin < 1 || bin > 4)
            return;
        inputs_.bins[bin - 1].stale = stale;
        evaluate();
    });
    connect(&events_, &StationEvents::portStateChanged, this,
            [this](int port, events::PortState state, const QString&) {
                if (port < 1 || port > 2)
                    return;
                // Silent is an open port whose meters do not answer: 无应答 tells that per meter.
                const bool present = state != events::PortState::Disconnected;
                inputs_.ports[port - 1] = {.open = present, .devicePresent = present};
                evaluate();
            });
    connect(&events_, &StationEvents::lineStarted, this, [this](const QByteArray& frame) {
        inputs_.lineRunning = true;
        takeFrame(frame);
        evaluate();
    });
    connect(&events_, &StationEvents::parametersWritten, this, [this](const QByteArray& frame) {
        takeFrame(frame);
        evaluate();
    });
    connect(&events_, &StationEvents::lineStopped, this, [this](const QByteArray&) {
        inputs_.lineRunning = false;
        for (auto& bin : inputs_.bins)
            bin.running = false;
        evaluate();
    });
    connect(&events_, &StationEvents::loggedIn, this, [this](const QString& account, bool) { account_ = account; });
    connect(&events_, &StationEvents::loggedOut, this, [this] { account_.clear(); });

    tick_ = new QTimer(this);
    tick_->setInterval(1000);
    connect(tick_, &QTimer::timeout, this, &AlarmSupervisor::evaluate);
    tick_->start();
}

void AlarmSupervisor::takeFrame(const QByteArray& frame) {
    const std::optional<core::FrameValues> values = core::readControllerFrame(frame);
    if (!values)
        return;
    for (int i = 0; i < 4; ++i) {
        auto& bin = inputs_.bins[i];
        bin.selected = values->runCode[i] == 1;
        bin.setFlow = values->setFlow[i];
        bin.running = bin.selected && inputs_.lineRunning;
    }
}

void AlarmSupervisor::evaluate() {
    // A store may wait for the file's lock with the event loop running, and a reading or the tick
    // delivered then lands here. Judged at once, it would reuse the evaluator's buffer and be
    // announced ahead of what is still queued: the announce() under way judges it once its queue
    // is empty.
    evaluateAgain_ = true;
    announce();
}

bool AlarmSupervisor::acknowledge(core::AlarmId id) {
    const auto transition =
        evaluator_.acknowledge(id, core::acknowledgingAccount(account_), clock_.now().toMSecsSinceEpoch());
    if (!transition)
        return false;
    queue_.push_back(*transition);
    announce();
    return true;
}

void AlarmSupervisor::announce() {
    if (announcing_)
        return;
    announcing_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{announcing_};
    for (;;) {
        if (queue_.empty()) {
            if (!evaluateAgain_)
                return;
            evaluateAgain_ = false;
            inputs_.nowMs = clock_.now().toMSecsSinceEpoch();
            const std::span<const core::AlarmTransition> made = evaluator_.evaluate(inputs_);
            queue_.insert(queue_.end(), made.begin(), made.end());
            continue;
        }
        const core::AlarmTransition transition = std::move(queue_.front());
        queue_.pop_front();
        publish(transition);
    }
}

// A transition that cannot be stored is still shown: the operator must see the alarm whatever the
// file does; the failure goes to the station's log and, through the hub, to the status line.
void AlarmSupervisor::publish(const core::AlarmTransition& transition) {
    if (db::Database* database = database_ ? database_() : nullptr) {
        try {
            db::storeAlarmTransition(*database, transition);
        } catch (const db::DbError& e) {
            const QString text =
                QStringLiteral("报警记录未能写入：%1（%2）").arg(core::alarmText(transition), e.message());
            std::fprintf(stderr, "%s\n", text.toUtf8().constData());
            emit events_.alarmNotStored(text);
        }
    }
    emit events_.alarmChanged(transition);
}

}  // namespace blend::alarm
