#include "uplink/uplink.h"

#include "core/controller_frame.h"
#include "db/database.h"
#include "db/outbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <cstdio>

namespace blend::uplink {

namespace {

constexpr int kLiveIntervalMs = 1000;

void tellStderr(const QString& text) {
    std::fprintf(stderr, "blendstation: %s\n", text.toUtf8().constData());
}

// A local QDateTime prints in ISO form without its zone; turned into a fixed-offset time it
// carries one, such as +08:00, so a receiver elsewhere reads the same instant.
QString isoTime(const QDateTime& t) {
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// Only two outbox kinds are renamed; any other, such as "booking", is its own topic. The result
// serves both as the topic's last part and as the message's "kind".
QString topicOf(const QString& kind) {
    if (kind == QLatin1String("alarm_event"))
        return QStringLiteral("alarm");
    if (kind == QLatin1String("action_log"))
        return QStringLiteral("action");
    return kind;
}

template <typename T>
QJsonArray array(const std::array<T, 4>& values) {
    QJsonArray out;
    for (const T& v : values)
        out.append(v);
    return out;
}

// Being no template, this overload wins over the one above for optional values. A missing value
// becomes null rather than being left out, so index 2 is still bin 3.
QJsonArray array(const std::array<std::optional<double>, 4>& values) {
    QJsonArray out;
    for (const auto& v : values)
        out.append(v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null));
    return out;
}

}  // namespace

Uplink::Uplink(events::StationEvents& events, const core::Clock& clock, std::function<db::Database*()> database,
               UplinkConfig config, QObject* parent)
    : QObject(parent),
      events_(events),
      clock_(clock),
      database_(std::move(database)),
      config_(std::move(config)),
      hub_(&events) {
    const QString status = config_.topicPrefix + QStringLiteral("/status");
    const QJsonObject offline{{QStringLiteral("schema"), kSchema},
                              {QStringLiteral("station"), config_.station},
                              {QStringLiteral("state"), QStringLiteral("offline")}};
    config_.mqtt.willTopic = status;
    config_.mqtt.willPayload = QJsonDocument(offline).toJson(QJsonDocument::Compact);
    config_.mqtt.subscribeTopic = config_.topicPrefix + QStringLiteral("/stored");
    client_ = std::make_unique<MqttClient>(config_.mqtt);
    client_->setGoodbye(status, config_.mqtt.willPayload);
    connect(client_.get(), &MqttClient::connected, this, &Uplink::connected, Qt::QueuedConnection);
    connect(client_.get(), &MqttClient::disconnected, this, &Uplink::disconnected, Qt::QueuedConnection);
    connect(client_.get(), &MqttClient::delivered, this, &Uplink::delivered, Qt::QueuedConnection);
    connect(client_.get(), &MqttClient::received, this, &Uplink::received, Qt::QueuedConnection);
    events_.setSecondRecorder(this);

    using E = events::StationEvents;
    // New records: sent at once rather than at the next tick.
    const auto soon = [this] { QTimer::singleShot(0, this, &Uplink::pump); };
    for (auto signal : {&E::totalsReset, &E::loggedOut, &E::stationEnding})
        connect(&events, signal, this, soon);
    connect(&events, &E::shiftBooked, this, soon);
    connect(&events, &E::alarmChanged, this, soon);
    connect(&events, &E::presentTotalsStored, this, soon);
    connect(&events, &E::loggedIn, this, soon);

    connect(&events, &E::meterRead, this, [this](const core::MeterReading& r) {
        if (r.bin < 1 || r.bin > 4)
            return;
        bool ok = false;
        const double flow = r.flowText.trimmed().toDouble(&ok);
        live_.flow[r.bin - 1] = ok ? std::optional(flow) : std::nullopt;
        const double total = r.totalText.trimmed().toDouble(&ok);
        live_.total[r.bin - 1] = ok ? std::optional(total) : std::nullopt;
        liveChanged();
    });
    connect(&events, &E::meterStaleChanged, this, [this](int bin, bool stale) {
        if (bin < 1 || bin > 4)
            return;
        live_.stale[bin - 1] = stale;
        liveChanged();
    });
    const auto commanded = [this, soon](const QByteArray& frame) {
        const auto values = core::readControllerFrame(frame);
        if (!values)
            return;
        for (int b = 0; b < 4; ++b) {
            live_.running[b] = values->runCode[b] == 1;
            live_.setFlow[b] = values->setFlow[b];
        }
        liveChanged();
        soon();
    };
    connect(&events, &E::lineStarted, this, commanded);
    connect(&events, &E::parametersWritten, this, commanded);
    connect(&events, &E::lineStopped, this, [this, soon](const QByteArray&) {
        live_.running.fill(false);
        liveChanged();
        soon();
    });

    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, [this] {
        resendIfDue();
        pump();
        announce();
    });
    liveTimer_.setSingleShot(true);
    liveTimer_.setTimerType(Qt::PreciseTimer);
    connect(&liveTimer_, &QTimer::timeout, this, &Uplink::publishLive);
}

