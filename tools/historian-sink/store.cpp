#include "store.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <optional>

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
create table if not exists stream_progress (
    station text not null, stream text not null, stored bigint not null,
    updated timestamptz not null default now(), primary key (station, stream));
)";

struct Kind {
    const char* suffix;
    const char* insert;  // $1 station, $2 id, $3 seq, $4 time, $5 historical, $6 record
    // The record's fields the insert reads as a time (false) or a date (true).
    std::pair<const char*, bool> times[2] = {};
};

const Kind kKinds[] = {
    {"booking",
     "insert into bookings (station, message_id, seq, time, historical, at, date, shifts, meters, record) "
     "select $1, $2, $3::bigint, $4::timestamptz, $5::boolean, (r->>'at')::timestamptz, (r->>'date')::date, "
     "r->'shifts', r->'meters', r from (select $6::jsonb as r) m on conflict do nothing",
     {{"at", false}, {"date", true}}},
    {"alarm",
     "insert into alarms (station, message_id, seq, time, historical, at, kind, object, from_state, to_state, "
     "text, record) select $1, $2, $3::bigint, $4::timestamptz, $5::boolean, (r->>'at')::timestamptz, "
     "r->>'kind', r->>'object', r->>'from_state', r->>'to_state', r->>'text', r "
     "from (select $6::jsonb as r) m on conflict do nothing",
     {{"at", false}}},
    {"action",
     "insert into action_log (station, message_id, seq, time, historical, entry_time, account, action, "
     "details, outcome, message, hash, record) select $1, $2, $3::bigint, $4::timestamptz, $5::boolean, "
     "(r->>'time')::timestamptz, r->>'account', r->>'action', r->'details', r->>'outcome', r->>'message', "
     "r->>'hash', r from (select $6::jsonb as r) m on conflict do nothing",
     {{"time", false}}},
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

// A name or id as a key: PostgreSQL's unique indexes take a few kB, and a control character (a NUL
// above all, which libpq cuts the text at) would make two ids one.
constexpr qsizetype kMaxKeyLength = 512;

QString text(const QJsonObject& m, const char* key) {
    const QJsonValue v = m.value(QLatin1String(key));
    if (!v.isString() || v.toString().isEmpty())
        throw Malformed(std::string("no ") + key);
    const QString t = v.toString();
    if (t.size() > kMaxKeyLength)
        throw Malformed(std::string(key) + " longer than 512 characters");
    if (std::any_of(t.begin(), t.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }))
        throw Malformed(std::string(key) + " holds a control character");
    return t;
}

// SQLSTATE classes of an error that is the message's, not the database's: a value a column does not
// take (22), a constraint (23), a value past what an index or a type can hold (54).
bool messagesFault(const pqxx::sql_error& e) {
    const std::string state = e.sqlstate();
    return state.rfind("22", 0) == 0 || state.rfind("23", 0) == 0 || state.rfind("54", 0) == 0;
}

// ISO 8601 with a zone, as the stations write it: 2026-12-22T15:55:00.412+08:00, or Z.
void checkTime(const QJsonValue& v, const char* key) {
    static const QRegularExpression form(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,6})?(Z|[+-]\d\d:\d\d)$)"));
    if (!v.isString() || !form.match(v.toString()).hasMatch() ||
        !QDateTime::fromString(v.toString(), Qt::ISODateWithMs).isValid())
        throw Malformed(std::string(key) + " is not an ISO 8601 time with a zone");
}

// yyyy-mm-dd.
void checkDate(const QJsonValue& v, const char* key) {
    static const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d\d-\d\d$)"));
    if (!v.isString() || !form.match(v.toString()).hasMatch() ||
        !QDate::fromString(v.toString(), Qt::ISODate).isValid())
        throw Malformed(std::string(key) + " is not a date yyyy-mm-dd");
}

