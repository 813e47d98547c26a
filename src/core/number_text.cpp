#include "core/number_text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace blend::core {

namespace {

constexpr int kMaxDigits = 15;

// Beyond these decimal exponents plain notation becomes unreadable; no plant value gets there.
constexpr int kPlainMinExponent = -7;
constexpr int kPlainMaxExponent = 20;

}  // namespace

QString numberToText(double value) {
    if (!std::isfinite(value))
        return QString::number(value);
    if (value == 0)
        return QStringLiteral("0");

    // Fewest significant digits (up to 15) that read back as the same double; at 15 the value is
    // taken as it reads, which drops the binary noise of a subtraction.
    char buf[64];
    std::to_chars_result res{};
    for (int digits = 1; digits <= kMaxDigits; ++digits) {
        res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, digits - 1);
        double back = 0;
        std::from_chars(buf, res.ptr, back);
        if (back == value)
            break;
    }
    const std::string sci(buf, res.ptr);  // "-d.ddde+XX"

    const bool negative = sci.front() == '-';
    const auto ePos = sci.find('e');
    std::string mantissa = sci.substr(negative ? 1 : 0, ePos - (negative ? 1 : 0));
    const int exponent = std::stoi(sci.substr(ePos + 1));
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    if (digits == "0")  // rounded away entirely (cannot happen for a finite non-zero, but be safe)
        return QStringLiteral("0");

    std::string out = negative ? "-" : "";
    if (exponent < kPlainMinExponent || exponent > kPlainMaxExponent) {
        out += digits.front();
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exponent < 0 ? "E-" : "E+";
        out += std::to_string(std::abs(exponent));
    } else if (exponent >= 0) {
        const auto intLen = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= intLen) {
            out += digits + std::string(intLen - digits.size(), '0');
        } else {
            out += digits.substr(0, intLen) + "." + digits.substr(intLen);
        }
    } else {
        out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

double leadingNumber(QStringView text) {
    std::string number;
    bool haveSign = false;
    bool haveDigit = false;
    bool havePoint = false;
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n')
            continue;
        if ((c == u'+' || c == u'-') && !haveSign && !haveDigit && !havePoint) {
            haveSign = true;
            if (c == u'-')
                number += '-';
            continue;
        }
        if (c >= u'0' && c <= u'9') {
            haveDigit = true;
            number += static_cast<char>(c);
            continue;
        }
        if (c == u'.' && !havePoint) {
            havePoint = true;
            if (!haveDigit)  // ".5" and "-.5" read as 0.5 and -0.5
                number += '0';
            number += '.';
            continue;
        }
        break;
    }
    if (!haveDigit)
        return 0;
    if (number.back() == '.')
        number.pop_back();
    double value = 0;
    const auto res = std::from_chars(number.data(), number.data() + number.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        // Too many digits before the point overflow, too many zeros after it underflow.
        const auto firstSignificant = number.find_first_of("123456789");
        const auto point = number.find('.');
        const bool overflow = point == std::string::npos || firstSignificant < point;
        value = overflow ? (number.front() == '-' ? -HUGE_VAL : HUGE_VAL) : 0.0;
    }
    return value == 0 ? 0.0 : value;
}

}  // namespace blend::core
