#pragma once

#include <QString>
#include <array>
#include <cstdint>

namespace blend::core {

// Flags are 16-bit values holding -1 for true and 0 for false, as the rest of the station reads them.
using Flag = std::int16_t;
inline constexpr Flag kTrue = -1;
inline constexpr Flag kFalse = 0;

// The station-wide values shared by the handlers. One instance, owned by the main window and passed
// by reference; every field starts as zero, empty or false and start-up sets the rest.
struct StationState {
    // Controller frame values, bins 1 to 4 at index 0 to 3.
    std::array<std::int16_t, 4> binRunCode{};  // 1 = selected to run, 2 = not
    std::array<std::int16_t, 4> binSetFlow{};  // whole t/h
    std::array<std::int16_t, 4> binGainP{};    // P times 10
    std::array<std::int16_t, 4> binGainI{};    // I times 10
    std::int16_t lineCommand = 0;              // 1 start / write parameters, 2 stop

    // Meter poll.
    std::array<QString, 4> meterPollLetters;
    std::int16_t meterPollIndex = 0;

    // Shift handover windows, shifts 1 to 3 at index 0 to 2.
    std::array<Flag, 3> handoverDue{};

    // Printing: which shifts the day query found, and which report is armed (0 day, 1 month).
    std::array<Flag, 3> dayShiftFound{};
    std::array<Flag, 2> reportReady{};

    // True while the administrator is logged in.
    Flag loginState = kFalse;

    // The spreadsheet session (application, workbook, month sheet "sheet1", day sheet "sheet2") lives
    // in the report helper process; the station keeps only whether it has been started.
    bool reportSessionStarted = false;
};

}  // namespace blend::core
