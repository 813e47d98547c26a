#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace blend::uplink {

// How to reach the broker. password is held in memory only, read from its file by the caller.
struct MqttOptions {
    QString host;
    int port = 1883;
    bool tls = false;
    QString caFile, certFile, keyFile;
    QString user, password;
    QString clientId;
    QString willTopic;
    QByteArray willPayload;  // published retained by the broker when the link breaks off uncleanly
    int keepAliveSeconds = 10;
    QString subscribeTopic;  // subscribed with QoS 1 at every connect when set; its messages come as received
};

// Why the broker is not reached, as far as the link can tell.
enum class MqttProblem { NoAnswer, LoginRefused, CertificateError };

// One MQTT session (MQTT 3.1.1, clean session), kept up on a thread of its own: it connects, and
// after each failure or broken link tries again after 1 s, doubling to 60 s. Its signals come from
// that thread, so a receiver on another thread gets them queued. The one place that knows the client
// library.
class MqttClient : public QObject {
    Q_OBJECT
public:
    explicit MqttClient(MqttOptions options, QObject* parent = nullptr);
    // Publishes an offline status (retained) when onlineTopic was given, then disconnects cleanly.
    ~MqttClient() override;

    void start();
    // Hands a message to the session; the broker's acknowledgement of a QoS 1 message comes as
    // delivered(id). Returns the message id, or -1 when there is no session (nothing was sent).
    int publish(const QString& topic, const QByteArray& payload, int qos, bool retain);
    // Sent retained just before the clean disconnect at the end.
    void setGoodbye(const QString& topic, const QByteArray& payload);

    // The back-off after failure n (1-based): 1, 2, 4 … 60 s.
    static int retryDelayMs(int failures);

signals:
    void connected();
    void disconnected(blend::uplink::MqttProblem problem);
    void delivered(int messageId);
    void received(const QString& topic, const QByteArray& payload);

private:
    // The handle's options and callbacks, set again each time it is made afresh.
    void configure();
    void run();

    MqttOptions options_;
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    QString goodbyeTopic_;
    QByteArray goodbyePayload_;
    std::thread thread_;
};

}  // namespace blend::uplink
