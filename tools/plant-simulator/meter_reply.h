#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace blend::sim {

inline constexpr int kBins = 4;
inline constexpr int kReplyLength = 19;
// What the 11 total digits and the 6 flow digits can carry.
inline constexpr qint64 kTotalModulus = 100'000'000'000;  // thousandths
inline constexpr qint64 kMaxFlowTenths = 999'999;

// Poll letter of a bin (1..4): "a", "c", "e", "g"; 0 for anything else.
char meterLetter(int bin);
// Bin (1..4) addressed by a poll letter, 0 when the byte addresses no meter.
int binForLetter(char letter);

// The 19 characters a meter answers: its letter, the total in thousandths (11 digits) and the flow
// in tenths (6 digits), each least significant digit first, then "z". The total rolls over at
// 11 digits like the meter's counter; the flow is clamped to what 6 digits hold.
QByteArray encodeMeterReply(int bin, qint64 totalThousandths, qint64 flowTenths);

}  // namespace blend::sim
