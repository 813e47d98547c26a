#include "core/action_chain.h"

#include <gtest/gtest.h>

#include <vector>

namespace blend::core {
namespace {

// Figures worked out apart from the station's code (Python's hashlib over the same layout), so a
// change of the encoding, of the field order or of the genesis value shows here.
TEST(ActionChain, KnownEntriesChainToTheirWorkedOutHashes) {
    const ActionFields login{
        QStringLiteral("2026-12-24T08:00:00.000+08:00"), QStringLiteral("一班"), QStringLiteral("login"),
        QStringLiteral(R"({"administrator":false})"),    QStringLiteral("done"), QString()};
    const ActionFields refused{
        QStringLiteral("2026-12-24T08:05:00.000+08:00"), QStringLiteral("未登录"),  QStringLiteral("login_failed"),
        QStringLiteral(R"({"account_typed":"二班"})"),   QStringLiteral("refused"), QStringLiteral("密码错误")};
    EXPECT_EQ(genesisHash(), QByteArray(32, '\0'));
    const QByteArray first = actionHash(genesisHash(), login);
    EXPECT_EQ(first.toHex(), "f78907fee68bf09876ebd945115ba65411115d9af94211fa2cf8f8c73659a885");
    EXPECT_EQ(actionHash(first, refused).toHex(), "0a24acb6530308209ec94172c3804fed3f009b73752c26e817547a64e1d6fbdd");
}

// Text moved from one field into its neighbour keeps the concatenated bytes, but not the hash.
TEST(ActionChain, TextShiftedAcrossAFieldBoundaryChangesTheHash) {
    const ActionFields base{QStringLiteral("t"),  QStringLiteral("一班"), QStringLiteral("logout"),
                            QStringLiteral("{}"), QStringLiteral("done"), QString()};
    std::vector<ActionFields> shifted;
    auto with = [&](auto change) {
        ActionFields f = base;
        change(f);
        shifted.push_back(f);
    };
    with([](ActionFields& f) { f.time = QStringLiteral("t一"), f.account = QStringLiteral("班"); });
    with([](ActionFields& f) { f.account = QStringLiteral("一班l"), f.action = QStringLiteral("ogout"); });
    with([](ActionFields& f) { f.action = QStringLiteral("logout{"), f.values = QStringLiteral("}"); });
    with([](ActionFields& f) { f.values = QStringLiteral("{}d"), f.outcome = QStringLiteral("one"); });
    with([](ActionFields& f) { f.outcome = QStringLiteral("don"), f.message = QStringLiteral("e"); });
    const QByteArray hash = actionHash(genesisHash(), base);
    for (const ActionFields& f : shifted) {
        EXPECT_EQ(f.time + f.account + f.action + f.values + f.outcome + f.message,
                  base.time + base.account + base.action + base.values + base.outcome + base.message);
        EXPECT_NE(actionHash(genesisHash(), f), hash) << f.time.toStdString() << '|' << f.account.toStdString();
    }
    // And the same fields on another predecessor are another link.
    EXPECT_NE(actionHash(QByteArray(32, '\1'), base), hash);
}

}  // namespace
}  // namespace blend::core
