/*
 * Turns the raw characters of the meter line into checked readings. The receiver appends each
 * chunk to its buffer, finds the closing "z" and hands the 19 characters ending there to the
 * parser, which reverses the digits, splits them into flow and total and formats both as text.
 * Values stay integers up to the text, so rounding is exact. The same total limit also serves to
 * judge stored totals.
 */
#include "core/meter_reply.h"

#include <cmath>

namespace blend::core {

namespace {

constexpr QChar kReplyEnd = u'z';

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n';
}

int binOfLetter(QChar letter) {
    switch (letter.unicode()) {
        case u'a':
            return 1;
        case u'c':
            return 2;
        case u'e':
            return 3;
        case u'g':
            return 4;
        default:
            return 0;
    }
}

}  // namespace

QString zh(const QString& text) {
    // Putting each character in front of the ones before it, filled from the back so the text is
    // allocated once.
    const qsizetype n = text.size();
    // The text starts uninitialized, so the loop has to write every position.
    QString reversed(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        reversed[n - 1 - i] = text[i];
    return reversed;
}

std::optional<std::int64_t> meterFieldValue(QStringView field) {
    std::int64_t value = 0;
    for (const QChar c : field) {
        // A blank adds no digit and does not shift the value: " 12 3" reads 123.
        if (isBlank(c))
            continue;
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // A field is at most 11 characters; the guard only keeps a longer caller's text from
        // overflowing.
        if (value > (INT64_MAX - 9) / 10)
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

QString tenthsText(std::int64_t tenths) {
    return QString::number(tenths / 10) + u'.' + QChar(u'0' + int(tenths % 10));
}

QString meterTotalText(std::int64_t thousandths) {
    return tenthsText((thousandths + 50) / 100);
}

namespace {

std::int64_t largestTotalThousandths() {
    std::int64_t most = 1;
    for (int i = 0; i < kMeterTotalDigits; ++i)
        most *= 10;
    return most - 1;
}

}  // namespace

// Taken from the rounded text, not the raw 99999999.999, because a stored total is as shown and
// the top reading rounds up past the raw value.
double largestMeterTotal() {
    return meterTotalText(largestTotalThousandths()).toDouble();
}

QString storedTotalFault(std::optional<double> number, const QString& what) {
    // NaN has to be caught here: both range comparisons below are false for it, so it would pass
    // as good.
    if (!number || !std::isfinite(*number))
        return QStringLiteral("%1 不是数字").arg(what);
    if (*number < 0)
        return QStringLiteral("%1 是负数").arg(what);
    if (*number > largestMeterTotal())
        return QStringLiteral("%1 超出流量计累计量的范围（0 至 %2）")
            .arg(what, meterTotalText(largestTotalThousandths()));
    return {};
}

// The reply must not be empty, as front() is read before any check.
CheckedReply parseMeterReply(QStringView reply) {
    CheckedReply checked;
    checked.bin = binOfLetter(reply.front());
    if (checked.bin == 0)
        return checked;
    // Reversing all 17 digits puts the flow first: "a05100000000" followed by "521000" and "z"
    // gives "000125" and "00000000150", shown as 12.5 and 0.2.
    const QString digits = zh(reply.mid(1, kMeterFlowDigits + kMeterTotalDigits).toString());
    const QStringView d(digits);
    const auto flow = meterFieldValue(d.left(kMeterFlowDigits));
    const auto total = meterFieldValue(d.mid(kMeterFlowDigits, kMeterTotalDigits));
    if (flow && total)
        checked.reading = MeterReading{checked.bin, tenthsText(*flow), meterTotalText(*total)};
    return checked;
}

MeterFeed MeterReceiver::feed(QStringView chunk) {
    receiveBuffer.append(chunk);
    MeterFeed fed;

    // Scan from `start` instead of cutting the buffer at every drop: a long noisy read with many
    // stray "z" stays linear.
    qsizetype start = 0;
    for (;;) {
        const QStringView rest = QStringView(receiveBuffer).mid(start);
        if (rest.size() < kMeterReplyLength)
            break;
        const qsizetype end = rest.indexOf(kReplyEnd);
        if (end < 0) {
            // Keep only what could still be the start of a reply.
            const qsizetype keep = kMeterReplyLength - 1;
            // With 25 characters and no "z", 7 are dropped and 18 kept.
            fed.droppedCharacters += rest.size() - keep;
            start = receiveBuffer.size() - keep;
            break;
        }
        if (end < kMeterReplyLength - 1) {
            fed.droppedCharacters += end + 1;
            start += end + 1;
            continue;
        }
        // Characters ahead of the last 19 are noise: a "z" at index 20 gives before = 2.
        const qsizetype before = end - (kMeterReplyLength - 1);
        const CheckedReply checked = parseMeterReply(rest.mid(before, kMeterReplyLength));
        if (checked.reading) {
            fed.droppedCharacters += before;
            fed.reading = checked.reading;
            // Rejections and drops counted earlier in this read still go out with the reading.
            receiveBuffer.clear();
            return fed;
        }
        if (checked.rejected()) {
            // Only the noise ahead counts as dropped; the 19 characters themselves are counted
            // once, as a rejected reply.
            fed.droppedCharacters += before;
            ++fed.rejected[checked.bin - 1];
        } else {
            fed.droppedCharacters += end + 1;
        }
        start += end + 1;
    }
    // The cut waits until the scan is over, because start is an offset into the uncut buffer.
    if (start > 0)
        receiveBuffer.remove(0, start);
    return fed;
}

}  // namespace blend::core
