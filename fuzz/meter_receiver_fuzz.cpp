// Arbitrary bytes from meter port 1, in reads of arbitrary size, through the port's PARMRK decoding
// into the meter receiver.
//
// Input: byte 0 and byte 1 give two read lengths (0 = the rest of the input), the reads alternate
// between them; the remaining bytes are what the line delivered, parity markers included.
//
// Checked after every read: the buffer holds at most 18 characters; a read shows a reply exactly when
// the characters since the last shown reply contain a well-formed one (a bin letter, 17 characters
// without "z", "z"), so resynchronisation never loses one, and then it shows the earliest-ending one,
// for one of the four bins, with both texts in "#0.0" form.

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

// What the receiver must show, kept independently of its buffer: every character since the last
// shown reply, and the earliest-ending well-formed reply among them.
class Reference {
public:
    // Start of the earliest-ending well-formed reply once `chunk` has arrived, or -1.
    qsizetype add(const QString& chunk) {
        qsizetype i = history_.size();
        history_ += chunk;
        for (; i < history_.size(); ++i) {
            if (history_[i] != u'z')
                continue;
            const qsizetype begin = i - (kMeterReplyLength - 1);
            if (begin >= 0 && lastZ_ <= begin && isBinLetter(history_[begin]))
                return begin;
            lastZ_ = i;
        }
        return -1;
    }
    QStringView at(qsizetype begin) const { return QStringView(history_).mid(begin, kMeterReplyLength); }
    const QString& history() const { return history_; }
    void shown() {
        history_.clear();
        lastZ_ = -1;
    }

private:
    QString history_;
    qsizetype lastZ_ = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::size_t lengths[2] = {data[0], data[1]};
    const auto* line = reinterpret_cast<const char*>(data + 2);
    const auto lineSize = qsizetype(size - 2);

    blend::link::ParmrkDecoder decoder;
    blend::core::MeterReceiver receiver;
    Reference reference;
    int turn = 0;
    for (qsizetype at = 0; at < lineSize; turn ^= 1) {
        const qsizetype n = std::min(lineSize - at, lengths[turn] == 0 ? lineSize : qsizetype(lengths[turn]));
        const QString chunk = QString::fromLatin1(decoder.decode(QByteArray::fromRawData(line + at, n)));
        at += n;

        const qsizetype expected = reference.add(chunk);
        const auto reading = receiver.feed(chunk);

        if (receiver.buffer().size() > kMeterReplyLength - 1)
            fail("buffer above 18 characters", receiver.buffer());
        if (expected < 0) {
            if (reading)
                fail("a reply shown where none was well formed", reference.history());
            continue;
        }
        if (!reading)
            fail("a well-formed reply not shown", reference.history());
        if (reading->bin < 1 || reading->bin > 4)
            fail("bin outside 1..4", reference.history());
        if (!isShownForm(reading->flowText) || !isShownForm(reading->totalText))
            fail("text not in #0.0 form", reading->flowText + u' ' + reading->totalText);
        const auto wanted = blend::core::parseMeterReply(reference.at(expected));
        if (!wanted || wanted->bin != reading->bin || wanted->flowText != reading->flowText ||
            wanted->totalText != reading->totalText)
            fail("not the earliest well-formed reply", reference.history());
        if (!receiver.buffer().isEmpty())
            fail("buffer kept after a shown reply", receiver.buffer());
        reference.shown();
    }
    return 0;
}