// A whole number within what a double holds exactly, at least min.
std::optional<qint64> whole(const QJsonValue& v, qint64 min) {
    if (!v.isDouble() || v.toDouble() != std::floor(v.toDouble()) || std::fabs(v.toDouble()) > 9007199254740992.0 ||
        v.toDouble() < double(min))
        return std::nullopt;
    return qint64(v.toDouble());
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
    const QString topicStation = topic.section(u'/', -2, -2);
    if (topicStation.isEmpty() || topic.count(u'/') < 1)
        throw Malformed("the topic names no station");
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
    if (station != topicStation)
        throw Malformed(
            QStringLiteral("station %1 in a message on %2's topic").arg(station, topicStation).toStdString());
    // Its position in the station's stream, when it is a record the station keeps until confirmed.
    QString streamName;
    qint64 position = 0, floor = 0;
    if (m.contains(QLatin1String("pos"))) {
        streamName = text(m, "stream");
        const auto pos = whole(m.value(QLatin1String("pos")), 1);
        const auto fl = whole(m.value(QLatin1String("floor")), 0);
        if (!pos || !fl)
            throw Malformed("pos or floor is not a whole number");
        position = *pos;
        floor = *fl;
    }
    const bool status = suffix == QLatin1String("status");
    // The station's last will (and its goodbye) is said before anyone knows when: it has no time
    // and no seq, and takes the time it arrives.
    const bool will = status && !m.contains(QLatin1String("time"));
    const QString time = will ? QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) : text(m, "time");
    if (!will)
        checkTime(m.value(QLatin1String("time")), "time");
    std::optional<qint64> seq;
    if (!will || m.contains(QLatin1String("seq"))) {
        seq = whole(m.value(QLatin1String("seq")), -9007199254740992);
        if (!seq)
            throw Malformed("no seq");
    }
    const QString state = status ? text(m, "state") : QString();
    // A will says only that the station is gone, and comes again at every subscription (the broker
    // keeps it) and at every vanishing: stored once per change of state.
    if (will) {
        pqxx::work w(*db_);
        const pqxx::result last = w.exec_params(
            "select state from station_status where station = $1 order by id desc limit 1", station.toStdString());
        w.commit();
        if (!last.empty() && last[0][0].c_str() == state.toStdString())
            return false;
    }
    // The status messages carry no id: the station, its state and the time name one.
    const QString id = status ? QStringLiteral("%1:status:%2:%3").arg(station, state, time) : text(m, "id");
    QJsonObject record = m;
    if (!status) {
        if (!m.value(QLatin1String("record")).isObject())
            throw Malformed("no record");
        record = m.value(QLatin1String("record")).toObject();
        // PostgreSQL would read 'now', 'epoch', 'yesterday' or 20261222 as a time or a date.
        for (const auto& [key, isDate] : kind->times)
            if (key && record.contains(QLatin1String(key)) && !record.value(QLatin1String(key)).isNull()) {
                if (isDate)
                    checkDate(record.value(QLatin1String(key)), key);
                else
                    checkTime(record.value(QLatin1String(key)), key);
            }
    }
    const bool historical = m.value(QLatin1String("historical")).toBool();
    try {
        pqxx::work w(*db_);
        const pqxx::result r = w.exec_params(kind->insert, station.toStdString(), id.toStdString(), seq,
                                             time.toStdString(), historical ? "true" : "false",
                                             QJsonDocument(record).toJson(QJsonDocument::Compact).toStdString());
        if (position == 0) {
            w.commit();
            return r.affected_rows() > 0;
        }
        // A copy stored before counts as stored: the position is in the tables either way.
        const auto key = std::pair(station, streamName);
        auto found = streams_.find(key);
        if (found == streams_.end()) {
            const pqxx::result last =
                w.exec_params("select stored from stream_progress where station = $1 and stream = $2",
                              station.toStdString(), streamName.toStdString());
            found = streams_.emplace(key, Stream{}).first;
            if (!last.empty())
                found->second.stored = last[0][0].as<qint64>();
        }
        Stream& st = found->second;
        qint64 next = std::max(st.stored, floor - 1) + 1;
        while (next == position || st.above.count(next))
            ++next;
        const qint64 stored = next - 1;
        if (stored != st.stored)
            w.exec_params(
                "insert into stream_progress (station, stream, stored) values ($1, $2, $3) "
                "on conflict (station, stream) do update set "
                "stored = greatest(stream_progress.stored, excluded.stored), updated = now()",
                station.toStdString(), streamName.toStdString(), stored);
        w.commit();
        st.stored = stored;
        if (position > stored)
            st.above.insert(position);
        st.above.erase(st.above.begin(), st.above.upper_bound(stored));
        st.topic = topic.section(u'/', 0, -2) + QStringLiteral("/stored");
        st.dirty = true;  // a resend of what is stored is answered too: its confirmation was lost
        return r.affected_rows() > 0;
    } catch (const pqxx::broken_connection&) {
        throw;
    } catch (const pqxx::sql_error& e) {
        // A value the column does not take (a time that is no time), a key too long: the message's
        // fault, skipped, so it cannot stop the sink at every start. Anything else is the database's.
        if (messagesFault(e))
            throw Malformed(e.what());
        throw;
    }
}

std::vector<Confirmation> Store::takeConfirmations(qint64 nowMs, qint64 minGapMs, qint64 askGapMs) {
    std::vector<Confirmation> out;
    for (auto& [key, st] : streams_) {
        if (!st.dirty || nowMs - st.sentMs < minGapMs)
            continue;
        Confirmation c{st.topic, key.first, key.second, st.stored, false};
        if (!st.above.empty() && nowMs - st.askedMs >= askGapMs) {
            c.gap = true;
            st.askedMs = nowMs;
        }
        st.dirty = false;
        st.sentMs = nowMs;
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace blend::sink
