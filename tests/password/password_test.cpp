/*
 * Checks how passwords are stored and compared: the salted PBKDF2 text that encodePassword makes,
 * the strict test isHashedForm applies to it, and verifyPassword, which takes a stored value in
 * either hashed or plain form. The tests build one good hashed value, then change a single part
 * with withPart or flipped, so that a failure points at that part. Whatever isHashedForm turns
 * down is compared as plain text, which ties the second and third tests together.
 */
#include "password/password.h"

#include <gtest/gtest.h>
#include <QStringList>

namespace blend::password {
namespace {

// A hashed form with one part replaced (1 iterations, 2 salt, 3 digest).
QString withPart(const QString& stored, int part, const QString& replacement) {
    // The stored text begins with '$', so the split yields an empty piece first, then the scheme
    // name at index 1. Part 1, the iterations, is therefore at index 2, and part 3, the digest, at
    // index 4. The stored text must hold all these fields, since the index is not checked.
    QStringList parts = stored.split(u'$');
    parts[part + 1] = replacement;
    return parts.join(u'$');
}

// Flips one bit of the first byte of a base64 field, keeping it canonical base64 of the same size.
QString flipped(const QString& base64) {
    // Working on the decoded bytes and encoding them again leaves length and padding as they were,
    // so the result is still a well-formed field and only its value is wrong. The field must
    // decode to at least one byte.
    QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    bytes[0] = static_cast<char>(bytes[0] ^ 1);
    return QString::fromLatin1(bytes.toBase64());
}

TEST(Password, EncodesWithAFreshSaltAndVerifies) {
    const QString password = QStringLiteral("管理员 密码");
    const QString a = encodePassword(password);
    const QString b = encodePassword(password);
    // The same password encoded twice differs because each call draws its own salt, so stored
    // values can't be compared with each other to find equal passwords.
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.startsWith(QStringLiteral("$pbkdf2-sha256$600000$"))) << a.toStdString();
    EXPECT_TRUE(isHashedForm(a));
    EXPECT_TRUE(verifyPassword(a, password));
    EXPECT_FALSE(verifyPassword(a, password + u' '));
    EXPECT_FALSE(verifyPassword(a, QString()));

    const QStringList parts = a.split(u'$');
    EXPECT_FALSE(verifyPassword(withPart(a, 3, flipped(parts[4])), password));         // digest
    EXPECT_FALSE(verifyPassword(withPart(a, 2, flipped(parts[3])), password));         // salt
    // 600001 is still an allowed count, so the value remains a hashed form and fails because the
    // derived digest differs, not because it was refused as malformed.
    EXPECT_FALSE(verifyPassword(withPart(a, 1, QStringLiteral("600001")), password));  // iterations
}

TEST(Password, OnlyAWellFormedHashIsTakenAsHashed) {
    // A fixed, well-formed value: 16 zero bytes of salt, 32 of digest, 1000 iterations.
    const QString salt = QString::fromLatin1(QByteArray(16, '\0').toBase64());
    // Base64 turns 16 bytes into 24 characters ending in "==" and 32 bytes into 44 ending in "=",
    // the lengths a good value must have.
    const QString digest = QString::fromLatin1(QByteArray(32, '\0').toBase64());
    const QString good = QStringLiteral("$pbkdf2-sha256$1000$%1$%2").arg(salt, digest);
    // These two accepted values pin both ends of the iteration range, 1000 and 10000000; 999 and
    // 10000001 below are the nearest refused ones.
    EXPECT_TRUE(isHashedForm(good));
    EXPECT_TRUE(isHashedForm(withPart(good, 1, QStringLiteral("10000000"))));

    // 4294968296 is 2^32 + 1000: a count cut to 32 bits would come out as 1000 and pass. The last
    // entry swaps in a full-width letter, so the digest keeps its 44 characters but is no longer
    // ASCII.
    const QString notHashed[] = {
        QString(),
        QStringLiteral("123456"),
        QStringLiteral("$pbkdf2-sha256$"),
        QStringLiteral("$pbkdf2-sha1$1000$%1$%2").arg(salt, digest),
        QStringLiteral("$PBKDF2-SHA256$1000$%1$%2").arg(salt, digest),
        QStringLiteral("pbkdf2-sha256$1000$%1$%2").arg(salt, digest),
        good + u'$',
        good + u' ',
        u' ' + good,
        withPart(good, 1, QStringLiteral("10000001")),  // would freeze the station on a login
        withPart(good, 1, QStringLiteral("999")),
        withPart(good, 1, QStringLiteral("01000")),
        withPart(good, 1, QStringLiteral("+1000")),
        withPart(good, 1, QStringLiteral("1e4")),
        withPart(good, 1, QStringLiteral("4294968296")),
        withPart(good, 1, QString()),
        withPart(good, 2, QString::fromLatin1(QByteArray(15, '\0').toBase64())),
        withPart(good, 2, QString::fromLatin1(QByteArray(17, '\0').toBase64())),
        withPart(good, 2, QString(salt).remove(u'=')),                  // padding required
        withPart(good, 2, QStringLiteral("AAAAAAAAAAAAAAAAAAAAAB==")),  // non-canonical trailing bits
        withPart(good, 2, QStringLiteral("AAAAAAAAAAAAAAAAAAAA-A==")),  // base64url
        withPart(good, 3, QString::fromLatin1(QByteArray(31, '\0').toBase64())),
        withPart(good, 3, QStringLiteral("Ａ") + digest.mid(1)),
    };
    for (const QString& value : notHashed)
        EXPECT_FALSE(isHashedForm(value)) << value.toStdString();

    // Not hashed means plain: it matches only itself, so an absurd iteration count costs nothing.
    const QString huge = withPart(good, 1, QStringLiteral("99999999"));
    EXPECT_TRUE(verifyPassword(huge, huge));
    EXPECT_FALSE(verifyPassword(huge, QStringLiteral("x")));
}

// A missing stored value matches nothing, not even an empty entry, while a stored empty string
// does match an empty entry. Plain comparison is exact: no trimming and no case folding.
TEST(Password, PlainAndMissingValues) {
    const struct {
        std::optional<QString> stored;
        QString typed;
        bool matches;
    } cases[] = {
        {std::nullopt, QString(), false},
        {std::nullopt, QStringLiteral("123"), false},
        {QStringLiteral("123"), QStringLiteral("123"), true},
        {QStringLiteral("123"), QStringLiteral("123 "), false},
        {QStringLiteral("123"), QStringLiteral(" 123"), false},
        {QStringLiteral("abc"), QStringLiteral("ABC"), false},
        {QString(), QString(), true},
        {QStringLiteral("一班"), QStringLiteral("一班"), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verifyPassword(c.stored, c.typed), c.matches)
            << (c.stored ? c.stored->toStdString() : "Null") << " / " << c.typed.toStdString();
}

}  // namespace
}  // namespace blend::password
