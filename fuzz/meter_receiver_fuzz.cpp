// Arbitrary bytes from meter port 1, in reads of arbitrary size, through the port's PARMRK decoding
// into the meter receiver.
//
// Input: byte 0 and byte 1 give two read lengths (0 = the rest of the input), the reads alternate
// between them; the remaining bytes are what the line delivered, parity markers included.
//
// Checked after every read: the buffer holds at most 18 characters; a read shows a reply exactly when
// the buffer plus the read contain a well-formed reply (a bin letter, 17 characters without "z",
// "z"), and then it shows the earliest-ending one, for one of the four bins, with both texts in
// "#0.0" form.

#include "core/meter_reply.h"
#include "link/serial_port.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using blend::core::kMeterReplyLength;

[[noreturn]] void fail(const char* what, const QString& context) {
    std::fprintf(stderr, "invariant broken: %s [%s]\n", what, context.toLatin1().constData());
    std::abort();
}

bool isShownForm(const QString& text) {
    const qsizetype point = text.indexOf(u'.');
    if (point < 1 || point != text.size() - 2)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (i != point && (text[i] < u'0' || text[i] > u'9'))
            return false;
    return true;
}

bool isBinLetter(QChar c) {
    return c == u'a' || c == u'c' || c == u'e' || c == u'g';
}

// Start of the earliest-ending well-formed reply in `text`, or -1.
qsizetype firstWellFormedReply(const QString& text) {
    qsizetype lastZ = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'z')
            continue;
        const qsizetype begin = i - (kMeterReplyLength - 1);
        if (begin >= 0 && lastZ < begin + 1 && isBinLetter(text[begin]))
            return begin;
        lastZ = i;
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::size_t lengths[2] = {data[0], data[1]};
    const auto* line = reinterpret_cast<const char*>(data + 2);
    const auto lineSize = qsizetype(size - 2);

    blend::link::ParmrkDecoder decoder;
    blend::core::MeterReceiver receiver;
    int turn = 0;
    for (qsizetype at = 0; at < lineSize; turn ^= 1) {
        const qsizetype n = std::min(lineSize - at, lengths[turn] == 0 ? lineSize : qsizetype(lengths[turn]));
        const QString chunk = QString::fromLatin1(decoder.decode(QByteArray::fromRawData(line + at, n)));
        at += n;

        const QString seen = receiver.buffer() + chunk;
        const qsizetype expected = firstWellFormedReply(seen);
        const auto reading = receiver.feed(chunk);

        if (receiver.buffer().size() > kMeterReplyLength - 1)
            fail("buffer above 18 characters", receiver.buffer());
        if (expected < 0) {
            if (reading)
                fail("a reply shown where none was well formed", seen);
            continue;
        }
        if (!reading)
            fail("a well-formed reply not shown", seen);
        if (reading->bin < 1 || reading->bin > 4)
            fail("bin outside 1..4", seen);
        if (!isShownForm(reading->flowText) || !isShownForm(reading->totalText))
            fail("text not in #0.0 form", reading->flowText + u' ' + reading->totalText);
        const auto reference = blend::core::parseMeterReply(QStringView(seen).mid(expected, kMeterReplyLength));
        if (!reference || reference->bin != reading->bin || reference->flowText != reading->flowText ||
            reference->totalText != reading->totalText)
            fail("not the earliest well-formed reply", seen);
        if (!receiver.buffer().isEmpty())
            fail("buffer kept after a shown reply", receiver.buffer());
    }
    return 0;
}
