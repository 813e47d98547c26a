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
// oldest first, and removed once the broker acknowledged it; after an outage it goes out flagged
// historical. Live values (flows, totals, set flows, stale meters) go out at most once a second and
// only while the broker is there: a value that old tells no one anything. The session is announced
// on <prefix>/status (online at connect, offline as the will and at a clean end, retained).
// Nothing here waits for the broker: the session lives on its own thread.
//
// Topics under the prefix: booking, alarm, action, live, status.
class Uplink : public QObject, public events::ActionRecorder {
    Q_OBJECT
public:
    static constexpr int kSchema = 1;
    // QoS 1 messages out at once: enough to fill the line, few enough to send again after a break.
    static constexpr int kWindow = 20;

    Uplink(events::StationEvents& events, const core::Clock& clock, std::function<db::Database*()> database,
           UplinkConfig config, QObject* parent = nullptr);
    ~Uplink() override;

    // Once the database is open: the outbox triggers, then the session.
    void start();

    // A booking's record into the outbox, inside the booking's transaction.
    void recordInTransaction(const QString& action, const QJsonObject& values) override;

    const UplinkConfig& config() const { return config_; }

signals:
    // For tests and the bench: an outbox row acknowledged by the broker and removed.
    void recordDelivered(qint64 outboxId);

private:
    void connected();
    void disconnected(MqttProblem problem);
    void delivered(int messageId);
    void pump();
    void removeAcknowledged();
    void publishLive();
    void liveChanged();
    void announce();
    QByteArray message(const QString& kind, const QString& id, const QDateTime& time, bool historical,
                       const QJsonObject& record);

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
    std::vector<qint64> acknowledged_;
    qint64 waiting_ = 0;
    QTimer tick_;  // once a second: the outbox's size, and a pump for entries no hub signal told of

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
