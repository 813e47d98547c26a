#pragma once

#include <QObject>

namespace blend::app {
class FormZhu;
}

namespace blend::access {

// The exit button (Command10): the dialog that shuts the PC down or restarts it, and the help window.
class ExitControl : public QObject {
    Q_OBJECT
public:
    explicit ExitControl(app::FormZhu& window);

private:
    app::FormZhu& window_;
};

}  // namespace blend::access
