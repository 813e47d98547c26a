/*
 * Turns the station's values into the fixed-length command frame and reads such a frame back.
 * buildControllerFrame has firstRefusal check the ranges before anything is written, because the
 * hex writers index the digit table unchecked. Fields are then laid down in the same order in
 * which readControllerFrame takes them apart, so a change of layout has to be made in both.
 */
#include "core/controller_frame.h"

namespace blend::core {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// The xor loop begins after "gW", so this seed brings the W into the check value while the g stays
// out.
constexpr std::int16_t kChecksumStart = 'W';
// Brings the text to 2 + 4 + 24 + 1 + 11 = 42 characters; the check value and the closing G make
// 45. If this changes without kControllerFrameLength, readControllerFrame refuses the frames built
// here.
constexpr int kFillerLength = 11;

const char16_t* const kBinNames[] = {u"一号仓", u"二号仓", u"三号仓", u"四号仓"};

// P and I travel times 10; the operator knows them with one decimal.
QString tenthsForOperator(int tenths) {
    // The sign is split off first because -5 / 10 is 0 and would lose the minus; this way -5 reads
    // "-0.5".
    const int magnitude = tenths < 0 ? -tenths : tenths;
    const QString text = QString::number(magnitude / 10) + u'.' + QChar(u'0' + magnitude % 10);
    return tenths < 0 ? u'-' + text : text;
}

QString outOfRange(const QString& what, const QString& value, const QString& range) {
    return QStringLiteral("%1 %2 超出控制器可接收的范围 %3").arg(what, value, range);
}

// Field checks run in frame order, so the reason names the first field that cannot be sent.
std::optional<QString> firstRefusal(const FrameValues& v) {
    const auto bin = [](int i, const char16_t* field) {
        return QString::fromUtf16(kBinNames[i]) + QString::fromUtf16(field);
    };
    // One loop per field, not per bin: a bad run code of bin 4 is reported before a bad set flow
    // of bin 1.
    for (int i = 0; i < 4; ++i)
        if (v.runCode[i] < 0 || v.runCode[i] > 15)
            return outOfRange(bin(i, u"运行代码"), QString::number(v.runCode[i]), QStringLiteral("0～15"));
    for (int i = 0; i < 4; ++i)
        if (v.setFlow[i] < 0 || v.setFlow[i] > 255)
            return outOfRange(bin(i, u"设定流量"), QString::number(v.setFlow[i]), QStringLiteral("0～255"));
    for (int i = 0; i < 4; ++i)
        if (v.gainP[i] < 0 || v.gainP[i] > 255)
            return outOfRange(bin(i, u"P值"), tenthsForOperator(v.gainP[i]), QStringLiteral("0.0～25.5"));
    for (int i = 0; i < 4; ++i)
        if (v.gainI[i] < 0 || v.gainI[i] > 255)
            return outOfRange(bin(i, u"I值"), tenthsForOperator(v.gainI[i]), QStringLiteral("0.0～25.5"));
    if (v.lineCommand < 0 || v.lineCommand > 15)
        return outOfRange(QStringLiteral("启停命令"), QString::number(v.lineCommand), QStringLiteral("0～15"));
    return std::nullopt;
}

void appendHex1(QByteArray& text, int value) {
    text.append(kHexDigits[value]);
}

void appendHex2(QByteArray& text, int value) {
    // value must lie in 0 to 255, or the high digit falls outside the table; 215 gives "D7".
    text.append(kHexDigits[value >> 4]);
    text.append(kHexDigits[value & 0xF]);
}

}  // namespace

std::optional<FrameResult> buildControllerFrame(const FrameValues& values, QString* refusal) {
    if (auto reason = firstRefusal(values)) {
        if (refusal)
            *refusal = *reason;
        return std::nullopt;
    }

    FrameResult frame;
    frame.text.reserve(kControllerFrameLength);
    frame.text.append("gW");
    for (const auto code : values.runCode)
        appendHex1(frame.text, code);
    for (const auto* field : {&values.setFlow, &values.gainP, &values.gainI})
        for (const auto value : *field)
            appendHex2(frame.text, value);
    appendHex1(frame.text, values.lineCommand);
    frame.text.append(kFillerLength, '0');

    // Over the frame exactly as sent, positions 3 to 42.
    std::int16_t check = kChecksumStart;
    // The characters are all ASCII, so the result stays below 128 and fits two hex digits without
    // a check. With all values 0, the forty "0" cancel in pairs and leave 87, sent as "57".
    for (qsizetype i = 2; i < frame.text.size(); ++i)
        check ^= static_cast<std::int16_t>(static_cast<unsigned char>(frame.text[i]));
    frame.checksum = check;

    appendHex2(frame.text, check);
    frame.text.append('G');
    return frame;
}

std::optional<FrameValues> readControllerFrame(const QByteArray& frame) {
    if (frame.size() != kControllerFrameLength || !frame.startsWith("gW") || !frame.endsWith('G'))
        return std::nullopt;
    bool ok = true;
    int at = 2;
    // Each call moves `at` on, so the calls below must follow the frame's order. A failed read
    // clears ok for good, and the values are dropped at the end.
    auto hex = [&](int digits) {
        bool read = false;
        const int value = frame.mid(at, digits).toInt(&read, 16);
        ok = ok && read;
        at += digits;
        return static_cast<std::int16_t>(value);
    };
    FrameValues values;
    for (auto& code : values.runCode)
        code = hex(1);
    for (auto* field : {&values.setFlow, &values.gainP, &values.gainI})
        for (auto& value : *field)
            value = hex(2);
    // The last field read, character 31; the filler after it is not compared.
    values.lineCommand = hex(1);
    return ok ? std::optional<FrameValues>(values) : std::nullopt;
}

}  // namespace blend::core
