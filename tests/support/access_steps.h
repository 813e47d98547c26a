#pragma once

#include "access/form_mm.h"
#include "access/login_control.h"
#include "app/form_zhu.h"
#include "db/binding.h"
#include "support/pty_pair.h"
#include "support/station_fixture.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <optional>

namespace blend::test {

// A password hash takes a good part of a second, several on a loaded machine.
inline constexpr int kHashTimeoutMs = 60000;

// A control of the console by its known name; fails the test when it is missing.
template <class W>
W* consoleControl(app::FormZhu& window, const char* name) {
    auto* w = window.findChild<W*>(QString::fromLatin1(name));
    if (!w)
        ADD_FAILURE() << "no control " << name;
    return w;
}

// Types the name and password into the login group, presses 登  录 and returns when that login has
// ended (its boxes answered by a MessageBoxAnswerer the test runs).
inline void pressLogin(app::FormZhu& window, const QString& name, const QString& password) {
    consoleControl<QComboBox>(window, "Combo1")->setEditText(name);
    consoleControl<QLineEdit>(window, "Text3")->setText(password);
    consoleControl<QPushButton>(window, "Command8")->click();
    EXPECT_TRUE(processEventsUntil([&] { return !window.loginControl().loginInProgress(); }, kHashTimeoutMs))
        << "login still running";
}

// Presses 修改密码; the dialog opened, or null.
inline access::FormMm* openPasswordDialog(app::FormZhu& window) {
    consoleControl<QPushButton>(window, "Command11")->click();
    return window.loginControl().passwordDialog();
}

// Presses 确  定 of the dialog and returns when that apply has ended; the dialog may be gone then.
inline void pressApply(QPointer<access::FormMm> dialog) {
    ASSERT_TRUE(dialog);
    dialog->findChild<QPushButton*>(QStringLiteral("Command1"))->click();
    EXPECT_TRUE(processEventsUntil([&] { return !dialog || !dialog->applyInProgress(); }, kHashTimeoutMs))
        << "apply still running";
    // A closed dialog has asked to be deleted; let that happen now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// mima of an account as stored, Null as nullopt.
inline std::optional<QString> storedMima(const StationFixture& s, const QString& account) {
    db::Binding b(QStringLiteral("check"));
    b.setDatabase(s.folder.openDatabase());
    b.setRecordSource(QStringLiteral("select * from mm where yonghu= ?"), account);
    b.refresh();
    const db::Value v = b.field(QStringLiteral("mima"));
    return v.isNull() ? std::nullopt : std::optional<QString>(v.toText());
}

}  // namespace blend::test
