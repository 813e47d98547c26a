// blendstation.ini read at start: a good value changes what the station does, a bad one is named on
// the status line and its default is used.
#include "app/settings_file.h"
#include "core/line_watch.h"
#include "core/meter_reply.h"
#include "support/console_access.h"
#include "support/station_fixture.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryFile>
#include <QTimer>

#include <unistd.h>
#include <cstdio>

using namespace blend;

namespace {

int shownNotices(app::FormZhu& window) {
    int shown = 0;
    for (QMessageBox* box : window.findChildren<QMessageBox*>(QStringLiteral("meterLineNotice")))
        shown += box->isVisible() ? 1 : 0;
    return shown;
}

// Garbage, then a good reply of bin 2 whose flow is a new mark: once the mark shows, the console
// has handled the garbage.
void sendGarbage(test::StationFixture& s, app::FormZhu& window, int mark) {
    const QString flow = QString::number(mark).rightJustified(6, u'0');
    s.com1.writeMaster("x?a" + core::zh(QStringLiteral("001234?0005678901")).toLatin1() + 'z' + 'c' +
                       core::zh(flow + QStringLiteral("00000000000")).toLatin1() + 'z');
    const QString shown = core::tenthsText(mark);
    ASSERT_TRUE(test::processEventsUntil([&] { return test::consoleUi(window).Lab2_shun->text() == shown; }, 3000));
}

}  // namespace

TEST(SettingsAtStart, AGoodValueIsUsedAndABadOneNamedWithItsDefault) {
    test::StationFixture s;
    {
        QFile ini(s.folder.path() + QStringLiteral("/blendstation.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[meter_line]\nnoisy_intervals=2\nclean_seconds=half an hour\n");
    }
    auto window = s.startedConsole();
    window->findChild<QTimer*>(QStringLiteral("Timer2"))->stop();

    QLabel* told = window->findChild<QLabel*>(QStringLiteral("StatusSettings"));
    ASSERT_TRUE(told);
    EXPECT_FALSE(told->isHidden());
    EXPECT_EQ(told->text(), QStringLiteral("设置有误 1 项"));
    for (const QString& part : {QStringLiteral("blendstation.ini"), QStringLiteral("meter_line/clean_seconds"),
                                QStringLiteral("“half an hour”"), QStringLiteral("默认值 120")})
        EXPECT_TRUE(told->toolTip().contains(part)) << told->toolTip().toStdString();
    EXPECT_EQ(told->accessibleDescription(), told->toolTip());

    // Two noisy intervals of the poll now make the line bad, where five did without the file.
    static_assert(core::LineWatch::kNoisyIntervals > 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(shownNotices(*window), 0);
        sendGarbage(s, *window, 100 + i);
        test::fireTimer(*window, "Timer2");
    }
    EXPECT_EQ(shownNotices(*window), 1);
}

// Names QSettings would take in silence: each is on the status line and on standard error, and a
// file that is not text is one warning with every default.
TEST(SettingsAtStart, UnknownAndRepeatedNamesAndANonTextFileAreNamed) {
    const struct {
        const char* what;
        QByteArray file;
        int count;
        QStringList said;
    } cases[] = {
        {"misspelt, wrongly cased, given twice",
         "[alarm]\nno_coal_below_precent=30\n[Alarm]\nsound=0\n[meter_line]\nnoisy_intervals=2\nnoisy_intervals=3\n",
         3,
         {QStringLiteral("第 2 行：没有设置项 alarm/no_coal_below_precent"),
          QStringLiteral("第 3 行：没有设置组 [Alarm]"),
          QStringLiteral("第 7 行：设置项 meter_line/noisy_intervals 已在第 6 行给出")}},
        {"not text",
         QByteArray("[meter_line]\nnoisy_intervals=2\n\0\0", 32),
         1,
         {QStringLiteral("blendstation.ini 不是文本文件")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::StationFixture s;
        {
            QFile ini(s.folder.path() + QStringLiteral("/blendstation.ini"));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write(c.file);
        }
        QTemporaryFile err;
        ASSERT_TRUE(err.open());
        std::fflush(stderr);
        const int saved = ::dup(STDERR_FILENO);
        ::dup2(err.handle(), STDERR_FILENO);
        auto window = s.startedConsole();
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        err.seek(0);
        const QString stderrText = QString::fromUtf8(err.readAll());

        QLabel* told = window->findChild<QLabel*>(QStringLiteral("StatusSettings"));
        ASSERT_TRUE(told);
        EXPECT_EQ(told->text(), QStringLiteral("设置有误 %1 项").arg(c.count));
        for (const QString& part : c.said) {
            EXPECT_TRUE(told->toolTip().contains(part)) << told->toolTip().toStdString();
            EXPECT_TRUE(stderrText.contains(part)) << stderrText.toStdString();
        }
        // Of a key given twice neither value is used; nothing of a file that is not text.
        EXPECT_EQ(app::readSettingsFile(s.folder.path() + QStringLiteral("/blendstation.ini"))
                      .value(core::kNoisyIntervalsKey),
                  core::LineWatch::kNoisyIntervals);
    }
}

TEST(SettingsAtStart, NoFileIsNoWarning) {
    test::StationFixture s;
    auto window = s.startedConsole();
    QLabel* told = window->findChild<QLabel*>(QStringLiteral("StatusSettings"));
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->isHidden());
}
