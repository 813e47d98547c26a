#include "access/login_control.h"

#include "access/form_mm.h"
#include "access/hash_job.h"
#include "password/password.h"
#include "app/form_zhu.h"
#include "widgets/message_box.h"
#include "db/binding.h"
#include "ui_form_zhu.h"

#include <memory>
#include <optional>

namespace blend::access {

namespace {

const QString kAdministrator = QStringLiteral("管理员");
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

LoginControl::LoginControl(app::FormZhu& window) : QObject(&window), window_(window) {
    hashJob_ = new HashJob(this);
    auto& ui = window_.ui();
    connect(ui.Command8, &QPushButton::clicked, this, &LoginControl::onLogin);
    connect(ui.Command7, &QPushButton::clicked, this, &LoginControl::onLogout);
    connect(ui.Combo1, &QComboBox::activated, this, &LoginControl::onAccountPicked);
    connect(ui.Command11, &QPushButton::clicked, this, &LoginControl::onChangePassword);
}

LoginControl::~LoginControl() {
    // A top-level window of its own, so not deleted with the console.
    delete passwordDialog_.data();
}

FormMm* LoginControl::passwordDialog() const { return static_cast<FormMm*>(passwordDialog_.data()); }

void LoginControl::onLogin() {
    if (loginInProgress_)
        return;
    auto& ui = window_.ui();
    // The name as typed or picked and the password exactly as typed: neither is trimmed.
    const QString name = ui.Combo1->currentText();
    const QString typed = ui.Text3->text();
    if (const int seconds = lockout_.secondsLocked(name, window_.environment().clock->now())) {
        widgets::showMessage(&window_, QStringLiteral("警告"),
                         QStringLiteral("该账户连续%1次密码输入不正确，登录已锁定，请%2秒后再试")
                             .arg(core::LoginLockout::kAttempts)
                             .arg(seconds));
        return;
    }

    auto check = std::make_shared<Check>();
    auto& data8 = window_.data(8);
    try {
        // The name is a bound value, never part of the statement.
        data8.setRecordSource(kAccountSource, name);
        data8.refresh();
        if (data8.atEnd()) {
            widgets::showMessage(&window_, QStringLiteral("提示"), QStringLiteral("没有当前用户请重新输入"));
            return;
        }
        check->account = data8.field(QStringLiteral("yonghu")).toText();
        const db::Value mima = data8.field(QStringLiteral("mima"));
        if (!mima.isNull())
            check->stored = mima.toText();
    } catch (const db::DbError& e) {
        widgets::showMessage(&window_, QStringLiteral("错误"),
                         QStringLiteral("无法读取操作员账户（数据表 mm），没有登录。\n%1").arg(e.message()));
        return;
    }

    loginInProgress_ = true;
    hashJob_->start(
        ui.Frame17,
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
    auto& ui = window_.ui();
    if (!check.error.isEmpty()) {
        widgets::showMessage(&window_, QStringLiteral("错误"),
                         QStringLiteral("密码校验失败，没有登录。\n%1").arg(check.error));
        return;
    }
    if (!check.matches) {
        if (lockout_.failed(check.account, window_.environment().clock->now()))
            widgets::showMessage(&window_, QStringLiteral("警告"),
                             QStringLiteral("密码输入不正确，已连续%1次，该账户的登录锁定%2秒")
                                 .arg(core::LoginLockout::kAttempts)
                                 .arg(core::LoginLockout::kLockSeconds));
        else
            widgets::showMessage(&window_, QStringLiteral("警告"), QStringLiteral("密码输入不正确，请重新输入"));
        return;
    }
    lockout_.succeeded(check.account);
    if (!check.upgraded.isEmpty()) {
        // A plain value from an earlier installation is replaced by its hash. Should that fail,
        // the login is not completed: the station does not run on a database it cannot write.
        auto& data8 = window_.data(8);
        try {
            data8.edit();
            data8.setField(QStringLiteral("mima"), db::Value::text(check.upgraded));
            data8.update();
        } catch (const db::DbError& e) {
            widgets::showMessage(&window_, QStringLiteral("错误"),
                             QStringLiteral("无法保存操作员密码（数据表 mm），没有登录。\n%1").arg(e.message()));
            return;
        }
    }

    const bool administrator = check.account == kAdministrator;
    window_.state().loginState = administrator ? core::kTrue : core::kFalse;
    widgets::showMessage(&window_, QStringLiteral("欢迎"), QStringLiteral("欢迎登录澄岱备煤控制系统"));
    // The console unlocks only once the welcome box is closed.
    ui.Frame16->setEnabled(true);
    ui.Frame7->setEnabled(true);
    for (QLineEdit* box : {ui.Txt1_P, ui.Txt2_P, ui.Txt3_P, ui.Txt4_P, ui.Txt1_I, ui.Txt2_I, ui.Txt3_I, ui.Txt4_I})
        box->setEnabled(administrator);
    ui.Command11->setEnabled(true);
    ui.Command10->setEnabled(administrator);
    ui.Text3->clear();
}

void LoginControl::endLogin() {
    loginInProgress_ = false;
    emit loginFinished();
}

void LoginControl::onLogout() {
    auto& ui = window_.ui();
    ui.Frame16->setEnabled(false);
    ui.Frame7->setEnabled(false);
    ui.Command10->setEnabled(false);
    ui.Command11->setEnabled(false);
    window_.state().loginState = core::kFalse;
    ui.Text3->clear();
    widgets::showMessage(&window_, QStringLiteral("提示"), QStringLiteral("注销成功，系统已锁定"));
}

void LoginControl::onAccountPicked() { window_.ui().Text3->setFocus(); }

void LoginControl::onChangePassword() {
    // A closed dialog may still wait for its deletion.
    if (passwordDialog_ && passwordDialog_->isVisible())
        return;
    window_.setEnabled(false);
    auto* dialog = new FormMm(window_);
    try {
        dialog->load();
    } catch (const db::DbError& e) {
        delete dialog;
        window_.setEnabled(true);
        widgets::showMessage(&window_, QStringLiteral("错误"), QStringLiteral("无法打开修改密码窗口。\n%1").arg(e.message()));
        return;
    }
    passwordDialog_ = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

}  // namespace blend::access
