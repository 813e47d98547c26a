#pragma once

#include "core/blend_entry.h"

#include <QObject>
#include <cstdint>
#include <optional>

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
    // StationState. The entries as canshu keeps them, or nullopt when an entry was refused (the
    // operator has been told).
    std::optional<core::StoredEntries> checkAndCompute();
    // Builds the frame from StationState and writes it to the controller port.
    bool sendFrame(std::int16_t lineCommand);
    // The four canshu rows in one transaction; on failure the operator is told and nothing is saved.
    void saveParameters(const core::StoredEntries& stored);
    // Shows the refusal, then empties the boxes the operator has to type again.
    void refuse(const core::EntryRefusal& refusal);

    app::FormZhu& window_;
};

}  // namespace blend::blending
