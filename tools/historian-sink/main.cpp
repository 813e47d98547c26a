// The historian sink: subscribes to the stations' messages on the plant's MQTT broker and stores
// them in PostgreSQL, one row per message id.
#include "store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <mosquitto.h>
#include <pqxx/except>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

namespace {

QString usageText;

[[noreturn]] void usageError(const QString& message) {
    std::fprintf(stderr, "historian-sink: %s\n\n%s", qPrintable(message), qPrintable(usageText));
    std::exit(2);
}

void tell(const QString& text) {
    std::fprintf(stderr, "historian-sink: %s\n", qPrintable(text));
    std::fflush(stderr);
}

struct Config {
    QString host;
    int port = 0;
    bool tls = false;
    QString caFile, certFile, keyFile, user, password;
    QString clientId = QStringLiteral("blendstation-historian-sink");
    QString topic = QStringLiteral("plant/blending/+/#");
    // Larger messages are refused unread: no station sends one, and a parse costs some ten times its
    // size. The broker's message_size_limit should be the same.
    qint64 messageSizeLimit = 1024 * 1024;
    std::string database;  // holds the password once read: never printed
};

// The first line of a password file; empty when the file is not named. Exits 2 when it is named but
// cannot be read, naming the file (never its content).
QString passwordFrom(const QString& path) {
    if (path.isEmpty())
        return {};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        usageError(QStringLiteral("cannot read the password file %1").arg(path));
    return QString::fromUtf8(f.readLine()).trimmed();
}

// A libpq value in single quotes, with backslash and quote escaped.
std::string quoted(const QString& value) {
    std::string out = "'";
    for (char c : value.toStdString()) {
        if (c == '\\' || c == '\'')
            out += '\\';
        out += c;
    }
    return out + "'";
}

Config readConfig(const QString& path) {
    if (!QFileInfo(path).isReadable())
        usageError(QStringLiteral("cannot read the configuration %1").arg(path));
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        usageError(QStringLiteral("%1 is not an INI file").arg(path));
    Config c;
    ini.beginGroup(QStringLiteral("broker"));
    c.host = ini.value(QStringLiteral("host"), QStringLiteral("localhost")).toString();
    bool ok = true;
    c.port = ini.value(QStringLiteral("port"), 0).toInt(&ok);
    if (!ok || c.port < 0 || c.port > 65535)
        usageError(QStringLiteral("[broker] port wants a number from 0 to 65535"));
    c.tls = ini.value(QStringLiteral("tls"), false).toBool();
    if (c.port == 0)
        c.port = c.tls ? 8883 : 1883;
    c.caFile = ini.value(QStringLiteral("ca_file")).toString();
    c.certFile = ini.value(QStringLiteral("cert_file")).toString();
    c.keyFile = ini.value(QStringLiteral("key_file")).toString();
    c.user = ini.value(QStringLiteral("user")).toString();
    c.password = passwordFrom(ini.value(QStringLiteral("password_file")).toString());
    c.clientId = ini.value(QStringLiteral("client_id"), c.clientId).toString();
    c.topic = ini.value(QStringLiteral("topic"), c.topic).toString();
    c.messageSizeLimit = ini.value(QStringLiteral("message_size_limit"), c.messageSizeLimit).toLongLong(&ok);
    if (!ok || c.messageSizeLimit < 1024)
        usageError(QStringLiteral("[broker] message_size_limit wants a number of bytes, at least 1024"));
    ini.endGroup();
    if (ini.contains(QStringLiteral("broker/password")) || ini.contains(QStringLiteral("database/password")))
        usageError(QStringLiteral("a password does not belong in the INI: name a password_file"));
    ini.beginGroup(QStringLiteral("database"));
    c.database = ini.value(QStringLiteral("connection"), QStringLiteral("dbname=historian")).toString().toStdString();
    const QString dbPassword = passwordFrom(ini.value(QStringLiteral("password_file")).toString());
    if (!dbPassword.isEmpty())
        c.database += " password=" + quoted(dbPassword);
    return c;
}

volatile std::sig_atomic_t stopping = 0;

struct Sink {
    Config config;
    std::optional<blend::sink::Store> store;
};

void onConnect(mosquitto* mosq, void* self, int rc) {
    auto* sink = static_cast<Sink*>(self);
    if (rc != 0) {
        tell(QStringLiteral("broker refused: %1").arg(QString::fromUtf8(mosquitto_connack_string(rc))));
        return;
    }
    tell(QStringLiteral("connected, subscribing to %1").arg(sink->config.topic));
    mosquitto_subscribe(mosq, nullptr, sink->config.topic.toUtf8().constData(), 1);
}

// The PUBACK of this message is only queued while this runs (the session is marked threaded, see
// main) and goes out from the next loop pass, after the commit: a sink that dies inside leaves the
// message at the broker, which sends it again to the next session.
void onMessage(mosquitto*, void* self, const mosquitto_message* m) {
    auto* sink = static_cast<Sink*>(self);
    const QString topic = QString::fromUtf8(m->topic);
    // The sink's own confirmations, which its subscription takes in too.
    if (topic.endsWith(QLatin1String("/stored")))
        return;
    if (m->payloadlen > sink->config.messageSizeLimit) {
        tell(QStringLiteral("refused a message of %1 bytes on %2: larger than message_size_limit %3")
                 .arg(m->payloadlen)
                 .arg(topic)
                 .arg(sink->config.messageSizeLimit));
        return;
    }
    const QByteArray payload(static_cast<const char*>(m->payload), m->payloadlen);
    try {
        sink->store->store(topic, payload);
    } catch (const blend::sink::Malformed& e) {
        tell(QStringLiteral("skipped a message on %1: %2").arg(topic, QString::fromUtf8(e.what())));
    } catch (const std::exception& e) {
        tell(QStringLiteral("database failed on a message on %1: %2").arg(topic, QString::fromUtf8(e.what())));
        // Out at once, without a word to the broker: a clean disconnect would first send the queued
        // PUBACK of the message just lost. The service manager starts the sink again.
        std::_Exit(1);
    }
}

// Each station's confirmation, retained so a station that connects later learns it at once. Sent
// after the commits it speaks of, never before.
void publishConfirmations(mosquitto* mosq, blend::sink::Store& store) {
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    for (const blend::sink::Confirmation& c : store.takeConfirmations(clock.elapsed())) {
        const QJsonObject m{{QStringLiteral("schema"), 1},
                            {QStringLiteral("station"), c.station},
                            {QStringLiteral("stream"), c.stream},
                            {QStringLiteral("stored"), c.stored},
                            {QStringLiteral("gap"), c.gap}};
        const QByteArray payload = QJsonDocument(m).toJson(QJsonDocument::Compact);
        mosquitto_publish(mosq, nullptr, c.topic.toUtf8().constData(), int(payload.size()), payload.constData(), 1,
                          true);
        if (c.gap)
            tell(QStringLiteral("%1: stream %2 stored up to %3, a later one came: asking again")
                     .arg(c.station, c.stream)
                     .arg(c.stored));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("historian-sink"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Stores the blending stations' MQTT messages (bookings, alarms, action log, live "
                       "values, status) in PostgreSQL, once per message id."));
    parser.addHelpOption();
    parser.addOption({{QStringLiteral("c"), QStringLiteral("config")},
                      QStringLiteral("the INI file (default /etc/blendstation/historian-sink.ini)"),
                      QStringLiteral("file"),
                      QStringLiteral("/etc/blendstation/historian-sink.ini")});
    usageText = parser.helpText();
    if (!parser.parse(QCoreApplication::arguments()))
        usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(usageText), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        usageError(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().front()));

