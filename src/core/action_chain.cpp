/*
 * Chains log entries by SHA-256: each digest covers the previous digest and then the entry's
 * length-prefixed fields, so a changed entry no longer fits the hashes after it. The caller passes
 * each result into the next call, starting from genesisHash.
 */
#include "core/action_chain.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace blend::core {

namespace {

void appendField(QByteArray& out, const QString& field) {
    const QByteArray utf8 = field.toUtf8();
    // Shifts put the high byte first whatever the machine's byte order: 300 bytes of text give 0,
    // 0, 1, 44.
    const auto n = static_cast<quint32>(utf8.size());
    out.append(static_cast<char>((n >> 24) & 0xff));
    out.append(static_cast<char>((n >> 16) & 0xff));
    out.append(static_cast<char>((n >> 8) & 0xff));
    out.append(static_cast<char>(n & 0xff));
    out.append(utf8);
}

}  // namespace

QByteArray genesisHash() {
    return QByteArray(32, '\0');
}

QByteArray actionHashInput(const QByteArray& previousHash, const ActionFields& fields) {
    QByteArray out = previousHash;
    for (const QString* field :
         {&fields.time, &fields.account, &fields.action, &fields.values, &fields.outcome, &fields.message})
        appendField(out, *field);
    return out;
}

QByteArray actionHash(const QByteArray& previousHash, const ActionFields& fields) {
    const QByteArray input = actionHashInput(previousHash, fields);
    QByteArray digest(32, '\0');
    unsigned int length = 0;
    // On failure the buffer may still hold zeros, the same bytes as genesisHash, so throw rather
    // than return it.
    if (EVP_Digest(input.constData(), static_cast<size_t>(input.size()),
                   reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_sha256(), nullptr) != 1 ||
        length != 32)
        throw std::runtime_error("SHA-256 failed");
    return digest;
}

}  // namespace blend::core
