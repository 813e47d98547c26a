#pragma once

#include "core/clock.h"
#include "db/fwd.h"
#include "events/station_events.h"
#include "uplink/mqtt_client.h"
#include "uplink/uplink_config.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace blend::uplink {

// The plant historian link. Every booking, alarm transition and action log entry goes into the
// station file's outbox in the transaction that stores it, and is published from there with QoS 1,
// oldest first, each with its outbox position; it stays in the outbox until the historian confirms
// it stored it (on <prefix>/stored: the highest position of this run's stream stored without a
// gap), since a broker's acknowledgement only says it took the message, not that it will keep it
// (a full queue, a restart without persistence). What is not confirmed after a while goes again,
// and at once when the historian says it has a gap; at most kAhead positions go out beyond the
// confirmed ones, so a broker's queue for an absent historian stays small. After an outage a record
// goes out flagged historical. Live values (flows, totals, set flows, stale meters) go out at most
// once a second and only while the broker is there: a value that old tells no one anything, so
// they are neither kept nor confirmed. The session is announced on <prefix>/status (online at
// connect, offline as the will and at a clean end, retained). Nothing here waits for the broker:
// the session lives on its own thread.
//
// Topics under the prefix: booking, alarm, action, live, status out; stored in.
class Uplink : public QObject, public events::ActionRecorder {
    Q_OBJECT
public:
    static constexpr int kSchema = 1;
    // QoS 1 messages out at once: enough to fill the line, few enough to send again after a break.
    static constexpr int kWindow = 20;
    // Positions out beyond the last confirmed: half of a broker's default queue of 1000.
    static constexpr qint64 kAhead = 500;
    // Grown by this once per stretch confirmed without a gap: slowly, as a broker that dropped once
    // will drop again at the same depth.
    static constexpr qint64 kGrow = 5;
    // Unconfirmed records go again after this without a confirmation that moves, doubling up to the
    // last. Short first: a historian that confirms but sees no gap (the broker dropped the tail of
    // a burst) waits on this alone; each resend is at most kAhead messages.
    static constexpr qint64 kResendFirstMs = 2'000;
    static constexpr qint64 kResendLastMs = 600'000;

    Uplink(events::StationEvents& events, const core::Clock& clock, std::function<db::Database*()> database,
           UplinkConfig config, QObject* parent = nullptr);
    ~Uplink() override;

    // Once the database is open: the outbox triggers, then the session.
    void start();

    // A booking's record into the outbox, inside the booking's transaction.
    void recordInTransaction(const QString& action, const QJsonObject& values) override;

    const UplinkConfig& config() const { return config_; }
    // What this run's records carry as their stream (set at start), for the historian's confirmation.
    const QString& stream() const { return stream_; }

signals:
    // For tests and the bench: an outbox row acknowledged by the broker (it stays until confirmed).
    void recordDelivered(qint64 outboxId);

private:
    void connected();
    void disconnected(MqttProblem problem);
    void delivered(int messageId);
    void received(const QString& topic, const QByteArray& payload);
    void resendIfDue();
    void pump();
    void removeGone();
    void publishLive();
    void liveChanged();
    void announce();
    QByteArray message(const QString& kind, const QString& id, const QDateTime& time, bool historical,
                       const QJsonObject& record, qint64 position = 0, qint64 floor = 0);

    events::StationEvents& events_;
    const core::Clock& clock_;
    std::function<db::Database*()> database_;
    UplinkConfig config_;
    QPointer<events::StationEvents> hub_;
    std::unique_ptr<MqttClient> client_;

    bool connected_ = false;
    qint64 sessionStartMs_ = 0;
    QString idPrefix_;  // "<station>:<file instance>:", or "<station>:" for a file without one
    qint64 seq_ = 0;
    events::UplinkState state_ = events::UplinkState::Disconnected;
    std::map<int, qint64> inflight_;  // message id → outbox id
    qint64 lastSent_ = 0;             // the outbox id last handed to this session
    std::vector<qint64> gone_;        // rows whose record is gone (pruned): removed unsent
    qint64 waiting_ = 0;
    // This run's stream: "<file instance>:<random>". A new one at every start, so a confirmation
    // meant for another run or another file (a backup restored, a file remade: the same positions
    // again) is never taken for one of this run's.
    QString stream_;
    qint64 confirmed_ = 0;  // the historian's last confirmation for stream_
    qint64 floor_ = 0;      // the lowest position waiting at the last pump
    qint64 resendDelayMs_ = kResendFirstMs;
    // Positions out ahead of the confirmed: halved at each gap the historian reports (the broker's
    // queue is shorter than that), grown again while confirmations come without one.
    qint64 ahead_ = kAhead;
    qint64 growMark_ = 0;          // ahead_ grows when confirmations reach this, the position last out then
    QElapsedTimer sinceProgress_;  // since the last confirmation that moved, or the last record out
    QTimer tick_;                  // once a second: the outbox's size, and a pump for entries no hub signal told of

    struct Live {
        std::array<std::optional<double>, 4> flow, total;
        std::array<int, 4> setFlow{};
        std::array<bool, 4> running{}, stale{};
    } live_;
    bool liveDirty_ = false;
    QTimer liveTimer_;
    QElapsedTimer sinceLive_;
};

}  // namespace blend::uplink