    Sink sink;
    sink.config = readConfig(parser.value(QStringLiteral("config")));
    const Config& c = sink.config;
    try {
        sink.store.emplace(c.database);
    } catch (const std::exception& e) {
        tell(QStringLiteral("cannot open the database: %1").arg(QString::fromUtf8(e.what())));
        return 1;
    }

    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::signal(SIGINT, [](int) { stopping = 1; });
    mosquitto_lib_init();
    // A persistent session under a fixed client id: what comes while the sink is away waits at the
    // broker (QoS 1) and is delivered on the next connect.
    mosquitto* mosq = mosquitto_new(c.clientId.toUtf8().constData(), false, &sink);
    // Threaded, though only this thread runs it: libmosquitto then queues each PUBACK instead of
    // writing it before the message callback, so a message is acknowledged only once committed.
    mosquitto_threaded_set(mosq, true);
    // Each PUBACK goes out at once rather than waiting on the next packet to fill.
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq, onConnect);
    mosquitto_message_callback_set(mosq, onMessage);
    if (!c.user.isEmpty())
        mosquitto_username_pw_set(mosq, c.user.toUtf8().constData(),
                                  c.password.isEmpty() ? nullptr : c.password.toUtf8().constData());
    if (c.tls) {
        const QByteArray ca = c.caFile.toUtf8(), cert = c.certFile.toUtf8(), key = c.keyFile.toUtf8();
        const int rc = mosquitto_tls_set(
            mosq, ca.isEmpty() ? nullptr : ca.constData(), ca.isEmpty() ? "/etc/ssl/certs" : nullptr,
            cert.isEmpty() ? nullptr : cert.constData(), key.isEmpty() ? nullptr : key.constData(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            usageError(QStringLiteral("TLS files not usable: %1").arg(QString::fromUtf8(mosquitto_strerror(rc))));
    }
    int delay = 1;
    int rc = mosquitto_connect(mosq, c.host.toUtf8().constData(), c.port, 30);
    while (!stopping) {
        if (rc != MOSQ_ERR_SUCCESS) {
            tell(QStringLiteral("broker %1:%2 not reached (%3), again in %4 s")
                     .arg(c.host)
                     .arg(c.port)
                     .arg(QString::fromUtf8(mosquitto_strerror(rc)))
                     .arg(delay));
            for (int i = 0; i < delay * 10 && !stopping; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            delay = std::min(delay * 2, 60);
            rc = mosquitto_reconnect(mosq);
            continue;
        }
        rc = mosquitto_loop(mosq, 200, 1);
        if (rc == MOSQ_ERR_SUCCESS)
            delay = 1;
        publishConfirmations(mosq, *sink.store);
    }
    mosquitto_disconnect(mosq);
    mosquitto_destroy(mosq);
    mosquitto_lib_cleanup();
    return 0;
}
