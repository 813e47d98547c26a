#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <stdexcept>

#include <pqxx/connection>

namespace blend::sink {

// A message that cannot be stored as it is (not JSON, another schema, a field missing or of the
// wrong type): the sink logs it and goes on.
struct Malformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The historian's tables in PostgreSQL, created when missing. One row per message id: a resend
// (QoS 1 delivers at least once) finds its id taken and changes nothing.
class Store {
public:
    // connection: a libpq connection string, the password already in it (never logged).
    explicit Store(const std::string& connection);
    ~Store();

    // Stores the message that came on topic (retained: a copy the broker kept, delivered at the
    // subscription) and commits. Returns false when its id was already stored, or it is a kept copy
    // of a station's last will already stored. Throws Malformed for a message to skip; any other
    // exception means the database is away or failing.
    bool store(const QString& topic, const QByteArray& payload, bool retained = false);

private:
    std::unique_ptr<pqxx::connection> db_;
};

}  // namespace blend::sink
