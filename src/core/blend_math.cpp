/*
 * Reads the operator's typed numbers and does the decimal and single-precision arithmetic behind
 * the set flows. Text has to pass holdsNumber before numberValue converts it. roundDecimal is
 * formatDecimal's text read back as a number, so a value shown and a value computed with round
 * alike, and ratioFraction gives the fraction that ratioSetFlow multiplies by the total. The
 * functions share no state.
 */
#include "core/blend_math.h"

#include "core/number_text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace blend::core {

namespace {

constexpr int kSignificantDigits = 15;

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// Adds one to a string of decimal digits.
void incrementDigits(std::string& digits) {
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return;
        }
        *it = '0';
    }
    // Reached when no digit stopped the carry: "99" is "00" by now and becomes "100". An empty
    // string becomes "1", which formatDecimal needs to round 0.5 to "1" with no decimals.
    digits.insert(digits.begin(), '1');
}

}  // namespace

bool holdsNumber(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isBlank(text[i].unicode()))
        ++i;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    bool digit = false;
    bool point = false;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c >= u'0' && c <= u'9') {
            digit = true;
        } else if (c == u'.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    while (i < n && isBlank(text[i].unicode()))
        ++i;
    // At least one digit and nothing left over: "5." and ".5" pass, while "1 2" stops at the 2 and
    // fails.
    return digit && i == n;
}

std::optional<double> numberValue(QStringView text) {
    if (!holdsNumber(text))
        return std::nullopt;
    return leadingNumber(text);
}

QString formatDecimal(double value, int decimals) {
    // to_chars would write "inf" or "nan", with no exponent to cut out below.
    if (!std::isfinite(value))
        return QString::number(value);

    // The value as the operator's 15 significant digits: digits × 10^(pointPos - 15).
    std::string digits;
    int pointPos = 0;  // digits before the decimal point
    if (value != 0) {
        char buf[48];
        const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific,
                                       kSignificantDigits - 1);
        const std::string sci(buf, res.ptr);  // "d.dddddddddddddde+XX"
        const auto e = sci.find('e');
        digits = sci.substr(0, 1) + sci.substr(2, e - 2);
        // 2.675 has exponent 0 and pointPos 1; 0.05 has exponent -2 and pointPos -1, one zero
        // standing between the point and its first digit.
        pointPos = std::stoi(sci.substr(e + 1)) + 1;
    }

    // Keep the digits up to the wanted decimal, rounding the half up in magnitude.
    const int keep = pointPos + decimals;
    std::string kept;
    if (keep >= static_cast<int>(digits.size())) {
        kept = digits + std::string(static_cast<std::size_t>(keep) - digits.size(), '0');
    } else if (keep >= 0) {
        kept = digits.substr(0, static_cast<std::size_t>(keep));
        // For 2.675 with two decimals keep is 1 + 2 = 3: kept is "267", the next digit is 5, and
        // the carry makes it "268".
        if (digits[static_cast<std::size_t>(keep)] >= '5')
            incrementDigits(kept);
    }
    // A negative keep has left kept empty: 0.004 with one decimal has keep -2 + 1 = -1 and counts
    // as zero.
    const auto firstNonZero = kept.find_first_not_of('0');
    const bool zero = firstNonZero == std::string::npos;
    kept = zero ? std::string() : kept.substr(firstNonZero);

    // kept is the result times 10^decimals; put the point back.
    if (kept.size() < static_cast<std::size_t>(decimals) + 1)
        kept.insert(0, static_cast<std::size_t>(decimals) + 1 - kept.size(), '0');
    // The padding above leaves a digit in front of the point: 0.05 with two decimals has "5"
    // padded to "005" and comes out as "0.05".
    std::string out = (value < 0 && !zero) ? "-" : "";
    out += kept.substr(0, kept.size() - static_cast<std::size_t>(decimals));
    if (decimals > 0) {
        out += '.';
        out.append(kept, kept.size() - static_cast<std::size_t>(decimals));
    }
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

double roundDecimal(double value, int decimals) {
    if (!std::isfinite(value))
        return value;
    return leadingNumber(formatDecimal(value, decimals));
}

float ratioFraction(std::int16_t share, std::int16_t sum) {
    // Each fraction is rounded alone, so they need not add up to 1: three equal shares give 0.33
    // each, 0.99 together.
    return static_cast<float>(roundDecimal(static_cast<double>(share) / static_cast<double>(sum), 2));
}

int ratioSetFlow(std::int16_t total, float fraction) {
    // The product stays in single precision: the controller's set flows have always been worked so.
    const float product = static_cast<float>(total) * fraction;
    const float below = std::floor(product);
    const float rest = product - below;
    int whole = static_cast<int>(below);
    // 50 x 0.33 is exactly 16.5 once rounded to single precision and goes to the even 16; in
    // double the same fraction gives a product just above the half, which would go to 17.
    if (rest > 0.5f || (rest == 0.5f && whole % 2 != 0))
        ++whole;
    return whole;
}

double wholePart(double value) {
    // Floor, not truncation: -2.5 gives -3.
    return std::floor(value);
}

}  // namespace blend::core
