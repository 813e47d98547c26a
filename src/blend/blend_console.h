#pragma once

#include <QObject>

namespace blend::app {
class FormZhu;
}

namespace blend::blending {

// Start / write parameters (Command1), the run boxes and separate setting, stop (Command3).
class BlendConsole : public QObject {
    Q_OBJECT
public:
    explicit BlendConsole(app::FormZhu& window);

private:
    app::FormZhu& window_;
};

}  // namespace blend::blending
