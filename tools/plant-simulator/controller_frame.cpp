/*
 * Turns the bytes of the controller line into checked records. FrameAssembler cuts the stream into
 * candidate messages and keeps an unfinished one, and the noise, from one call to the next.
 * decodeControllerFrame then reads a candidate at fixed 1-based positions and collects what is
 * wrong instead of stopping at the first fault, so a frame is valid exactly when its error list is
 * empty. Only a wrong length ends decoding early.
 */
#include "controller_frame.h"

#include <QJsonArray>
#include <QString>

namespace blend::sim {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;  // lower case is not a digit of this frame
}

// Reads `width` upper-case hex digits at 1-based position `pos`.
std::optional<int> readHex(QByteArrayView frame, int pos, int width) {
    int value = 0;
    for (int i = 0; i < width; ++i) {
        // The whole field must lie inside the frame; decodeControllerFrame sees to that with its
        // length check.
        const int digit = hexValue(frame[pos - 1 + i]);
        if (digit < 0)
            return std::nullopt;
        // The first digit weighs most: "1E" gives 1 * 16 + 14 = 30.
        value = value * 16 + digit;
    }
    return value;
}

QString shown(char c) {
    if (c >= 0x20 && c < 0x7f)
        return QStringLiteral("\"%1\"").arg(QChar(c));
    return QStringLiteral("0x%1").arg(uchar(c), 2, 16, QChar('0'));
}

QJsonArray toArray(const std::array<std::optional<int>, 4>& values, bool tenths) {
    QJsonArray out;
    for (const auto& v : values) {
        // A field that could not be read becomes null, so the log tells it from a real 0.
        if (!v)
            out.append(QJsonValue::Null);
        else if (tenths)
            out.append(*v / 10.0);
        else
            out.append(*v);
    }
    return out;
}

}  // namespace

// The bin indexes run directly, so it must be 1 to 4.
bool ControllerFrame::binRuns(int bin) const {
    return valid && line == 1 && run[bin - 1] == 1;
}

QJsonObject ControllerFrame::toJson() const {
    QJsonObject o;
    o["raw"] = QString::fromLatin1(raw);
    o["run"] = toArray(run, false);
    o["setFlow"] = toArray(setFlow, false);
    o["P"] = toArray(gainP, true);
    o["I"] = toArray(gainI, true);
    o["line"] = line ? QJsonValue(*line) : QJsonValue(QJsonValue::Null);
    o["check"] = check ? QJsonValue(*check) : QJsonValue(QJsonValue::Null);
    o["expectedCheck"] = expectedCheck;
    o["checkOk"] = checkOk;
    o["valid"] = valid;
    o["error"] = errors.join(QStringLiteral("; "));
    return o;
}

int frameCheckValue(QByteArrayView frame) {
    // Forty characters are combined, so forty equal ones cancel in pairs and leave 87. The uchar
    // cast keeps bytes from 0x80 up from turning the value negative where char is signed.
    int check = 87;
    for (qsizetype pos = 3; pos <= 42 && pos <= frame.size(); ++pos)
        check ^= uchar(frame[pos - 1]);
    return check;
}

ControllerFrame decodeControllerFrame(QByteArrayView raw) {
    ControllerFrame f;
    f.raw = raw.toByteArray();
    // The fixed indexes below need all 45 characters. Any other length returns with only raw and
    // the error filled in.
    if (raw.size() != kFrameLength) {
        f.errors << QStringLiteral("length %1, expected %2").arg(raw.size()).arg(kFrameLength);
        return f;
    }
    if (raw[0] != 'g')
        f.errors << QStringLiteral("start character %1, expected \"g\"").arg(shown(raw[0]));
    if (raw[1] != 'W')
        f.errors << QStringLiteral("position 2 is %1, expected \"W\"").arg(shown(raw[1]));
    if (raw[44] != 'G')
        f.errors << QStringLiteral("end character %1, expected \"G\"").arg(shown(raw[44]));

    // Reads one field, or records the error and leaves it empty; bin 0 marks a field that belongs
    // to no bin.
    auto field = [&](int pos, int width, const char* name, int bin) {
        auto v = readHex(raw, pos, width);
        if (!v) {
            QString what = QString::fromLatin1(name);
            if (bin)
                what += QStringLiteral(" of bin %1").arg(bin);
            f.errors << QStringLiteral("%1 at position %2 is not hex: \"%3\"")
                            .arg(what)
                            .arg(pos)
                            .arg(QString::fromLatin1(raw.sliced(pos - 1, width).toByteArray()));
        }
        return v;
    };
    // Run codes take positions 3 to 6, then come pairs per bin: bin 3's set flow starts at 7 + 2 *
    // 2 = 11.
    for (int b = 0; b < 4; ++b) {
        f.run[b] = field(3 + b, 1, "run code", b + 1);
        if (f.run[b] && *f.run[b] != 1 && *f.run[b] != 2)
            f.errors << QStringLiteral("run code of bin %1 is %2, expected 1 or 2").arg(b + 1).arg(*f.run[b]);
    }
    for (int b = 0; b < 4; ++b)
        f.setFlow[b] = field(7 + 2 * b, 2, "set flow", b + 1);
    for (int b = 0; b < 4; ++b)
        f.gainP[b] = field(15 + 2 * b, 2, "P", b + 1);
    for (int b = 0; b < 4; ++b)
        f.gainI[b] = field(23 + 2 * b, 2, "I", b + 1);
    f.line = field(31, 1, "line command", 0);
    if (f.line && *f.line != 1 && *f.line != 2)
        f.errors << QStringLiteral("line command is %1, expected 1 or 2").arg(*f.line);
    for (int pos = 32; pos <= 42; ++pos) {
        if (raw[pos - 1] != '0') {
            f.errors << QStringLiteral("filler at position %1 is %2, expected \"0\"").arg(pos).arg(shown(raw[pos - 1]));
            // One report is enough: a shifted frame could otherwise give eleven.
            break;
        }
    }
    f.check = field(43, 2, "check value", 0);
    f.expectedCheck = frameCheckValue(raw);
    // An empty check compares unequal, so an unreadable one is never ok; the test below then
    // avoids reporting it twice.
    f.checkOk = f.check == f.expectedCheck;
    if (f.check && !f.checkOk)
        f.errors << QStringLiteral("check value %1, computed %2").arg(*f.check).arg(f.expectedCheck);
    f.valid = f.errors.isEmpty();
    return f;
}

std::vector<QByteArray> FrameAssembler::feed(QByteArrayView bytes) {
    std::vector<QByteArray> frames;
    for (char c : bytes) {
        if (current_.isEmpty()) {
            if (c == 'g')
                current_.append(c);
            else
                noise_.append(c);
            continue;
        }
        // Must come before the append: "gW12g" hands out "gW12" and keeps the new "g" as the next
        // start.
        if (c == 'g') {
            frames.push_back(current_);
            current_ = QByteArray(1, c);
            continue;
        }
        current_.append(c);
        // A "G" that comes early also ends the message; the length check in decodeControllerFrame
        // rejects it later.
        if (c == 'G' || current_.size() == kFrameLength) {
            frames.push_back(current_);
            current_.clear();
        }
    }
    return frames;
}

std::optional<QByteArray> FrameAssembler::takePartial() {
    if (current_.isEmpty())
        return std::nullopt;
    QByteArray out;
    out.swap(current_);
    return out;
}

QByteArray FrameAssembler::takeNoise() {
    QByteArray out;
    out.swap(noise_);
    return out;
}

}  // namespace blend::sim
