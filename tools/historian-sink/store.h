#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include <pqxx/connection>

namespace blend::sink {

// A message that cannot be stored as it is (not JSON, another schema, a field missing or of the
// wrong type): the sink logs it and goes on.
struct Malformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the sink tells a station: every position of its stream up to stored is in the tables; gap:
// a later one came while one between is missing, so the broker lost it and the station should send
// again from stored + 1.
struct Confirmation {
    QString topic;  // <the station's topics>/stored
    QString station, stream;
    qint64 stored = 0;
    bool gap = false;
};

// The historian's tables in PostgreSQL, created when missing. One row per message id: a resend
// (QoS 1 delivers at least once) finds its id taken and changes nothing. The station is the topic's
// (plant/blending/<station>/<kind>), never the payload's: the broker's ACL lets a station's account
// write its own topics only, not its payloads' contents.
class Store {
public:
    // connection: a libpq connection string, the password already in it (never logged).
    explicit Store(const std::string& connection);
    ~Store();

    // Stores the message that came on topic and commits. Returns false when its id was already
    // stored, or it is a station's last will (no time) of the state last stored for it. Throws
    // Malformed for a message to skip; any other exception means the database is away or failing.
    bool store(const QString& topic, const QByteArray& payload);

    // The confirmations changed since the last call, at most one per stream every minGapMs (a gap
    // is asked for at most every askGapMs), oldest streams first; nowMs: a steady clock's.
    std::vector<Confirmation> takeConfirmations(qint64 nowMs, qint64 minGapMs = 100, qint64 askGapMs = 1000);

private:
    struct Stream {
        qint64 stored = 0;
        std::set<qint64> above;  // positions stored past stored + 1
        QString topic;
        bool dirty = false;
        qint64 sentMs = -1'000'000, askedMs = -1'000'000;
    };
    std::unique_ptr<pqxx::connection> db_;
    std::map<std::pair<QString, QString>, Stream> streams_;  // (station, stream)
};

}  // namespace blend::sink
