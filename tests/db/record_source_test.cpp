/*
 * Pins down which record source texts parseRecordSource takes, using two tables of strings. One
 * table pairs accepted texts with the table, filter and values they must parse to; the other holds
 * texts that must give no result and an error message. Accepted are a known table name alone, or
 * "select * from" that table with at most one of a few fixed conditions. Many refused texts differ
 * from an accepted one by a single detail, so loosening the parser tends to fail the second test.
 */
#include "db/record_source.h"

#include <gtest/gtest.h>

namespace blend::db {
namespace {

using F = RecordSource::Filter;

// Case and spacing are free: "SELECT * FROM Banchan1 WHERE RIQI = '2004-09-17'" must give the same
// result as the lower-case form without blanks around the equals sign.
TEST(RecordSource, AcceptsEveryFormTheStationWrites) {
    const struct {
        const char* text;
        const char* table;
        // Tells apart rows whose values look alike: riqi='' and no condition both leave the two
        // bounds empty, but the first must be RiqiEquals and the second None. YonghuEquals carries
        // no value, since its text holds only the placeholder.
        F filter;
        // Stays 0 unless the filter is XuhaoEquals.
        long long xuhao;
        // Holds the single date of an equality, with the upper bound left empty; a range fills
        // both.
        const char* from;
        const char* to;
    } cases[] = {
        {"banchan1", "banchan1", F::None, 0, "", ""},
        {"yuebao", "yuebao", F::None, 0, "", ""},
        {"cunchu2", "cunchu2", F::None, 0, "", ""},
        {"banchan2", "banchan2", F::None, 0, "", ""},
        {"banchan3", "banchan3", F::None, 0, "", ""},
        {"cunchu", "cunchu", F::None, 0, "", ""},
        {"mm", "mm", F::None, 0, "", ""},
        {"select * from canshu where xuhao= 1", "canshu", F::XuhaoEquals, 1, "", ""},
        {"select * from canshu where xuhao= 2", "canshu", F::XuhaoEquals, 2, "", ""},
        {"select * from canshu where xuhao=2", "canshu", F::XuhaoEquals, 2, "", ""},
        {"select * from canshu where xuhao= 3", "canshu", F::XuhaoEquals, 3, "", ""},
        {"select * from canshu where xuhao= 4", "canshu", F::XuhaoEquals, 4, "", ""},
        {"select * from cunchu ", "cunchu", F::None, 0, "", ""},
        {"select * from cunchu2 ", "cunchu2", F::None, 0, "", ""},
        {"select * from cunchu", "cunchu", F::None, 0, "", ""},
        {"select * from cunchu2", "cunchu2", F::None, 0, "", ""},
        {"select * from banchan1", "banchan1", F::None, 0, "", ""},
        {"select * from banchan2", "banchan2", F::None, 0, "", ""},
        {"select * from banchan3", "banchan3", F::None, 0, "", ""},
        {"select * from yuebao", "yuebao", F::None, 0, "", ""},
        {"select * from mm", "mm", F::None, 0, "", ""},
        {"select * from mm where yonghu= ?", "mm", F::YonghuEquals, 0, "", ""},
        {"select * from banchan1 where riqi='2004-09-17'", "banchan1", F::RiqiEquals, 0, "2004-09-17", ""},
        {"select * from banchan3 where riqi='2004-09-17'", "banchan3", F::RiqiEquals, 0, "2004-09-17", ""},
        {"select * from banchan2 where riqi>='2004-09-01' and riqi<='2004-09-30'", "banchan2", F::RiqiBetween, 0,
         "2004-09-01", "2004-09-30"},
        // The month query: bounds "-01" and "-31" for every month, text never checked as a date,
        // one trailing blank.
        {"select * from yuebao where riqi>='2004-02-01' and riqi<='2004-02-31' ", "yuebao", F::RiqiBetween, 0,
         "2004-02-01", "2004-02-31"},
        {"SELECT * FROM Banchan1 WHERE RIQI = '2004-09-17'", "banchan1", F::RiqiEquals, 0, "2004-09-17", ""},
        {"select * from banchan1 where riqi=''", "banchan1", F::RiqiEquals, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QString error;
        const auto rs = parseRecordSource(QString::fromUtf8(c.text), &error);
        // Stops the whole test at the first refused text, because the lines below dereference the
        // optional.
        ASSERT_TRUE(rs.has_value()) << error.toStdString();
        EXPECT_EQ(rs->table, QString::fromLatin1(c.table));
        EXPECT_EQ(rs->filter, c.filter);
        EXPECT_EQ(rs->xuhao, c.xuhao);
        // QString compares null and empty as equal, so an unset bound may be either.
        EXPECT_EQ(rs->riqiFrom, QString::fromLatin1(c.from));
        EXPECT_EQ(rs->riqiTo, QString::fromLatin1(c.to));
    }
}

TEST(RecordSource, RefusesEverythingElse) {
    // The limits include the order of a range's bounds, both of which are required, and the column
    // each table may be filtered on. The twenty-digit xuhao is beyond a signed 64-bit integer and
    // must be refused, not wrapped or clamped.
    const char* const refused[] = {
        "",
        "   ",
        "sqlite_master",
        "select * from sqlite_master",
        "select * from canshu2",
        "select yonghu from mm",
        "select * from mm where yonghu='管理员'",  // names are bound, never written into the text
        "select * from mm where yonghu= ? or 1=1",
        "select * from canshu where xuhao= 1; drop table mm",
        "select * from canshu where xuhao= 1 --",
        "select * from canshu where xuhao= -1",
        "select * from canshu where xuhao= 1.5",
        "select * from canshu where xuhao= '1'",
        "select * from canshu where xuhao= 99999999999999999999",
        "select * from canshu where xuhao= 1 and xuhao= 2",
        "select * from canshu where riqi='2004-09-17'",  // canshu has no riqi
        "select * from cunchu where xuhao= 1",
        "select * from banchan1 where riqi='2004-09-17' or riqi>''",
        "select * from banchan1 where riqi='2004-09'17'",
        "select * from banchan1 where riqi='2004-09-17''",
        "select * from banchan1 where riqi='2004-09-17",
        "select * from banchan1 where riqi>='2004-09-01'",
        "select * from banchan1 where riqi<='2004-09-30' and riqi>='2004-09-01'",
        "select * from banchan1 where riqi>='2004-09-01' and ybyi<='5'",
        "select * from banchan1 order by riqi",
        "select * from banchan1 where",
        "select * from",
        "select *",
        "banchan1 banchan2",
        "delete from banchan1",
        "select * from banchan1, mm",
        "select * from (banchan1)",
        "select * from banchan1 where riqi=\"2004-09-17\"",
    };
    for (const char* text : refused) {
        // Fresh for each text, so a message left by an earlier refusal cannot satisfy the check
        // below.
        QString error;
        EXPECT_FALSE(parseRecordSource(QString::fromUtf8(text), &error).has_value()) << text;
        // Only the opening words are fixed; what follows them may change freely.
        EXPECT_TRUE(error.startsWith(QStringLiteral("不支持的记录源"))) << text << " → " << error.toStdString();
    }
}

}  // namespace
}  // namespace blend::db