// hub_ is a QPointer and turns null if the events object was destroyed first; otherwise the
// recorder is unregistered here, so no pointer to this object stays behind.
Uplink::~Uplink() {
    // Not the database: the console that owns both may have closed it by now. Rows acknowledged
    // and not yet removed go once more at the next start, as the same message ids.
    if (hub_)
        hub_->setSecondRecorder(nullptr);
}

void Uplink::start() {
    db::Database* db = database_();
    if (!db)
        return;
    try {
        db::addOutboxTriggers(*db);
    } catch (const db::DbError& e) {
        // Without them alarms and log entries would not be sent; the rest still is.
        tellStderr(QStringLiteral("数据上传：无法登记报警和操作记录：%1").arg(e.message()));
    }
    idPrefix_ = config_.station + u':';
    QString instance;
    try {
        instance = db::storeInstance(*db);
        if (!instance.isEmpty())
            idPrefix_ += instance + u':';
    } catch (const db::DbError& e) {
        tellStderr(QStringLiteral("数据上传：%1").arg(e.message()));
    }
    stream_ = (instance.isEmpty() ? QStringLiteral("file") : instance) + u':' +
              QString::number(QRandomGenerator::system()->generate64(), 16);
    tick_.start();
    announce();
    client_->start();
}

// Runs inside the caller's transaction, so a missing database or a failed insert is thrown to the
// caller instead of being swallowed as elsewhere in this class.
void Uplink::recordInTransaction(const QString& action, const QJsonObject& values) {
    if (action != QLatin1String("shift_booked"))
        return;  // the other actions reach the outbox as their log entry
    db::Database* db = database_();
    if (!db)
        throw db::DbError(QStringLiteral("没有打开数据库"));
    QJsonObject record = values;
    record.insert(QStringLiteral("at"), isoTime(clock_.now()));
    db::addToOutbox(*db, QStringLiteral("booking"),
                    QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
}

QByteArray Uplink::message(const QString& kind, const QString& id, const QDateTime& time, bool historical,
                           const QJsonObject& record, qint64 position, qint64 floor) {
    QJsonObject m{{QStringLiteral("schema"), kSchema},
                  {QStringLiteral("station"), config_.station},
                  {QStringLiteral("id"), id},
                  {QStringLiteral("seq"), seq_++},
                  {QStringLiteral("time"), isoTime(time)},
                  {QStringLiteral("historical"), historical},
                  {QStringLiteral("kind"), kind},
                  {QStringLiteral("record"), record}};
    if (position > 0) {
        // What the historian confirms: the position in this run's stream, and the lowest one still
        // waiting (all below are confirmed or gone, so the historian need not wait for them).
        m.insert(QStringLiteral("stream"), stream_);
        m.insert(QStringLiteral("pos"), position);
        m.insert(QStringLiteral("floor"), floor);
    }
    return QJsonDocument(m).toJson(QJsonDocument::Compact);
}

void Uplink::connected() {
    connected_ = true;
    sessionStartMs_ = QDateTime::currentMSecsSinceEpoch();
    seq_ = 0;
    inflight_.clear();
    // Everything not confirmed goes again: the broker may have lost what it took (a restart without
    // persistence), and the historian keeps ids, so a second copy changes nothing.
    lastSent_ = 0;
    sinceProgress_.start();
    // The birth: the session's first message, so a subscriber knows the sequence starts again.
    const QJsonObject birth{{QStringLiteral("schema"), kSchema},
                            {QStringLiteral("station"), config_.station},
                            {QStringLiteral("state"), QStringLiteral("online")},
                            {QStringLiteral("seq"), seq_++},
                            {QStringLiteral("time"), isoTime(QDateTime::currentDateTime())}};
    client_->publish(config_.topicPrefix + QStringLiteral("/status"),
                     QJsonDocument(birth).toJson(QJsonDocument::Compact), 1, true);
    state_ = events::UplinkState::Connected;
    pump();
    announce();
}

void Uplink::disconnected(MqttProblem problem) {
    connected_ = false;
    // What was out and not acknowledged goes again, from the oldest, in the next session.
    inflight_.clear();
    lastSent_ = 0;
    removeGone();
    state_ = problem == MqttProblem::LoginRefused       ? events::UplinkState::LoginRefused
             : problem == MqttProblem::CertificateError ? events::UplinkState::CertificateError
                                                        : events::UplinkState::Disconnected;
    announce();
}

void Uplink::delivered(int messageId) {
    const auto it = inflight_.find(messageId);
    if (it == inflight_.end())
        return;  // the birth, or a message of a session that ended
    emit recordDelivered(it->second);
    inflight_.erase(it);
    // The row stays until the historian confirms it; the window has room again.
    if (inflight_.size() == kWindow - 1)
        QTimer::singleShot(0, this, &Uplink::pump);
}

void Uplink::received(const QString& topic, const QByteArray& payload) {
    if (topic != config_.topicPrefix + QStringLiteral("/stored"))
        return;
    const QJsonObject m = QJsonDocument::fromJson(payload).object();
    // Another run's or another file's confirmation says nothing of this run's positions.
    if (m.value(QStringLiteral("stream")).toString() != stream_ || stream_.isEmpty())
        return;
    const QJsonValue storedValue = m.value(QStringLiteral("stored"));
    if (!storedValue.isDouble())
        return;
    const qint64 stored = qint64(storedValue.toDouble());
    if (stored > confirmed_) {
        confirmed_ = stored;
        lastSent_ = std::max(lastSent_, confirmed_);
        resendDelayMs_ = kResendFirstMs;
        sinceProgress_.start();
        if (db::Database* db = database_()) {
            try {
                db::removeFromOutboxThrough(*db, confirmed_);
                waiting_ = db::outboxSize(*db);
            } catch (const db::DbError&) {
                // Left for the next confirmation, which removes everything up to its position.
            }
        }
    }
    if (m.value(QStringLiteral("gap")).toBool()) {
        // The historian misses a position after what it confirmed: the broker dropped it.
        lastSent_ = std::max(confirmed_, floor_ - 1);
        ahead_ = std::max<qint64>(kWindow, ahead_ / 2);
        sinceProgress_.start();
    } else if (stored >= growMark_) {
        // Once for each stretch confirmed without a gap, as far as was out when it last grew.
        ahead_ = std::min<qint64>(kAhead, ahead_ + kGrow);
        growMark_ = lastSent_;
    }
    pump();
}

void Uplink::resendIfDue() {
    const qint64 base = std::max(confirmed_, floor_ - 1);
    if (!connected_ || lastSent_ <= base || !sinceProgress_.isValid() || sinceProgress_.elapsed() < resendDelayMs_)
        return;
    // Sent, acknowledged by the broker and still not confirmed: lost on the way, or the historian is
    // away. Again from the first unconfirmed, ever less often while nothing comes back.
    lastSent_ = base;
    resendDelayMs_ = std::min(resendDelayMs_ * 2, kResendLastMs);
    sinceProgress_.start();
}

void Uplink::removeGone() {
    if (gone_.empty())
        return;
    db::Database* db = database_();
    if (!db)
        return;
    try {
        db::removeFromOutbox(*db, gone_);
        waiting_ = std::max<qint64>(0, waiting_ - qint64(gone_.size()));
        gone_.clear();
    } catch (const db::DbError&) {
        // Kept for the next try; until then a new session would send them once more, which a
        // receiver that keeps message ids takes as the same record.
    }
}

void Uplink::pump() {
    if (!connected_)
        return;
    db::Database* db = database_();
    if (!db)
        return;
    try {
        removeGone();
        floor_ = db::outboxFloor(*db);
        if (floor_ > 0 && floor_ <= confirmed_) {
            // Confirmed rows a failed removal (a busy file, a rolled-back transaction) left behind.
            db::removeFromOutboxThrough(*db, confirmed_);
            floor_ = db::outboxFloor(*db);
        }
        while (int(inflight_.size()) < kWindow) {
            const qint64 room = std::max(confirmed_, floor_ - 1) + ahead_ - lastSent_;
            if (room <= 0)
                break;  // the historian has to catch up first
            const auto entries =
                db::outboxAfter(*db, lastSent_, int(std::min<qint64>(room, kWindow - int(inflight_.size()))));
            if (entries.empty())
                break;
            for (const db::OutboxEntry& e : entries) {
                lastSent_ = e.id;
                if (e.record.isEmpty()) {
                    // Its row is gone (pruned past its retention): nothing is left to send.
                    gone_.push_back(e.id);
                    continue;
                }
                QJsonObject record = e.record;
                QDateTime time = QDateTime::fromMSecsSinceEpoch(e.createdMs);
                // A log entry's details are JSON text: sent as the object they are.
                const QJsonValue details = record.value(QStringLiteral("details"));
                if (details.isString()) {
                    const QJsonDocument doc = QJsonDocument::fromJson(details.toString().toUtf8());
                    if (doc.isObject())
                        record.insert(QStringLiteral("details"), doc.object());
                }
                // The row and the time it was made: a resend keeps both, while a row number given
                // again (a file restored from a backup, an alarm table pruned empty) comes later.
                const QString id =
                    e.kind == QLatin1String("booking")
                        ? idPrefix_ + QStringLiteral("booking:%1:%2").arg(e.id).arg(e.createdMs)
                        : idPrefix_ + QStringLiteral("%1:%2:%3").arg(e.kind).arg(e.sourceId).arg(e.createdMs);
                const QString kind = topicOf(e.kind);
                const int mid = client_->publish(
                    config_.topicPrefix + u'/' + kind,
                    message(kind, id, time, e.createdMs < sessionStartMs_, record, e.id, floor_), 1, false);
                if (mid < 0)
                    return;  // the session is gone; its end is on its way
                inflight_[mid] = e.id;
                // A resend is due only once the historian has had a while since the last record out.
                sinceProgress_.start();
            }
        }
    } catch (const db::DbError&) {
        // The database is busy (a lock wait, the check at start): the next tick tries again.
    }
    removeGone();
}

// Changes that come while the timer runs are merged into one message. If the last one went out 300
// ms ago the timer waits 700 ms; for the first, or after a second or more, it waits 0 and fires
// from the event loop.
void Uplink::liveChanged() {
    liveDirty_ = true;
    if (liveTimer_.isActive())
        return;
    const qint64 since = sinceLive_.isValid() ? sinceLive_.elapsed() : kLiveIntervalMs;
    liveTimer_.start(int(std::max<qint64>(0, kLiveIntervalMs - since)));
}

void Uplink::publishLive() {
    if (!liveDirty_ || !connected_)
        return;
    // Checks the interval once more at firing time: should the timer come at 998 ms, it is set
    // again for the remaining 2 ms.
    if (sinceLive_.isValid() && sinceLive_.elapsed() < kLiveIntervalMs) {
        liveTimer_.start(int(kLiveIntervalMs - sinceLive_.elapsed()));
        return;
    }
    // A bin without a reading counts as 0 in the sum, though its own entry is null: 1.5, none, 2
    // and 0.5 give 4.
    double sum = 0;
    for (const auto& f : live_.flow)
        sum += f.value_or(0);
    const QJsonObject record{
        {QStringLiteral("flow"), array(live_.flow)},       {QStringLiteral("flow_sum"), sum},
        {QStringLiteral("total"), array(live_.total)},     {QStringLiteral("set_flow"), array(live_.setFlow)},
        {QStringLiteral("running"), array(live_.running)}, {QStringLiteral("stale"), array(live_.stale)}};
    // Read before message() raises it, so the number in the id equals the message's "seq".
    const qint64 seq = seq_;
    const QByteArray payload = message(
        QStringLiteral("live"), QStringLiteral("%1:live:%2:%3").arg(config_.station).arg(sessionStartMs_).arg(seq),
        clock_.now(), false, record);
    // QoS 0 messages are not tracked in inflight_. The interval restarts and the dirty flag is
    // cleared only when the client took the message; otherwise the values still count as unsent.
    if (client_->publish(config_.topicPrefix + QStringLiteral("/live"), payload, 0, false) >= 0) {
        sinceLive_.start();
        liveDirty_ = false;
    }
}

void Uplink::announce() {
    if (db::Database* db = database_()) {
        try {
            waiting_ = db::outboxSize(*db);
        } catch (const db::DbError&) {
            // The last count stands until the database answers.
        }
    }
    const QString where = QStringLiteral("%1:%2").arg(config_.mqtt.host).arg(config_.mqtt.port);
    QString detail;
    switch (state_) {
        case events::UplinkState::Connected:
            detail = QStringLiteral("已连接 MQTT 服务器 %1").arg(where);
            break;
        case events::UplinkState::Disconnected:
            detail =
                QStringLiteral("MQTT 服务器 %1 没有应答或连接中断，正在重试（间隔 1 秒起，最长 60 秒）").arg(where);
            break;
        case events::UplinkState::LoginRefused:
            detail = QStringLiteral("MQTT 服务器 %1 拒绝登录（用户“%2”）：请检查 uplink/user 和 uplink/password_file")
                         .arg(where, config_.mqtt.user);
            break;
        case events::UplinkState::CertificateError:
            detail = QStringLiteral("与 MQTT 服务器 %1 的加密连接失败：请检查 uplink/ca_file、服务器证书及客户端证书")
                         .arg(where);
            break;
    }
    if (waiting_ > 0)
        detail += QStringLiteral("\n%1 条记录尚未经历史数据库确认保存：保留在本机，未确认的会自动重发").arg(waiting_);
    const bool full = waiting_ >= config_.outboxLimit;
    if (full)
        detail += QStringLiteral("\n待上传记录已达上限 %1 条：新记录仍照样保存，服务器恢复后全部补传")
                      .arg(config_.outboxLimit);
    emit events_.uplinkChanged(state_, waiting_, full, detail);
}

}  // namespace blend::uplink
