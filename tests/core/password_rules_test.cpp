/*
 * Checks the password rules as plain functions: role, old-password result, entries and remaining
 * seconds go in, a refusal or the password to store comes out. One table drives
 * checkPasswordChange for both roles, because the same entries can be refused for different
 * reasons depending on the role. The login part checks the message texts and the exact name that
 * counts as the administrator.
 */
#include "core/password_rules.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace blend::core {
namespace {

// These are compared whole with the refusal's text, so a change of wording or punctuation in the
// rules has to be made here too.
const QString kWrongOld = QStringLiteral("旧密码输入不正确，请重新输入");
const QString kEmpty = QStringLiteral("密码不能为空，请重新输入");
const QString kDiffer = QStringLiteral("两次新密码输入不一样，请重新输入");
const QString kTooShort = QStringLiteral("新密码不能少于6个字符，请重新输入");

// Unscoped and based on bool, so a row can name its meaning while the value still converts
// implicitly to bool.
enum Role : bool { Shift = false, Administrator = true };
enum Old : bool { OldWrong = false, OldRight = true };

// Both entries are trimmed before they are compared or measured: " abcde  " counts as 5 and misses
// the minimum of 6, while " new 22 " and "new 22  " match and keep their inner blank. Length is
// counted in characters, not UTF-8 bytes, so five CJK characters are still too short.
TEST(PasswordRules, EachRoleChecksInItsOwnOrder) {
    const struct {
        const char* what;
        Role role;
        Old old;
        QString fresh, again;
        std::optional<QString> refusal;  // nullopt: accepted
        QString stored;
    } cases[] = {
        // clang-format off
        // The administrator: the old-password box is not asked; new entries compared first, emptiness second.
        {"entries differ", Administrator, OldRight, QStringLiteral("abc"), QStringLiteral("abd"), kDiffer, {}},
        {"empty new, repeat given", Administrator, OldRight, {}, QStringLiteral("x"), kDiffer, {}},
        {"blanks only", Administrator, OldRight, QStringLiteral("   "), QStringLiteral(" "), kEmpty, {}},
        {"five characters once trimmed", Administrator, OldRight, QStringLiteral(" abcde  "), QStringLiteral("abcde"),
         kTooShort, {}},
        {"five CJK characters", Administrator, OldRight, QStringLiteral("一二三四五"), QStringLiteral("一二三四五"),
         kTooShort, {}},
        {"blanks around the new one are not stored", Administrator, OldRight, QStringLiteral(" new 22 "),
         QStringLiteral("new 22  "), std::nullopt, QStringLiteral("new 22")},
        {"no old password asked", Administrator, OldWrong, QStringLiteral("root-2"), QStringLiteral("root-2"),
         std::nullopt, QStringLiteral("root-2")},
        // A shift operator: old password first, then emptiness and length, then the comparison.
        {"wrong old password", Shift, OldWrong, QStringLiteral("a"), QStringLiteral("a"), kWrongOld, {}},
        {"wrong old password before an empty new one", Shift, OldWrong, {}, QStringLiteral("x"), kWrongOld, {}},
        {"empty new, repeat given", Shift, OldRight, {}, QStringLiteral("x"), kEmpty, {}},
        {"blanks only", Shift, OldRight, QStringLiteral("  "), QStringLiteral("  "), kEmpty, {}},
        {"too short, entries differ", Shift, OldRight, QStringLiteral(" abcde "), QStringLiteral("b"), kTooShort, {}},
        {"entries differ", Shift, OldRight, QStringLiteral("abcdef"), QStringLiteral("abcdeg"), kDiffer, {}},
        {"six CJK characters", Shift, OldRight, QStringLiteral("一二三四五六"), QStringLiteral(" 一二三四五六"),
         std::nullopt, QStringLiteral("一二三四五六")},
        // clang-format on
    };
    for (const auto& c : cases) {
        // The role belongs in the trace because labels such as "entries differ" occur under both
        // roles.
        SCOPED_TRACE(std::string(c.role == Administrator ? "administrator: " : "shift: ") + c.what);
        const PasswordVerdict v = checkPasswordChange({c.role, c.old, c.fresh, c.again});
        if (c.refusal) {
            // ASSERT leaves the test here, before the lines below dereference a refusal that is
            // not there.
            ASSERT_FALSE(v.accepted());
            EXPECT_EQ(v.refusal->title, QStringLiteral("提示"));
            EXPECT_EQ(v.refusal->text, *c.refusal);
        } else {
            ASSERT_TRUE(v.accepted()) << v.refusal->text.toStdString();
            EXPECT_EQ(v.password, c.stored);
        }
    }
}

TEST(PasswordRules, LoginRefusalsAndTheAdministrator) {
    // Zero seconds left means no lock, hence no refusal at all rather than one that says 0
    // seconds.
    EXPECT_EQ(lockedLoginRefusal(0), std::nullopt);
    for (const int seconds : {60, 15, 1}) {
        const auto locked = lockedLoginRefusal(seconds);
        ASSERT_TRUE(locked) << seconds;
        EXPECT_EQ(locked->title, QStringLiteral("警告"));
        EXPECT_EQ(locked->text, QStringLiteral("该账户连续5次密码输入不正确，登录已锁定，请%1秒后再试").arg(seconds));
    }
    EXPECT_EQ(wrongPasswordRefusal(false).title, QStringLiteral("警告"));
    EXPECT_EQ(wrongPasswordRefusal(false).text, QStringLiteral("密码输入不正确，请重新输入"));
    // With true the text also announces the 60-second lock after 5 wrong entries in a row; the
    // title stays the same.
    EXPECT_EQ(wrongPasswordRefusal(true).title, QStringLiteral("警告"));
    EXPECT_EQ(wrongPasswordRefusal(true).text, QStringLiteral("密码输入不正确，已连续5次，该账户的登录锁定60秒"));

    // The name has to match exactly: a trailing blank is not trimmed, and a mere beginning of the
    // name does not count.
    EXPECT_TRUE(isAdministrator(QStringLiteral("管理员")));
    for (const char* other : {"管理员 ", "管理", "一班", ""})
        EXPECT_FALSE(isAdministrator(QString::fromUtf8(other))) << other;
}

}  // namespace
}  // namespace blend::core
