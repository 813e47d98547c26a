#include "access/login_control.h"

#include "access/form_mm.h"
#include "access/hash_job.h"
#include "core/password_rules.h"
#include "db/binding.h"
#include "events/station_events.h"
#include "password/password.h"
#include "widgets/dialog_keys.h"
#include "widgets/message_box.h"

#include <QComboBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <memory>
#include <optional>

namespace blend::access {

namespace {

const QString kAccountSource = QStringLiteral("select * from mm where yonghu= ?");

}  // namespace

// What the worker thread hands back to a login.
struct LoginControl::Check {
    QString account;                // yonghu of the row found
    std::optional<QString> stored;  // its mima; nullopt for Null
    bool matches = false;
    QString upgraded;  // the hashed form replacing a plain stored value
    QString error;     // the hash could not be computed
};

LoginControl::LoginControl(LoginParts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {
    hashJob_ = new HashJob(this);
    connect(ui_.login, &QPushButton::clicked, this, &LoginControl::onLogin);
    connect(ui_.logout, &QPushButton::clicked, this, &LoginControl::onLogout);
    connect(ui_.account, &QComboBox::activated, this, &LoginControl::onAccountPicked);
    connect(ui_.changePassword, &QPushButton::clicked, this, &LoginControl::onChangePassword);
    // The login group answers the keys of a login dialog: Enter logs in, Esc drops the password typed.
    widgets::bindDialogKeys(ui_.loginFrame, ui_.login, [this] { ui_.password->clear(); });
}

LoginControl::~LoginControl() {
    // A top-level window of its own, so not deleted with the console.
    delete passwordDialog_.data();
}

FormMm* LoginControl::passwordDialog() const {
    return static_cast<FormMm*>(passwordDialog_.data());
}

void LoginControl::onLogin() {
    if (loginInProgress_)
        return;
    // The name as typed or picked and the password exactly as typed: neither is trimmed.
    const QString name = ui_.account->currentText();
    const QString typed = ui_.password->text();
    const int secondsLocked = lockout_.secondsLocked(name, parts_.clock.now());
    if (const auto locked = core::lockedLoginRefusal(secondsLocked)) {
        emit parts_.events.loginRefused(name, locked->text);
        widgets::showMessage(parts_.window, locked->title, locked->text);
        return;
    }

    auto check = std::make_shared<Check>();
    auto& data8 = parts_.mm;
    try {
        // The name is a bound value, never part of the statement.
        data8.setRecordSource(kAccountSource, name);
        data8.refresh();
        if (data8.atEnd()) {
            emit parts_.events.loginRefused(name, QStringLiteral("没有当前用户请重新输入"));
            widgets::showMessage(parts_.window, QStringLiteral("提示"), QStringLiteral("没有当前用户请重新输入"));
            return;
        }
        check->account = data8.field(QStringLiteral("yonghu")).toText();
        const db::Value mima = data8.field(QStringLiteral("mima"));
        if (!mima.isNull())
            check->stored = mima.toText();
    } catch (const db::DbError& e) {
        widgets::showMessage(parts_.window, QStringLiteral("错误"),
                             QStringLiteral("无法读取操作员账户（数据表 mm），没有登录。\n%1").arg(e.message()));
        return;
    }

    loginInProgress_ = true;
    hashJob_->start(
        ui_.loginFrame,
        [check, typed] {
            try {
                check->matches = password::verifyPassword(check->stored, typed);
                if (check->matches && !password::isHashedForm(*check->stored))
                    check->upgraded = password::encodePassword(typed);
            } catch (const std::exception& e) {
                check->matches = false;
                check->error = QString::fromUtf8(e.what());
            }
        },
        [this, check] {
            finishLogin(*check);
            endLogin();
        });
}

void LoginControl::finishLogin(const Check& check) {
    if (!check.error.isEmpty()) {
        widgets::showMessage(parts_.window, QStringLiteral("错误"),
                             QStringLiteral("密码校验失败，没有登录。\n%1").arg(check.error));
        return;
    }
    if (!check.matches) {
        const bool lockedNow = lockout_.failed(check.account, parts_.clock.now());
        const auto refusal = core::wrongPasswordRefusal(lockedNow);
        emit parts_.events.loginRefused(check.account, refusal.text);
        widgets::showMessage(parts_.window, refusal.title, refusal.text);
        return;
    }
    lockout_.succeeded(check.account);
    if (!check.upgraded.isEmpty()) {
        // A plain value from an earlier installation is replaced by its hash. Should that fail,
        // the login is not completed: the station does not run on a database it cannot write.
        auto& data8 = parts_.mm;
        try {
            data8.edit();
            data8.setField(QStringLiteral("mima"), db::Value::text(check.upgraded));
            data8.update();
        } catch (const db::DbError& e) {
            widgets::showMessage(parts_.window, QStringLiteral("错误"),
                                 QStringLiteral("无法保存操作员密码（数据表 mm），没有登录。\n%1").arg(e.message()));
            return;
        }
    }

    const bool administrator = core::isAdministrator(check.account);
    parts_.loginState = administrator ? core::kTrue : core::kFalse;
    widgets::showMessage(parts_.window, QStringLiteral("欢迎"), QStringLiteral("欢迎登录澄岱备煤控制系统"));
    // The console unlocks only once the welcome box is closed.
    for (QWidget* frame : ui_.locked)
        frame->setEnabled(true);
    for (QLineEdit* box : ui_.gains)
        box->setEnabled(administrator);
    ui_.changePassword->setEnabled(true);
    ui_.exit->setEnabled(administrator);
    ui_.password->clear();
    emit parts_.events.loggedIn(check.account, administrator);
}

void LoginControl::endLogin() {
    loginInProgress_ = false;
    emit loginFinished();
}

void LoginControl::onLogout() {
    for (QWidget* frame : ui_.locked)
        frame->setEnabled(false);
    ui_.exit->setEnabled(false);
    ui_.changePassword->setEnabled(false);
    parts_.loginState = core::kFalse;
    ui_.password->clear();
    emit parts_.events.loggedOut();
    widgets::showMessage(parts_.window, QStringLiteral("提示"), QStringLiteral("注销成功，系统已锁定"));
}

void LoginControl::onAccountPicked() {
    ui_.password->setFocus();
}

void LoginControl::onChangePassword() {
    // A closed dialog may still wait for its deletion.
    if (passwordDialog_ && passwordDialog_->isVisible())
        return;
    parts_.window->setEnabled(false);
    auto* dialog = new FormMm({parts_.window, parts_.connection, parts_.loginState, parts_.totals, parts_.events});
    try {
        dialog->load();
    } catch (const db::DbError& e) {
        delete dialog;
        parts_.window->setEnabled(true);
        widgets::showMessage(parts_.window, QStringLiteral("错误"),
                             QStringLiteral("无法打开修改密码窗口。\n%1").arg(e.message()));
        return;
    }
    passwordDialog_ = dialog;
    // The console it disables answers no F1: the dialog has its own.
    if (parts_.openHelp) {
        auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), dialog);
        connect(f1, &QShortcut::activated, dialog, [this, dialog] { parts_.openHelp(dialog); });
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

}  // namespace blend::access
