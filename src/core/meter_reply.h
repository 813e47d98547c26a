#pragma once

#include <QString>
#include <QStringView>
#include <array>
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

// The value of one meter field, read from its most significant character, blanks (space, tab, line
// feed) skipped; a field of blanks only reads 0. Whole units of the field (tenths for the flow,
// thousandths for the total); an 11-digit field fits easily in 64 bits. Nothing when the field holds
// any other character: a "?" from a parity error, or a sign, a "." or a letter from line noise. Such a
// field is not read up to the bad character either, because a lost top digit of a total would show a
// far smaller total, and the next shift booking would take that for the meter's count.
std::optional<std::int64_t> meterFieldValue(QStringView field);

// "#0.0" text of a value held in tenths: 1234 -> "123.4", 0 -> "0.0". Non-negative values only.
QString tenthsText(std::int64_t tenths);

// "#0.0" text of a total held in thousandths, rounded half up to tenths in integer arithmetic, so
// 0.150 shows as "0.2" (binary floating point would make it 0.1499... and show "0.1").
QString meterTotalText(std::int64_t thousandths);

// The largest total a reply can carry, as shown: 11 nines of thousandths rounded to tenths,
// 100000000.0 t. A stored total above it was never a meter's reading.
double largestMeterTotal();

// Why a stored total (cunchu, cunchu2) cannot be counted from: "" when it can. number: the value
// when it is one (nullopt: not a number, or none at all); what: how the value is shown in the text.
QString storedTotalFault(std::optional<double> number, const QString& what);

struct MeterReading {
    int bin = 0;  // 1..4
    QString flowText;
    QString totalText;
};

// One complete 19-character reply, checked (the caller checks the length and the closing "z").
struct CheckedReply {
    int bin = 0;                          // 0 when the first letter names no bin
    std::optional<MeterReading> reading;  // when both fields hold only digits and blanks
    // The meter answered, but with a character that no reading can be made of.
    bool rejected() const { return bin != 0 && !reading; }
};
CheckedReply parseMeterReply(QStringView reply);

// What one read brought to the meter line.
struct MeterFeed {
    std::optional<MeterReading> reading;  // the reply to show
    std::array<int, 4> rejected{};        // replies refused, per bin (index 0 is bin 1)
    qsizetype droppedCharacters = 0;      // given up by resynchronisation, rejected replies not included

    int rejectedReplies() const { return rejected[0] + rejected[1] + rejected[2] + rejected[3]; }
    // The line brought something that was neither a good reply nor the start of one.
    bool garbage() const { return droppedCharacters > 0 || rejectedReplies() > 0; }
};

// The receive side of the meter line: collects characters across reads and yields the reply to show.
//
// Resynchronisation. A reply is the 19 characters that end with a "z", and a reply holds no "z" before
// its last character. So:
//  - a "z" before position 19 of the buffer cannot end a reply: everything up to and including it is
//    dropped and the rest looked at again;
//  - 19 characters ending in the first "z" are dropped through that "z" when their first letter names
//    no bin, and rejected when a field holds a character other than a digit or a blank (no good reply
//    can end at or before that "z" either way);
//  - with no "z" at all only the last 18 characters are kept: they are all that can still belong to a
//    reply whose "z" is yet to come.
// This repeats within one read until a reply is shown or the buffer runs short, so noise or a rejected
// reply followed by a good reply in the same read still shows the good one. Only the first good reply
// of a read is shown; the buffer is then emptied with whatever followed it (not counted as dropped:
// that is a second reply, not noise). After every feed the buffer holds at most 18 characters.
class MeterReceiver {
public:
    MeterFeed feed(QStringView chunk);
    const QString& buffer() const { return receiveBuffer; }

private:
    QString receiveBuffer;
};

}  // namespace blend::core
