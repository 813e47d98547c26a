#pragma once

#include <QByteArray>
#include <QString>

namespace blend::core {

// One entry of the operator action log as it is hashed: every field but the id and the hashes.
struct ActionFields {
    QString time;     // ISO 8601 local time with its offset, to the millisecond
    QString account;  // the logged-in account, or 未登录
    QString action;   // a stable key: login, shift_booked, ...
    QString values;   // a JSON object, keys sorted, compact
    QString outcome;  // done or refused
    QString message;  // what the operator was shown for a refusal; empty when done
};

// The hash an entry's chain starts from: 32 zero bytes. A fixed value rather than one kept in the
// file: the verifier trusts nothing the file says about where the chain begins, so entries cut off
// at the front are found as surely as any other.
QByteArray genesisHash();

// The bytes that are hashed: the previous entry's hash (32 raw bytes), then each field of the entry
// in a fixed order as its UTF-8 length (4 bytes, big-endian) and its UTF-8 bytes. Length prefixes
// make the field boundaries part of what is hashed, and the fields are hashed as stored, so the
// verifier needs no JSON of its own that would have to write numbers exactly as the station did.
QByteArray actionHashInput(const QByteArray& previousHash, const ActionFields& fields);

// SHA-256 of actionHashInput, as 32 raw bytes.
QByteArray actionHash(const QByteArray& previousHash, const ActionFields& fields);

}  // namespace blend::core
