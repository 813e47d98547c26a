#pragma once

#include <QString>
#include <optional>

namespace blend::core {

// A message box for the operator.
struct OperatorMessage {
    QString title;
    QString text;
};

// A box's text with leading and trailing blanks (U+0020 only) removed.
QString trimBlanks(const QString& text);

// One apply of the password dialog (Form_mm), as far as its checks look at it.
struct PasswordChange {
    bool administrator = false;  // sets any account's password; the old-password box is not asked
    bool oldMatches = true;      // a shift operator's old password matched the stored one
    QString fresh;               // 新密码 (Text2) as typed
    QString again;               // 再次输入新密码 (Text3) as typed
};

struct PasswordVerdict {
    std::optional<OperatorMessage> refusal;  // the first check that failed; nothing is saved
    QString password;                        // accepted: what is hashed and stored

    bool accepted() const { return !refusal; }
};

// The administrator's entries are compared before emptiness and length are looked at; a shift
// operator's old password comes first, then emptiness and length, then the comparison. Both new
// entries count without their surrounding blanks, and a length counts characters as the operator sees
// them, so five CJK characters are too short.
PasswordVerdict checkPasswordChange(const PasswordChange& change);

// The login's refusal of an account locked for secondsLocked more seconds (LoginLockout); nullopt at 0.
std::optional<OperatorMessage> lockedLoginRefusal(int secondsLocked);
// A wrong password; lockedNow when it was the one that locked the account.
OperatorMessage wrongPasswordRefusal(bool lockedNow);
// Whether a logged-in account is the administrator's: its name exactly.
bool isAdministrator(const QString& account);

}  // namespace blend::core
