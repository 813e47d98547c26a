// Arbitrary bytes from meter port 1, in reads of arbitrary size, through the port's PARMRK decoding
// into the meter receiver.
//
// Input: byte 0 and byte 1 give two read lengths (0 = the rest of the input), the reads alternate
// between them; the remaining bytes are what the line delivered, parity markers included.
//
// Checked after every read: the buffer holds at most 18 characters; a read shows a reply exactly when
// the characters since the last shown reply contain a good one (a bin letter, 17 digits or blanks,
// "z", with no "z" since the one before it), so resynchronisation never loses one, and then it shows
// the earliest-ending one, for one of the four bins, with both texts in "#0.0" form. Replies of a bin
// with any other character among the 17 are refused, never shown, and counted for their bin; and
// every character before the shown reply (or, with none shown, not kept in the buffer) is accounted
// for, as dropped or as part of a refused reply.

#include "core/meter_reply.h"
#include "link/serial_port.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <array>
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

int binOf(QChar c) {
    switch (c.unicode()) {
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

bool isFieldCharacter(QChar c) {
    return (c >= u'0' && c <= u'9') || c == u' ' || c == u'\t' || c == u'\n';
}

// What the receiver must show, kept independently of its buffer: every character since the last
// shown reply, the earliest-ending good reply among them and the refused replies before it.
class Reference {
public:
    // Start of the earliest-ending good reply once `chunk` has arrived, or -1.
    qsizetype add(const QString& chunk) {
        qsizetype i = history_.size();
        history_ += chunk;
        for (; i < history_.size(); ++i) {
            if (history_[i] != u'z')
                continue;
            const qsizetype begin = i - (kMeterReplyLength - 1);
            if (begin >= 0 && lastZ_ <= begin) {
                if (const int bin = binOf(history_[begin])) {
                    const QStringView fields = QStringView(history_).mid(begin + 1, kMeterReplyLength - 2);
                    if (std::all_of(fields.begin(), fields.end(), isFieldCharacter))
                        return begin;
                    ++rejected_[bin - 1];
                }
            }
            lastZ_ = i;
        }
        return -1;
    }
    QStringView at(qsizetype begin) const { return QStringView(history_).mid(begin, kMeterReplyLength); }
    const QString& history() const { return history_; }
    const std::array<int, 4>& rejected() const { return rejected_; }
    int rejectedReplies() const { return rejected_[0] + rejected_[1] + rejected_[2] + rejected_[3]; }
    void shown() {
        history_.clear();
        lastZ_ = -1;
        rejected_ = {};
    }

private:
    QString history_;
    qsizetype lastZ_ = -1;
    std::array<int, 4> rejected_{};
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
    std::array<int, 4> rejected{};  // as the receiver counted them since the last shown reply
    qsizetype dropped = 0;
    int turn = 0;
    for (qsizetype at = 0; at < lineSize; turn ^= 1) {
        const qsizetype n = std::min(lineSize - at, lengths[turn] == 0 ? lineSize : qsizetype(lengths[turn]));
        const QString chunk = QString::fromLatin1(decoder.decode(QByteArray::fromRawData(line + at, n)));
        at += n;

        const qsizetype expected = reference.add(chunk);
        const auto fed = receiver.feed(chunk);
        const auto& reading = fed.reading;
        for (int b = 0; b < 4; ++b)
            rejected[b] += fed.rejected[b];
        dropped += fed.droppedCharacters;
        if (fed.droppedCharacters < 0)
            fail("a negative count of dropped characters", reference.history());
        if (rejected != reference.rejected())
            fail("refused replies miscounted", reference.history());

        if (receiver.buffer().size() > kMeterReplyLength - 1)
            fail("buffer above 18 characters", receiver.buffer());
        if (expected < 0) {
            if (reading)
                fail("a reply shown where none was good", reference.history());
            if (dropped + qsizetype(kMeterReplyLength) * reference.rejectedReplies() + receiver.buffer().size() !=
                reference.history().size())
                fail("characters unaccounted for", reference.history());
            continue;
        }
        if (!reading)
            fail("a good reply not shown", reference.history());
        if (reading->bin < 1 || reading->bin > 4)
            fail("bin outside 1..4", reference.history());
        if (!isShownForm(reading->flowText) || !isShownForm(reading->totalText))
            fail("text not in #0.0 form", reading->flowText + u' ' + reading->totalText);
        const auto wanted = blend::core::parseMeterReply(reference.at(expected)).reading;
        if (!wanted || wanted->bin != reading->bin || wanted->flowText != reading->flowText ||
            wanted->totalText != reading->totalText)
            fail("not the earliest good reply", reference.history());
        if (dropped + qsizetype(kMeterReplyLength) * reference.rejectedReplies() != expected)
            fail("characters before the shown reply unaccounted for", reference.history());
        if (!receiver.buffer().isEmpty())
            fail("buffer kept after a shown reply", receiver.buffer());
        reference.shown();
        rejected = {};
        dropped = 0;
    }
    return 0;
}
