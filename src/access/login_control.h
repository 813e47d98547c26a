#pragma once

#include "core/login_lockout.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace blend::app {
class FormZhu;
}

namespace blend::access {

class FormMm;
class HashJob;

// Login (Command8), logout (Command7), the account list (Combo1) and the password dialog (Command11).
class LoginControl : public QObject {
    Q_OBJECT
public:
    explicit LoginControl(app::FormZhu& window);
    ~LoginControl() override;

    // True from the press of Command8 until that login has ended, welcome box included: the
    // password check runs on a worker thread meanwhile.
    bool loginInProgress() const { return loginInProgress_; }
    // The open password dialog, or null.
    FormMm* passwordDialog() const;

signals:
    // A login has ended, successful or not.
    void loginFinished();

private:
    struct Check;

    void onLogin();
    void onLogout();
    void onAccountPicked();
    void onChangePassword();
    void finishLogin(const Check& check);
    void endLogin();

    app::FormZhu& window_;
    HashJob* hashJob_ = nullptr;
    QPointer<QWidget> passwordDialog_;  // a FormMm
    bool loginInProgress_ = false;
    core::LoginLockout lockout_;
};

}  // namespace blend::access
