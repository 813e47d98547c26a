// The fields of the station's CSV exports: RFC 4180 quoting, and no text that a spreadsheet would
// run as a formula.
#include "core/csv.h"

#include <gtest/gtest.h>

using blend::core::csvField;
using blend::core::csvLine;

TEST(Csv, FieldsAreQuotedAsNeededAndFormulasAreShownAsText) {
    const struct {
        QString field, written;
    } cases[] = {
        {QStringLiteral("一班"), QStringLiteral("一班")},
        {QString(), QString()},
        {QStringLiteral("甲\"乙,丙"), QStringLiteral("\"甲\"\"乙,丙\"")},
        {QStringLiteral("两行\n文字"), QStringLiteral("\"两行\n文字\"")},
        // Numbers the station writes keep their sign.
        {QStringLiteral("-3.5"), QStringLiteral("-3.5")},
        {QStringLiteral("+12"), QStringLiteral("+12")},
        {QStringLiteral("2026-12-22 07:55:01"), QStringLiteral("2026-12-22 07:55:01")},
        // Texts a spreadsheet would evaluate.
        {QStringLiteral("=HYPERLINK(\"http://x\")"), QStringLiteral("\"'=HYPERLINK(\"\"http://x\"\")\"")},
        {QStringLiteral("+cmd|' /C calc'!A0"), QStringLiteral("'+cmd|' /C calc'!A0")},
        {QStringLiteral("-2+3"), QStringLiteral("'-2+3")},
        {QStringLiteral("@SUM(A1:A9)"), QStringLiteral("'@SUM(A1:A9)")},
        {QStringLiteral("\t=1"), QStringLiteral("'\t=1")},
        {QStringLiteral("\r=1"), QStringLiteral("\"'\r=1\"")},
        {QStringLiteral("a=1"), QStringLiteral("a=1")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(csvField(c.field), c.written) << c.field.toStdString();
    EXPECT_EQ(csvLine({QStringLiteral("=1+1"), QStringLiteral("-1"), QStringLiteral("x,y")}),
              QByteArray("'=1+1,-1,\"x,y\"\r\n"));
}
