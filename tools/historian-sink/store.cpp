#include "store.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <pqxx/pqxx>

namespace blend::sink {

namespace {

// Each table: the message's envelope, the record's fields as columns, and the record whole. The
// columns come from the jsonb in SQL, so a field of the wrong type fails the insert as a data error.
const char* const kSchema = R"(
create table if not exists bookings (
    id bigserial primary key, station text not null, message_id text not null unique, seq bigint,
    time timestamptz not null, historical boolean not null,
    at timestamptz, date date, shifts jsonb, meters jsonb, record jsonb not null);
create table if not exists alarms (
    id bigserial primary key, station text not null, message_id text not null unique, seq bigint,
    time timestamptz not null, historical boolean not null,
    at timestamptz, kind text, object text, from_state text, to_state text, text text,
    record jsonb not null);
create table if not exists action_log (
    id bigserial primary key, station text not null, message_id text not null unique, seq bigint,
    time timestamptz not null, historical boolean not null,
    entry_time timestamptz, account text, action text, details jsonb, outcome text, message text,
    hash text, record jsonb not null);
create table if not exists live_values (
    id bigserial primary key, station text not null, message_id text not null unique, seq bigint,
    time timestamptz not null, historical boolean not null, second timestamptz not null,
    flow jsonb, flow_sum double precision, total jsonb, set_flow jsonb, running jsonb, stale jsonb,
    record jsonb not null, unique (station, second));
create table if not exists station_status (
    id bigserial primary key, station text not null, message_id text not null unique, seq bigint,
    time timestamptz not null, historical boolean not null, state text not null,
    record jsonb not null);
)";

struct Kind {
    const char* suffix;
    const char* insert;  // $1 station, $2 id, $3 seq, $4 time, $5 historical, $6 record
};

const Kind kKinds[] = {
    {"booking",
     "insert into bookings (station, message_id, seq, time, historical, at, date, shifts, meters, record) "
     "select $1, $2, $3::bigint, $4::timestamptz, $5::boolean, (r->>'at')::timestamptz, (r->>'date')::date, "
     "r->'shifts', r->'meters', r from (select $6::jsonb as r) m on conflict do nothing"},
    {"alarm",
     "insert into alarms (station, message_id, seq, time, historical, at, kind, object, from_state, to_state, "
     "text, record) select $1, $2, $3::bigint, $4::timestamptz, $5::boolean, (r->>'at')::timestamptz, "
     "r->>'kind', r->>'object', r->>'from_state', r->>'to_state', r->>'text', r "
     "from (select $6::jsonb as r) m on conflict do nothing"},
    {"action",
     "insert into action_log (station, message_id, seq, time, historical, entry_time, account, action, "
     "details, outcome, message, hash, record) select $1, $2, $3::bigint, $4::timestamptz, $5::boolean, "
     "(r->>'time')::timestamptz, r->>'account', r->>'action', r->'details', r->>'outcome', r->>'message', "
     "r->>'hash', r from (select $6::jsonb as r) m on conflict do nothing"},
    // At most one row per station and second, whatever a station sends.
    {"live",
     "insert into live_values (station, message_id, seq, time, historical, second, flow, flow_sum, total, "
     "set_flow, running, stale, record) select $1, $2, $3::bigint, $4::timestamptz, $5::boolean, "
     "date_trunc('second', $4::timestamptz), r->'flow', (r->>'flow_sum')::double precision, r->'total', "
     "r->'set_flow', r->'running', r->'stale', r from (select $6::jsonb as r) m on conflict do nothing"},
    {"status",
     "insert into station_status (station, message_id, seq, time, historical, state, record) "
     "select $1, $2, $3::bigint, $4::timestamptz, $5::boolean, r->>'state', r "
     "from (select $6::jsonb as r) m on conflict do nothing"},
};

QString text(const QJsonObject& m, const char* key) {
    const QJsonValue v = m.value(QLatin1String(key));
    if (!v.isString() || v.toString().isEmpty())
        throw Malformed(std::string("no ") + key);
    return v.toString();
}

}  // namespace

Store::Store(const std::string& connection) : db_(std::make_unique<pqxx::connection>(connection)) {
    pqxx::work w(*db_);
    w.exec(kSchema);
    w.commit();
}

Store::~Store() = default;

bool Store::store(const QString& topic, const QByteArray& payload) {
    const QString suffix = topic.section(u'/', -1);
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
        if (suffix == QLatin1String(k.suffix))
            kind = &k;
    if (!kind)
        throw Malformed("unknown topic");
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    if (!doc.isObject())
        throw Malformed("not a JSON object");
    const QJsonObject m = doc.object();
    if (m.value(QLatin1String("schema")).toInt() != 1)
        throw Malformed("schema is not 1");
    const QString station = text(m, "station");
    const QString time = text(m, "time");
    if (!m.value(QLatin1String("seq")).isDouble())
        throw Malformed("no seq");
    const qint64 seq = qint64(m.value(QLatin1String("seq")).toDouble());
    const bool status = suffix == QLatin1String("status");
    // The status messages carry no id: the station, its state and the time name one.
    const QString id = status ? QStringLiteral("%1:status:%2:%3").arg(station, text(m, "state"), time) : text(m, "id");
    QJsonObject record = m;
    if (!status) {
        if (!m.value(QLatin1String("record")).isObject())
            throw Malformed("no record");
        record = m.value(QLatin1String("record")).toObject();
    }
    const bool historical = m.value(QLatin1String("historical")).toBool();
    try {
        pqxx::work w(*db_);
        const pqxx::result r = w.exec_params(kind->insert, station.toStdString(), id.toStdString(), seq,
                                             time.toStdString(), historical ? "true" : "false",
                                             QJsonDocument(record).toJson(QJsonDocument::Compact).toStdString());
        w.commit();
        return r.affected_rows() > 0;
    } catch (const pqxx::data_exception& e) {
        // A value the column does not take (a time that is no time): the message's fault.
        throw Malformed(e.what());
    }
}

}  // namespace blend::sink
