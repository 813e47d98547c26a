#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

namespace blend::sim {

inline constexpr int kFrameLength = 45;

// What the controller made of one framed message. Fields that could not be read stay empty.
struct ControllerFrame {
    QByteArray raw;
    std::array<std::optional<int>, 4> run;
    std::array<std::optional<int>, 4> setFlow;  // t/h
    std::array<std::optional<int>, 4> gainP;    // times 10, as on the wire
    std::array<std::optional<int>, 4> gainI;    // times 10
    std::optional<int> line;
    std::optional<int> check;  // as received
    int expectedCheck = 0;     // computed over the received characters
    bool checkOk = false;
    bool valid = false;
    QStringList errors;

    // Whether bin (1..4) is told to feed: run code 1 in a start frame.
    bool binRuns(int bin) const;

    // One log record: raw, run, setFlow, P, I (as decimals), line, check, expectedCheck, checkOk,
    // valid, error.
    QJsonObject toJson() const;
};

// Start value 87 ("W") combined by XOR with the characters at positions 3 to 42.
int frameCheckValue(QByteArrayView frame);

// Checks and reads one message as framed from the stream (any length).
ControllerFrame decodeControllerFrame(QByteArrayView raw);

// Cuts the controller's byte stream into messages. A message starts at "g" and ends at the first
// "G" after it; bytes before a "g" are noise. A new "g" before the "G" means the previous message
// lost characters: it is handed out as it is (short) and framing restarts at the new "g". A message
// that reaches 45 characters without "G" is handed out at 45 so that one lost end character
// cannot swallow the next frame.
class FrameAssembler {
public:
    std::vector<QByteArray> feed(QByteArrayView bytes);
    // The unfinished message, if any, taken out (for a stream that stopped mid-frame).
    std::optional<QByteArray> takePartial();
    bool hasPartial() const { return !current_.isEmpty(); }
    // Bytes dropped as noise outside any message since the last call.
    QByteArray takeNoise();

private:
    QByteArray current_;
    QByteArray noise_;
};

}  // namespace blend::sim
