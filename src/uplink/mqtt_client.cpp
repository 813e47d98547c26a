/*
 * Keeps one session with an MQTT broker going on a thread of its own and hands messages both ways.
 * That thread connects, drives the library's loop, and after a failure or a lost session rebuilds
 * the client and waits longer each time before the next try. The library's callbacks run inside
 * that loop, so the signals they emit leave from the network thread, while publish() is called
 * from another. The two sides share the handle's atomic flags and its lock; a second mutex guards
 * the goodbye message and the stop flag's wake-up. Destruction ends the thread, which says goodbye
 * first if a session is up.
 */
#include "uplink/mqtt_client.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace blend::uplink {

namespace {

constexpr int kFirstRetryMs = 1000;
constexpr int kLastRetryMs = 60'000;
// A broker that takes the connection but does not answer it within this is taken as not answering.
constexpr auto kConnackWait = std::chrono::seconds(10);

// The function-local static makes the library initialise once per process, however many clients
// are built and from whichever threads.
void initLibrary() {
    static const int once = [] { return mosquitto_lib_init(); }();
    (void)once;
}

}  // namespace

struct MqttClient::Handle {
    mosquitto* m = nullptr;
    // Held by publish() and while the session is made afresh, which publish() must not meet.
    std::mutex use;
    std::atomic<bool> connected{false};
    std::atomic<int> connack{-1};  // the broker's answer to the last CONNECT; -1: none yet
    std::atomic<bool> tlsFailed{false};
};

// Doubles the wait for each failure in a row: 1 gives 1000 ms, 2 gives 2000, 6 gives 32000, and 7
// would give 64000 but is cut to 60000. The loop ends once the cap is passed, so a large count
// cannot overflow.
int MqttClient::retryDelayMs(int failures) {
    qint64 delay = kFirstRetryMs;
    for (int n = 1; n < failures && delay < kLastRetryMs; ++n)
        delay *= 2;
    return int(std::min<qint64>(delay, kLastRetryMs));
}

MqttClient::MqttClient(MqttOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), handle_(std::make_unique<Handle>()) {
    initLibrary();
    // The object passes itself as the callbacks' user pointer, and true asks for a clean session.
    // If this yields null, start() runs no thread and publish() returns -1.
    handle_->m = mosquitto_new(options_.clientId.toUtf8().constData(), true, this);
    if (handle_->m)
        configure();
}

// Must run again after each mosquitto_reinitialise, which drops callbacks, login, will and TLS
// settings, and before the connect that is to use them.
void MqttClient::configure() {
    mosquitto* m = handle_->m;
    // Driven by this object's own thread; publish() comes from another.
    mosquitto_threaded_set(m, true);
    mosquitto_connect_callback_set(m, [](mosquitto*, void* self, int rc) {
        auto* client = static_cast<MqttClient*>(self);
        client->handle_->connack = rc;
        if (rc == 0) {
            client->handle_->connected = true;
            // A clean session keeps no subscriptions at the broker, so the topic is subscribed
            // again on every accepted connect.
            const QByteArray topic = client->options_.subscribeTopic.toUtf8();
            if (!topic.isEmpty())
                mosquitto_subscribe(client->handle_->m, nullptr, topic.constData(), 1);
            emit client->connected();
        }
    });
    mosquitto_disconnect_callback_set(
        m, [](mosquitto*, void* self, int) { static_cast<MqttClient*>(self)->handle_->connected = false; });
    mosquitto_publish_callback_set(
        m, [](mosquitto*, void* self, int mid) { emit static_cast<MqttClient*>(self)->delivered(mid); });
    // The library frees the message once the callback returns, so topic and payload are copied
    // into Qt types before the signal carries them off.
    mosquitto_message_callback_set(m, [](mosquitto*, void* self, const mosquitto_message* message) {
        emit static_cast<MqttClient*>(self)->received(
            QString::fromUtf8(message->topic),
            QByteArray(static_cast<const char*>(message->payload), message->payloadlen));
    });
    // The library tells a failed certificate check only in its log.
    mosquitto_log_callback_set(m, [](mosquitto*, void* self, int level, const char* text) {
        if ((level & MOSQ_LOG_ERR) && (std::strstr(text, "OpenSSL") || std::strstr(text, "certificate")))
            static_cast<MqttClient*>(self)->handle_->tlsFailed = true;
    });
    if (!options_.user.isEmpty())
        mosquitto_username_pw_set(m, options_.user.toUtf8().constData(),
                                  options_.password.isEmpty() ? nullptr : options_.password.toUtf8().constData());
    if (!options_.willTopic.isEmpty())
        mosquitto_will_set(m, options_.willTopic.toUtf8().constData(), int(options_.willPayload.size()),
                           options_.willPayload.constData(), 1, true);
    if (options_.tls) {
        // These arrays hold the converted paths, so the pointers taken from them stay valid
        // through the call.
        const QByteArray ca = options_.caFile.toLocal8Bit(), cert = options_.certFile.toLocal8Bit(),
                         key = options_.keyFile.toLocal8Bit();
        // Without a CA file the system's trusted certificates judge the broker.
        mosquitto_tls_set(m, ca.isEmpty() ? nullptr : ca.constData(), ca.isEmpty() ? "/etc/ssl/certs" : nullptr,
                          cert.isEmpty() ? nullptr : cert.constData(), key.isEmpty() ? nullptr : key.constData(),
                          nullptr);
    }
}

