#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace blend::core {

// A flow meter's reply is 19 characters: the bin's letter ("a", "c", "e", "g"), 17 digit characters
// least significant first (total in thousandths, then flow in tenths) and "z".
inline constexpr int kMeterReplyLength = 19;
inline constexpr int kMeterFlowDigits = 6;
inline constexpr int kMeterTotalDigits = 11;

// The characters of a text in reverse order. Each character, first to last, is put in front of what
// has been built so far.
QString zh(const QString& text);

// The leading number of one meter field, read from its most significant character: blanks (space,
// tab, line feed) are skipped, reading stops at the first other character that is not a digit, and a
// field with no leading digit reads 0. The meter only ever sends unsigned digits, so a sign or a "."
// that noise puts among them ends the field like a "?" from a parity error does; the label never
// shows a negative or re-scaled value made up by line noise. No exponent. Whole units of the field
// (tenths for the flow, thousandths for the total); an 11-digit field fits easily in 64 bits.
std::int64_t meterFieldValue(QStringView field);

// "#0.0" text of a value held in tenths: 1234 -> "123.4", 0 -> "0.0". Non-negative values only.
QString tenthsText(std::int64_t tenths);

// Shown texts of the two fields (after reversal, most significant digit first). The flow is in tenths
// already; the total in thousandths is rounded half up to tenths in integer arithmetic, so 0.150
// shows as "0.2" (binary floating point would make it 0.1499... and show "0.1").
QString meterFlowText(QStringView flowField);
QString meterTotalText(QStringView totalField);

struct MeterReading {
    int bin = 0;  // 1..4
    QString flowText;
    QString totalText;
};

// The reading of one complete 19-character reply, or nothing when its first letter names no bin
// (the caller checks the length and the closing "z").
std::optional<MeterReading> parseMeterReply(QStringView reply);

// The receive side of the meter line: collects characters across reads and yields the reply to show.
//
// Resynchronisation. A reply is the 19 characters that end with a "z", and a reply holds no "z" before
// its last character. So:
//  - a "z" before position 19 of the buffer cannot end a reply: everything up to and including it is
//    dropped and the rest looked at again;
//  - 19 characters ending in the first "z" whose first letter names no bin are dropped through that
//    "z" (no good reply can end at or before it);
//  - with no "z" at all only the last 18 characters are kept: they are all that can still belong to a
//    reply whose "z" is yet to come.
// This repeats within one read until a reply is shown or the buffer runs short, so noise followed by
// a good reply in the same read still shows the reply. Only the first reply of a read is shown; the
// buffer is then emptied with whatever followed it. After every feed the buffer holds at most 18
// characters.
class MeterReceiver {
public:
    std::optional<MeterReading> feed(QStringView chunk);
    const QString& buffer() const { return receiveBuffer; }

private:
    QString receiveBuffer;
};

}  // namespace blend::core
