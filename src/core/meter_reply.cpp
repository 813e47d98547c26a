#include "core/meter_reply.h"

namespace blend::core {

namespace {

constexpr QChar kReplyEnd = u'z';

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n';
}

int binOfLetter(QChar letter) {
    switch (letter.unicode()) {
    case u'a': return 1;
    case u'c': return 2;
    case u'e': return 3;
    case u'g': return 4;
    default: return 0;
    }
}

}  // namespace

QString zh(const QString& text) {
    // Putting each character in front of the ones before it, filled from the back so the text is
    // allocated once.
    const qsizetype n = text.size();
    QString reversed(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        reversed[n - 1 - i] = text[i];
    return reversed;
}

std::int64_t meterFieldValue(QStringView field) {
    std::int64_t value = 0;
    for (const QChar c : field) {
        if (isBlank(c))
            continue;
        if (c < u'0' || c > u'9')
            break;
        // A field is at most 11 characters; the guard only keeps a longer caller's text from
        // overflowing.
        if (value > (INT64_MAX - 9) / 10)
            break;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

QString tenthsText(std::int64_t tenths) {
    return QString::number(tenths / 10) + u'.' + QChar(u'0' + int(tenths % 10));
}

QString meterFlowText(QStringView flowField) {
    return tenthsText(meterFieldValue(flowField));
}

QString meterTotalText(QStringView totalField) {
    const std::int64_t thousandths = meterFieldValue(totalField);
    return tenthsText((thousandths + 50) / 100);
}

std::optional<MeterReading> parseMeterReply(QStringView reply) {
    const int bin = binOfLetter(reply.front());
    if (bin == 0)
        return std::nullopt;
    const QString digits = zh(reply.mid(1, kMeterFlowDigits + kMeterTotalDigits).toString());
    const QStringView d(digits);
    return MeterReading{bin, meterFlowText(d.left(kMeterFlowDigits)),
                        meterTotalText(d.mid(kMeterFlowDigits, kMeterTotalDigits))};
}

std::optional<MeterReading> MeterReceiver::feed(QStringView chunk) {
    receiveBuffer.append(chunk);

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
            start = receiveBuffer.size() - (kMeterReplyLength - 1);
            break;
        }
        if (end < kMeterReplyLength - 1) {
            start += end + 1;
            continue;
        }
        if (auto reading = parseMeterReply(rest.mid(end - (kMeterReplyLength - 1), kMeterReplyLength))) {
            receiveBuffer.clear();
            return reading;
        }
        start += end + 1;
    }
    if (start > 0)
        receiveBuffer.remove(0, start);
    return std::nullopt;
}

}  // namespace blend::core
