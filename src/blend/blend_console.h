#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <initializer_list>

class QLineEdit;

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
    void onStart();  // Command1
    void onStop();   // Command3
    void onRunBoxChanged(int bin, bool checked);
    void onSeparateSettingChanged(bool checked);

    // The checks and calculations shared by start and stop, up to the P and I values in
    // StationState. False when an entry was refused (the operator has been told).
    bool checkAndCompute();
    bool checkSharesAndTotal(bool separate);
    // Builds the frame from StationState and writes it to the controller port.
    bool sendFrame(std::int16_t lineCommand);
    // The four canshu rows in one transaction; on failure the operator is told and nothing is saved.
    void saveParameters();
    // Shows the refusal, then empties the boxes the operator has to type again.
    void refuse(const QString& title, const QString& message, std::initializer_list<QLineEdit*> cleared = {});

    app::FormZhu& window_;

    // Working values of the ratio path, rewritten by every press that reaches them.
    std::array<std::int16_t, 4> ratioShare_{};
    std::int16_t ratioSum_ = 0;
    std::array<float, 4> ratioFraction_{};
    std::int16_t totalFlowSetting_ = 0;
};

}  // namespace blend::blending
