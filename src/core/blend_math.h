#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>
#include <optional>

namespace blend::core {

// The largest set flow each bin's feeder accepts, t/h, bins 1 to 4. Bin 3's feeder is the larger one.
inline constexpr std::array<int, 4> kBinMaxFlow = {100, 100, 120, 100};

// Whether an operator's entry is a number: optional blanks around a decimal number, an optional
// sign, digits with at most one point. No exponent, no thousands separator, no hex: "1e3", "1,5",
// "0x10", "--1", "." and "" are not numbers.
bool holdsNumber(QStringView text);
// The value of an entry that holds a number; nullopt for one that does not. Too many digits for a
// double read as infinity, which every range check then refuses.
std::optional<double> numberValue(QStringView text);

// Decimal rounding as the formats "#0" (decimals 0), "#0.0" (1) and "#0.00" (2) give it: halves go
// away from zero, decided on the value's 15-significant-digit decimal text, so 2.675 (binary
// 2.67499999...) gives "2.68" and 1.25 gives "1.3". Always the given number of decimals; a result
// of zero has no sign. A value that is not finite gives its plain text.
QString formatDecimal(double value, int decimals);
double roundDecimal(double value, int decimals);

// The ratio path: a bin's fraction is its share over the sum, computed in double and rounded to two
// decimals, kept in single precision. sum must not be 0.
float ratioFraction(std::int16_t share, std::int16_t sum);
// The bin's set flow: total times fraction in single precision, to the nearest whole number with an
// exact half going to the even neighbour (25 x 0.50 gives 12, 15 x 0.50 gives 8).
int ratioSetFlow(std::int16_t total, float fraction);

// The whole part of a P entry: the largest whole number not above it.
double wholePart(double value);

}  // namespace blend::core