MqttClient::~MqttClient() {
    {
        // Setting the flag under the mutex keeps it from falling between run()'s check and its
        // sleep, where the wake-up would be lost.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    if (handle_->m)
        mosquitto_destroy(handle_->m);
}

void MqttClient::setGoodbye(const QString& topic, const QByteArray& payload) {
    std::lock_guard lock(mutex_);
    goodbyeTopic_ = topic;
    goodbyePayload_ = payload;
}

void MqttClient::start() {
    if (!thread_.joinable() && handle_->m)
        thread_ = std::thread([this] { run(); });
}

// Returns the id that delivered() later reports, or -1 when there is no session or the library
// refuses the message; nothing is queued here for a later session.
int MqttClient::publish(const QString& topic, const QByteArray& payload, int qos, bool retain) {
    std::lock_guard lock(handle_->use);
    if (!handle_->m || !handle_->connected)
        return -1;
    int mid = 0;
    const int rc = mosquitto_publish(handle_->m, &mid, topic.toUtf8().constData(), int(payload.size()),
                                     payload.constData(), qos, retain);
    return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}

void MqttClient::run() {
    mosquitto* m = handle_->m;
    const QByteArray host = options_.host.toUtf8();
    int failures = 0;
    while (!stop_) {
        handle_->connack = -1;
        handle_->tlsFailed = false;
        int rc = mosquitto_connect_async(m, host.constData(), options_.port, options_.keepAliveSeconds);
        const auto began = std::chrono::steady_clock::now();
        bool reached = false;
        // Ends on a library error, on a stop, or when no session is up and the broker has refused
        // or let the wait run out. Slices of 100 ms bound how long a stop goes unnoticed.
        while (rc == MOSQ_ERR_SUCCESS && !stop_) {
            rc = mosquitto_loop(m, 100, 1);
            if (handle_->connected) {
                reached = true;
                failures = 0;
            } else if (handle_->connack > 0 || std::chrono::steady_clock::now() - began > kConnackWait) {
                break;
            }
        }
        if (stop_)
            break;
        // Cleared before the lock below is taken, so a publish() that waited for the rebuild finds
        // no session and returns -1.
        handle_->connected = false;
        mosquitto_disconnect(m);
        mosquitto_loop(m, 0, 1);
        {
            // The library would send the lost session's unacknowledged messages again at the next
            // connect, as they were: not historical, with the old session's seq, ahead of the
            // outbox's own resends. Made afresh, it keeps nothing; the outbox sends again.
            std::lock_guard lock(handle_->use);
            if (mosquitto_reinitialise(m, options_.clientId.toUtf8().constData(), true, this) == MOSQ_ERR_SUCCESS)
                configure();
        }
        const int connack = handle_->connack;
        // A TLS failure outranks the broker's answer; 4 and 5 are MQTT 3.1.1's codes for bad
        // credentials and not authorised.
        const MqttProblem problem = handle_->tlsFailed               ? MqttProblem::CertificateError
                                    : (connack == 4 || connack == 5) ? MqttProblem::LoginRefused
                                                                     : MqttProblem::NoAnswer;
        emit disconnected(problem);
        // A session that came up starts the count over, so its loss costs a 1 second wait, not the
        // delay built up before it.
        failures = reached ? 1 : failures + 1;
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(retryDelayMs(failures)), [this] { return stop_.load(); });
    }
    if (handle_->connected) {
        QString topic;
        QByteArray payload;
        {
            std::lock_guard lock(mutex_);
            topic = goodbyeTopic_;
            payload = goodbyePayload_;
        }
        if (!topic.isEmpty()) {
            // The broker would publish the will only on an unclean end: say offline ourselves.
            int mid = 0;
            mosquitto_publish(m, &mid, topic.toUtf8().constData(), int(payload.size()), payload.constData(), 0, true);
            // Up to five rounds of 20 ms give the QoS 0 message time to leave before the
            // disconnect; no acknowledgement is awaited.
            for (int i = 0; i < 5; ++i)
                mosquitto_loop(m, 20, 1);
        }
        mosquitto_disconnect(m);
        mosquitto_loop(m, 20, 1);
    }
}

}  // namespace blend::uplink
