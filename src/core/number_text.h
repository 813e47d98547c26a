#pragma once

#include <QString>
#include <QStringView>

namespace blend::core {

// The text of a number as the station shows and stores it: the shortest text that reads back as
// the same double, at most 15 significant digits (so 900.7 - 221.9 = 678.8000000000001 reads
// "678.8"), no trailing zeros, plain notation for every magnitude a plant value can have.
// 2 → "2", -0.5 → "-0.5", -0 → "0".
QString numberToText(double value);

// The value of the decimal number a text starts with: blanks are skipped wherever they stand, then
// an optional sign, digits with at most one "."; reading stops at the first character that cannot
// continue the number (there is no exponent). A text with no leading number is 0.
double leadingNumber(QStringView text);

}  // namespace blend::core
