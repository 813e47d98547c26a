/*
 * Decides whether a password change or a login may go ahead and words the message for a refusal.
 * It stores nothing, hashes nothing and keeps no clock: the caller says whether the old password
 * matched and how long a lock lasts, and gets back a message or the trimmed password. Checks stop
 * at the first failure, so an attempt yields one message.
 */
#include "core/password_rules.h"

#include "core/login_lockout.h"

namespace blend::core {

namespace {

const QString kPrompt = QStringLiteral("提示");
const QString kWarning = QStringLiteral("警告");

const QString kWrongOld = QStringLiteral("旧密码输入不正确，请重新输入");
const QString kEmpty = QStringLiteral("密码不能为空，请重新输入");
const QString kTooShort = QStringLiteral("新密码不能少于6个字符，请重新输入");
const QString kDiffer = QStringLiteral("两次新密码输入不一样，请重新输入");

// Characters, not UTF-16 units: a password of CJK characters counts as the operator sees it.
constexpr qsizetype kMinPasswordLength = 6;

// Counts code points, so a character outside the BMP counts once although QString::size() would
// give two.
bool tooShort(const QString& password) {
    return password.toUcs4().size() < kMinPasswordLength;
}

}  // namespace

QString trimBlanks(const QString& text) {
    // For blanks only, begin reaches end, the second loop does not run and the result is empty.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.mid(begin, end - begin);
}

PasswordVerdict checkPasswordChange(const PasswordChange& change) {
    const QString fresh = trimBlanks(change.fresh);
    const QString again = trimBlanks(change.again);
    PasswordVerdict verdict;
    const auto refused = [&verdict](const QString& text) {
        verdict.refusal = OperatorMessage{kPrompt, text};
        return verdict;
    };

    // With "abc" and "abd" this branch reports the difference, while the other one reports the
    // length.
    if (change.administrator) {
        if (fresh != again)
            return refused(kDiffer);
        if (fresh.isEmpty())
            return refused(kEmpty);
        if (tooShort(fresh))
            return refused(kTooShort);
    } else {
        if (!change.oldMatches)
            return refused(kWrongOld);
        if (fresh.isEmpty())
            return refused(kEmpty);
        if (tooShort(fresh))
            return refused(kTooShort);
        if (fresh != again)
            return refused(kDiffer);
    }
    // Both entries are equal and trimmed by now, so either would do.
    verdict.password = again;
    return verdict;
}

std::optional<OperatorMessage> lockedLoginRefusal(int secondsLocked) {
    if (secondsLocked <= 0)
        return std::nullopt;
    return OperatorMessage{kWarning, QStringLiteral("该账户连续%1次密码输入不正确，登录已锁定，请%2秒后再试")
                                         .arg(LoginLockout::kAttempts)
                                         .arg(secondsLocked)};
}

OperatorMessage wrongPasswordRefusal(bool lockedNow) {
    // Gives the full lock time, as the lock starts with this attempt.
    if (lockedNow)
        return {kWarning, QStringLiteral("密码输入不正确，已连续%1次，该账户的登录锁定%2秒")
                              .arg(LoginLockout::kAttempts)
                              .arg(LoginLockout::kLockSeconds)};
    return {kWarning, QStringLiteral("密码输入不正确，请重新输入")};
}

bool isAdministrator(const QString& account) {
    return account == QStringLiteral("管理员");
}

}  // namespace blend::core
