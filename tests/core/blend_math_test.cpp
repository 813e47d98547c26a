/*
 * Pins down the arithmetic between a typed text and the set flow of a bin. A text is first taken
 * or refused as a number, values are rounded in decimal, and a share over the sum of the shares
 * becomes a fraction of two decimals that is multiplied by the total. The two roundings differ:
 * decimal rounding takes halves away from zero, while the final set flow takes them to the even
 * number.
 */
#include "core/blend_math.h"

#include <gtest/gtest.h>
#include <limits>

namespace blend::core {
namespace {

// A number is at most one sign, then digits with at most one point and at least one digit; blanks
// may stand around it but not inside. Exponents, hex and a decimal comma are refused. holdsNumber
// and numberValue have to agree on each text.
TEST(BlendMath, HoldsNumber) {
    const struct {
        const char* text;
        bool number;
        double value;
    } cases[] = {
        {"100", true, 100}, {"  12.5 ", true, 12.5}, {"\t7", true, 7},    {"-3", true, -3},  {"+7", true, 7},
        {".5", true, 0.5},  {"5.", true, 5},         {"-.5", true, -0.5}, {"0", true, 0},    {"007", true, 7},
        {"", false, 0},     {"   ", false, 0},       {".", false, 0},     {"-", false, 0},   {"1e3", false, 0},
        {"1,5", false, 0},  {"0x10", false, 0},      {"--1", false, 0},   {"+-1", false, 0}, {"1.2.3", false, 0},
        {"1 2", false, 0},  {"- 4", false, 0},       {"abc", false, 0},   {"12a", false, 0}, {"a12", false, 0},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(holdsNumber(text), c.number) << '"' << c.text << '"';
        const auto value = numberValue(text);
        ASSERT_EQ(value.has_value(), c.number) << '"' << c.text << '"';
        // For refused texts the 0 in the table is a filler and is not compared.
        if (value) {
            EXPECT_EQ(*value, c.value) << '"' << c.text << '"';
        }
    }
    // Full-width digits from a Chinese input method are not the digits the station reads.
    EXPECT_FALSE(holdsNumber(QStringLiteral("１２")));
    // Too many digits for a double: still a number, and infinite so that range checks refuse it.
    EXPECT_EQ(numberValue(QString(400, u'9')), std::numeric_limits<double>::infinity());
}

// Halves are judged on the decimal digits as written: the double nearest to 2.675 lies just below
// it, yet 2.68 is expected. -0.04 has to lose its sign, and 1e20 has to print in full although no
// 64-bit integer holds it.
TEST(BlendMath, DecimalRoundingHalvesAwayFromZero) {
    const struct {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {0.125, 2, "0.13"},
        {2.675, 2, "2.68"},
        {1.005, 2, "1.01"},
        {1.0 / 3.0, 2, "0.33"},
        {0.5, 2, "0.50"},
        {1.0, 2, "1.00"},
        {0.004, 2, "0.00"},
        {0.005, 2, "0.01"},
        {1.25, 1, "1.3"},
        {10.96, 1, "11.0"},
        {0.04, 1, "0.0"},
        {0.05, 1, "0.1"},
        {10.9, 1, "10.9"},
        {1.2, 1, "1.2"},
        {0.96, 1, "1.0"},
        {9.95, 1, "10.0"},
        {-1.25, 1, "-1.3"},
        {-0.04, 1, "0.0"},
        {1.15, 1, "1.2"},
        {2.45, 1, "2.5"},
        {1.5, 0, "2"},
        {2.5, 0, "3"},
        {0.5, 0, "1"},
        {0.49, 0, "0"},
        {99.5, 0, "100"},
        {-2.5, 0, "-3"},
        {0.0, 0, "0"},
        {12345.0, 0, "12345"},
        {32767.5, 0, "32768"},
        {0.0, 1, "0.0"},
        {1e20, 0, "100000000000000000000"},
        {0.049999999999999, 1, "0.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatDecimal(c.value, c.decimals), QString::fromLatin1(c.text)) << c.value << " " << c.decimals;
        // An exact comparison: the rounded value has to be the very double that the printed text
        // reads back as.
        EXPECT_EQ(roundDecimal(c.value, c.decimals), QString::fromLatin1(c.text).toDouble()) << c.value;
    }
}

// The set flows need not add up to the total: three shares of 1 give 0.33 each, so 33 each and 99
// of 100.
TEST(BlendMath, RatioPath) {
    const struct {
        std::array<std::int16_t, 4> shares;
        std::int16_t total;
        std::array<float, 4> fractions;
        std::array<int, 4> setFlows;
    } cases[] = {
        {{1, 2, 3, 4}, 100, {0.10f, 0.20f, 0.30f, 0.40f}, {10, 20, 30, 40}},
        {{1, 1, 3, 3}, 100, {0.13f, 0.13f, 0.38f, 0.38f}, {13, 13, 38, 38}},  // 1/8 rounds up; sum 102
        {{1, 1, 0, 0}, 25, {0.50f, 0.50f, 0.00f, 0.00f}, {12, 12, 0, 0}},     // 12.5 to the even 12
        {{1, 1, 0, 0}, 15, {0.50f, 0.50f, 0.00f, 0.00f}, {8, 8, 0, 0}},       // 7.5 to the even 8
        {{1, 1, 1, 0}, 100, {0.33f, 0.33f, 0.33f, 0.00f}, {33, 33, 33, 0}},
        {{2, 2, 0, 0}, 100, {0.50f, 0.50f, 0.00f, 0.00f}, {50, 50, 0, 0}},  // shares 1.5 are taken as 2
        {{0, 0, 7, 0}, 120, {0.00f, 0.00f, 1.00f, 0.00f}, {0, 0, 120, 0}},
        {{1, 1, 1, 1}, 90, {0.25f, 0.25f, 0.25f, 0.25f}, {22, 22, 22, 22}},   // 22.5 to the even 22
        {{1, 1, 1, 1}, 110, {0.25f, 0.25f, 0.25f, 0.25f}, {28, 28, 28, 28}},  // 27.5 to the even 28
        {{1, 0, 0, 0}, 32767, {1.00f, 0.00f, 0.00f, 0.00f}, {32767, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // The sum is the divisor and is kept in 16 bits, so cases added here need a sum from 1 to
        // 32767, the range the entry checks let through.
        std::int16_t sum = 0;
        for (auto s : c.shares)
            sum = static_cast<std::int16_t>(sum + s);
        for (int i = 0; i < 4; ++i) {
            const float fraction = ratioFraction(c.shares[i], sum);
            EXPECT_EQ(fraction, c.fractions[i]) << "share " << c.shares[i] << " of " << sum;
            // Takes the fraction just computed, not the one in the table, so the two steps are
            // tested chained.
            EXPECT_EQ(ratioSetFlow(c.total, fraction), c.setFlows[i]) << "bin " << i + 1 << " total " << c.total;
        }
    }
}

}  // namespace
}  // namespace blend::core
