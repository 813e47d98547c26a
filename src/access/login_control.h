#pragma once

#include "access/form_mm.h"
#include "core/clock.h"
#include "core/login_lockout.h"
#include "core/station_state.h"
#include "db/fwd.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace blend::access {

class HashJob;

// The console's controls of the login.
struct LoginControls {
    QPushButton* login = nullptr;           // Command8, 登  录
    QPushButton* logout = nullptr;          // Command7, 注  销
    QPushButton* changePassword = nullptr;  // Command11, 修改密码
    QPushButton* exit = nullptr;            // Command10, 退出系统: the administrator's
    QComboBox* account = nullptr;           // Combo1
    QLineEdit* password = nullptr;          // Text3
    QWidget* loginFrame = nullptr;          // Frame17, greyed while a password is checked
    std::array<QWidget*, 2> locked{};       // Frame16, Frame7: unlocked by a login
    std::array<QLineEdit*, 8> gains{};      // Txt1_P .. Txt4_P, Txt1_I .. Txt4_I: the administrator's
};

// What the window hands the login.
struct LoginParts {
    QWidget* window = nullptr;  // over which the messages open; disabled under the password dialog
    LoginControls controls;
    const core::Clock& clock;
    core::Flag& loginState;  // StationState: true while the administrator is logged in
    db::Binding& mm;
    const db::Binding& connection;  // the password dialog opens its bindings on this one's database
    StoredTotalsActions totals;
    events::StationEvents& events;
    // Opens the help window over the console, keeping from (the password dialog's F1) above it.
    std::function<void(QWidget* from)> openHelp;
};

// Login (Command8), logout (Command7), the account list (Combo1) and the password dialog (Command11).
class LoginControl : public QObject {
    Q_OBJECT
public:
    LoginControl(LoginParts parts, QObject* parent);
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

    LoginParts parts_;
    const LoginControls& ui_ = parts_.controls;
    HashJob* hashJob_ = nullptr;
    QPointer<QWidget> passwordDialog_;  // a FormMm
    bool loginInProgress_ = false;
    core::LoginLockout lockout_;
};

}  // namespace blend::access
