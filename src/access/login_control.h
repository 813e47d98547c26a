#pragma once

#include <QObject>

namespace blend::app {
class FormZhu;
}

namespace blend::access {

// Login (Command8), logout (Command7), the account list (Combo1) and the password dialog (Command11).
class LoginControl : public QObject {
    Q_OBJECT
public:
    explicit LoginControl(app::FormZhu& window);

private:
    app::FormZhu& window_;
};

}  // namespace blend::access
