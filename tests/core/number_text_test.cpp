/*
 * Pins down two conversions with tables of pairs: numberToText from a double to text, and
 * leadingNumber from the start of a text to a double. Results are compared for equality, without a
 * tolerance. The two tables are independent, so a row can be added to either alone.
 */
#include "core/number_text.h"

#include <gtest/gtest.h>

namespace blend::core {
namespace {

TEST(NumberText, ShortestTextThatReadsBack) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {2.0, "2"},
        {1.5, "1.5"},
        {-0.5, "-0.5"},
        {678.8, "678.8"},
        {900.7 - 221.9, "678.8"},  // 678.8000000000001: noise beyond 15 significant digits is dropped
        {3000.3 - 2321.5, "678.8"},
        {678.7999999999993, "678.799999999999"},  // the 16th digit goes, the 15 before it stay
        {123.4 - 100.0, "23.4"},
        {0.1 + 0.2, "0.3"},
        {100.0, "100"},
        {1234567.0, "1234567"},
        {99999999.9, "99999999.9"},
        {0.05, "0.05"},
        {1.0 / 3.0, "0.333333333333333"},
        {123456789012345678.0, "123456789012346000"},
        {1e-5, "0.00001"},
        {1e-8, "1E-8"},  // beyond plain notation
        {-2.5e21, "-2.5E+21"},
    };
    // At most 15 significant digits survive, so a text need not give back its exact double:
    // 123456789012345678 rounds to 123456789012346, and three zeros keep its size.
    for (const auto& c : cases)
        EXPECT_EQ(numberToText(c.value), QString::fromLatin1(c.text)) << c.value;
}

TEST(NumberText, LeadingNumber) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"123.4", 123.4}, {"  12.5", 12.5}, {"1 2.5", 12.5},  // blanks are skipped inside the number too
        {"-3", -3.0},     {"+7", 7.0},      {"- 4", -4.0},   {".5", 0.5},
        {"-.5", -0.5},    {"5.", 5.0},      {"1.2.3", 1.2},  {"12abc", 12.0},
        {"1e3", 1.0},  // no exponent
        {"0.0", 0.0},     {"", 0.0},        {"abc", 0.0},    {"-", 0.0},
        {".", 0.0},       {"--5", 0.0},     {"1,5", 1.0},    {"9876543.21", 9876543.21},
    };
    for (const auto& c : cases)
        EXPECT_EQ(leadingNumber(QString::fromLatin1(c.text)), c.value) << c.text;
    // -0.0 == 0.0 holds, so a table row could not tell the two apart; the sign bit can.
    EXPECT_FALSE(std::signbit(leadingNumber(u"-0")));
}

}  // namespace
}  // namespace blend::core
