#pragma once

#include <QString>
#include <optional>

namespace blend::password {

// Stored form: $pbkdf2-sha256$<iterations>$<salt base64>$<digest base64>, PBKDF2-HMAC-SHA256 over the
// UTF-8 password, 16-byte salt, 32-byte digest.
inline constexpr int kPasswordIterations = 600000;

// A new hashed form with a fresh random salt. Throws std::runtime_error if no random bytes can be had.
QString encodePassword(const QString& password);

// True when stored parses completely as the hashed form (marker, sane iteration count, salt and
// digest of the right lengths); any other value is a plain value from an earlier installation.
bool isHashedForm(const QString& stored);

// Null never matches; a hashed form is checked in constant time; a plain value is compared exactly.
bool verifyPassword(const std::optional<QString>& stored, const QString& typed);

}  // namespace blend::password
