#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

namespace blend::test {

// A private Mosquitto broker on 127.0.0.1 at a free port, run in the foreground as a child of the
// test (a process group of its own, its log in its folder), as the current user. Logins only: one
// user with a password in a file made by mosquitto_passwd. Persistent, so a QoS 1 session outlives a
// restart. With tls, a CA and a server certificate for 127.0.0.1 are made with openssl, plus a second
// CA that signed nothing (the wrong one). extra: configuration lines added at the end (an ACL, the
// queue's limits); persistence false: a restart forgets every session and queued message.
class MosquittoBroker {
public:
    explicit MosquittoBroker(bool tls = false, const QByteArray& extra = {}, bool persistence = true);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts it (again, on the same port and data) and returns once it listens; throws
    // std::runtime_error with its log when it does not.
    void start();
    // Ends it as a power-cut would not: SIGTERM, so it saves its sessions.
    void stop();
    // Stops it answering (SIGSTOP): its connections stay open, nothing is acknowledged.
    void freeze();
    // Ends it as a power cut would: SIGKILL, whatever it had not saved is gone.
    void kill();

    int port() const { return port_; }
    bool tls() const { return tls_; }
    QString folder() const { return dir_.path(); }
    QString caFile() const { return dir_.filePath(QStringLiteral("ca.crt")); }
    QString otherCaFile() const { return dir_.filePath(QStringLiteral("other-ca.crt")); }
    static QString user() { return QStringLiteral("blendstation"); }
    static QString password() { return QStringLiteral("Kohle-7391"); }
    QString log() const;
    // mosquitto_pub with QoS 1 as user (the test's own by default); false when it failed.
    bool publish(const QString& topic, const QByteArray& payload, bool retain = false, const QString& asUser = {},
                 const QString& password = {}) const;
    // Adds a login to the password file; takes effect at the next start.
    void addUser(const QString& name, const QString& password);

private:
    QTemporaryDir dir_;
    bool tls_ = false;
    int port_ = 0;
    std::unique_ptr<QProcess> process_;
};

// mosquitto_sub on the broker, subscribed with QoS 1 under a persistent session to topic: every
// message as topic and JSON payload. waitFor runs the caller's event loop meanwhile.
class Subscriber {
public:
    struct Message {
        QString topic;
        QJsonObject payload;
        bool retained = false;
    };

    Subscriber(const MosquittoBroker& broker, const QString& topic);
    ~Subscriber();

    // Waits up to ms for done(messages) to hold; false when it did not.
    bool waitFor(const std::function<bool(const std::vector<Message>&)>& done, int ms);
    // Runs the event loop for ms, collecting.
    void collectFor(int ms);
    std::vector<Message> messages(const QString& topicSuffix = {}) const;

private:
    void read();

    std::unique_ptr<QProcess> process_;
    QByteArray pending_;
    std::vector<Message> messages_;
};

}  // namespace blend::test
