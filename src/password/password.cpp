/*
 * Turns passwords into salted PBKDF2 text and checks typed ones against it. encodePassword and
 * verifyPassword derive digests through the same pbkdf2 helper, so both agree on text encoding and
 * length. parseHashed alone decides whether a stored value is a hash; verifyPassword uses the
 * parts it returns, or else compares the text directly.
 */
#include "password/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QByteArray>
#include <QStringList>
#include <stdexcept>

namespace blend::password {

namespace {

const QString kMarker = QStringLiteral("pbkdf2-sha256");
constexpr int kSaltBytes = 16;
constexpr int kDigestBytes = 32;
// Bounds on a stored iteration count: below is too weak to be ours, above would freeze the
// station for minutes on a login, so such a value is not taken as a hash at all.
constexpr int kMinIterations = 1000;
constexpr int kMaxIterations = 10000000;

struct HashedForm {
    int iterations = 0;
    QByteArray salt;
    QByteArray digest;
};

// Throws rather than returning the zero-filled buffer, so no caller stores or compares a digest
// that was not derived.
QByteArray pbkdf2(const QString& password, const QByteArray& salt, int iterations) {
    const QByteArray utf8 = password.toUtf8();
    QByteArray out(kDigestBytes, '\0');
    const int ok =
        PKCS5_PBKDF2_HMAC(utf8.constData(), static_cast<int>(utf8.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), kDigestBytes, reinterpret_cast<unsigned char*>(out.data()));
    if (ok != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

// Decodes standard base64 with padding, only if the text is exactly the canonical encoding.
std::optional<QByteArray> decodeExact(const QString& text, int bytes) {
    // toLatin1 loses characters outside Latin-1, so converting back and comparing rejects them
    // before decoding.
    const QByteArray ascii = text.toLatin1();
    if (QString::fromLatin1(ascii) != text)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    // Encoding again catches other spellings of the same bytes: a 16-byte salt takes 22 characters
    // plus "==", and the last of the 22 carries 4 unused bits that must be zero.
    if (!decoded || decoded.decoded.size() != bytes || decoded.decoded.toBase64() != ascii)
        return std::nullopt;
    return decoded.decoded;
}

std::optional<int> parseIterations(const QString& text) {
    // Eight characters just fit the maximum, 10000000, and keep toInt from overflowing; refusing a
    // leading zero leaves one spelling per count.
    if (text.isEmpty() || text.size() > 8 || text.front() == u'0')
        return std::nullopt;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    const int n = text.toInt();
    if (n < kMinIterations || n > kMaxIterations)
        return std::nullopt;
    return n;
}

std::optional<HashedForm> parseHashed(const QString& stored) {
    // The leading $ yields an empty first part, so a well-formed value splits into five; base64
    // itself never contains $.
    const QStringList parts = stored.split(u'$');
    if (parts.size() != 5 || !parts[0].isEmpty() || parts[1] != kMarker)
        return std::nullopt;
    const auto iterations = parseIterations(parts[2]);
    const auto salt = decodeExact(parts[3], kSaltBytes);
    const auto digest = decodeExact(parts[4], kDigestBytes);
    if (!iterations || !salt || !digest)
        return std::nullopt;
    return HashedForm{*iterations, *salt, *digest};
}

}  // namespace

QString encodePassword(const QString& password) {
    QByteArray salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) != 1)
        throw std::runtime_error("no random bytes for a password salt");
    const QByteArray digest = pbkdf2(password, salt, kPasswordIterations);
    return QStringLiteral("$%1$%2$%3$%4")
        .arg(kMarker, QString::number(kPasswordIterations), QString::fromLatin1(salt.toBase64()),
             QString::fromLatin1(digest.toBase64()));
}

bool isHashedForm(const QString& stored) {
    return parseHashed(stored).has_value();
}

bool verifyPassword(const std::optional<QString>& stored, const QString& typed) {
    if (!stored)
        return false;
    if (const auto form = parseHashed(*stored)) {
        // Takes the count stored with the hash, not kPasswordIterations, so hashes made with
        // another count still verify.
        const QByteArray digest = pbkdf2(typed, form->salt, form->iterations);
        // Both buffers hold kDigestBytes: pbkdf2 allocates that many and decodeExact refuses other
        // lengths.
        return CRYPTO_memcmp(digest.constData(), form->digest.constData(), kDigestBytes) == 0;
    }
    return *stored == typed;
}

}  // namespace blend::password
