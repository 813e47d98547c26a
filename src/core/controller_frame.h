#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace blend::core {

// The 45-character command frame to the feeder controller:
// "gW", four run codes (one hex digit each), set flows, P x10 and I x10 of bins 1 to 4 (two hex digits
// each), the line command (one hex digit), eleven "0", the check value (two hex digits), "G".
inline constexpr int kControllerFrameLength = 45;

struct FrameValues {
    std::array<std::int16_t, 4> runCode{};  // 1 run, 2 not selected
    std::array<std::int16_t, 4> setFlow{};  // whole t/h
    std::array<std::int16_t, 4> gainP{};    // P times 10
    std::array<std::int16_t, 4> gainI{};    // I times 10
    std::int16_t lineCommand = 0;           // 1 start / write parameters, 2 stop
};

struct FrameResult {
    QByteArray text;
    std::int16_t checksum = 0;  // 87 ("W") xor the codes of characters 3 to 42
};

// Builds the frame, or refuses a value its field cannot carry (a two-digit field outside 0..255, a
// run code or line command that is not one hex digit 0..15). On refusal `refusal`, when given,
// receives the operator's reason naming the bin and the value, e.g.
// "一号仓设定流量 -5 超出控制器可接收的范围 0～255".
std::optional<FrameResult> buildControllerFrame(const FrameValues& values, QString* refusal = nullptr);

// The values a frame carries, read back out of it (what those who listen to the frames sent need);
// nothing for a text that is not a frame of this shape. The check value is not judged.
std::optional<FrameValues> readControllerFrame(const QByteArray& frame);

}  // namespace blend::core
