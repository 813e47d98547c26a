#pragma once

#include <array>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace blend::widgets {

// The console's controls of each bin, bins 1 to 4 at index 0 to 3.
struct BinControls {
    std::array<QLineEdit*, 4> share{};    // Txt1_bi ..
    std::array<QLineEdit*, 4> setFlow{};  // Txt1_she ..
    std::array<QLineEdit*, 4> gainP{};    // Txt1_P ..
    std::array<QLineEdit*, 4> gainI{};    // Txt1_I ..
    std::array<QCheckBox*, 4> run{};      // Chk1_xuan ..
    std::array<QLabel*, 4> flow{};        // Lab1_shun ..
    std::array<QLabel*, 4> total{};       // Lab1_lei ..
};

}  // namespace blend::widgets
