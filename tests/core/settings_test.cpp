#include "core/settings.h"

#include "core/line_watch.h"

#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

namespace blend::core {
namespace {

const std::vector<Setting> kRegistry = {
    {QStringLiteral("line/count"), 5, 1, 20, QStringLiteral("个"), QStringLiteral("一 / one")},
    {QStringLiteral("line/seconds"), 120, 10, 3600, QStringLiteral("秒"), QStringLiteral("二 / two")},
};

TEST(Settings, EachValueIsUsedOrNamedWithItsDefault) {
    const struct {
        const char* what;
        std::optional<QString> written;  // at line/count; nullopt: no such key
        int used;
        const char* warning;  // nullptr: none
    } cases[] = {
        {"absent", std::nullopt, 5, nullptr},
        {"in range", QStringLiteral("7"), 7, nullptr},
        {"at both ends", QStringLiteral("20"), 20, nullptr},
        {"blanks around", QStringLiteral(" 1 "), 1, nullptr},
        {"empty", QString(), 5, "不是整数"},
        {"not a number", QStringLiteral("五"), 5, "不是整数"},
        {"a fraction", QStringLiteral("2.5"), 5, "不是整数"},
        {"below", QStringLiteral("0"), 5, "超出范围 1–20"},
        {"above", QStringLiteral("21"), 5, "超出范围 1–20"},
        {"beyond int", QStringLiteral("99999999999"), 5, "不是整数"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SettingValues v = readSettings(
            kRegistry,
            [&](const QString& key) {
                return key == QLatin1String("line/count") ? c.written : std::optional<QString>{};
            },
            QStringLiteral("test.ini"));
        EXPECT_EQ(v.value(QStringLiteral("line/count")), c.used);
        EXPECT_EQ(v.value(QStringLiteral("line/seconds")), 120);
        if (!c.warning) {
            EXPECT_TRUE(v.warnings.isEmpty()) << v.warnings.join(u'\n').toStdString();
            continue;
        }
        ASSERT_EQ(v.warnings.size(), 1);
        const QString& w = v.warnings.front();
        EXPECT_TRUE(w.contains(QString::fromUtf8(c.warning))) << w.toStdString();
        for (const QString& part :
             {QStringLiteral("test.ini"), QStringLiteral("line/count"),
              QStringLiteral("“%1”").arg(c.written.value_or(QString())), QStringLiteral("默认值 5")})
            EXPECT_TRUE(w.contains(part)) << w.toStdString() << " lacks " << part.toStdString();
    }
}

// The file the builder writes is read by QSettings as every key at its default, for the station's
// own settings and a registry of several groups.
TEST(Settings, WrittenFileReadsBackAsEveryDefault) {
    std::vector<Setting> grouped = kRegistry;
    grouped.push_back({QStringLiteral("other/limit"), -3, -10, 10, QStringLiteral("次"), QStringLiteral("三 / three")});
    const std::vector<Setting>* registries[] = {&stationSettings(), &grouped};
    for (const std::vector<Setting>* registry : registries) {
        QTemporaryDir dir;
        const QString path = dir.filePath("blendstation.ini");
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(settingsFileText(*registry).toUtf8());
        }
        QSettings ini(path, QSettings::IniFormat);
        ASSERT_EQ(ini.status(), QSettings::NoError);
        QStringList keys;
        for (const Setting& s : *registry)
            keys << s.key;
        QStringList read = ini.allKeys();
        read.sort();
        keys.sort();
        EXPECT_EQ(read, keys);
        const SettingValues v = readSettings(
            *registry, [&](const QString& key) { return std::optional(ini.value(key).toString()); }, "x");
        EXPECT_TRUE(v.warnings.isEmpty()) << v.warnings.join(u'\n').toStdString();
        for (const Setting& s : *registry) {
            EXPECT_EQ(v.value(s.key), s.defaultValue) << s.key.toStdString();
            EXPECT_TRUE(settingsFileText(*registry).contains(s.comment));
        }
    }
}

// Without a file the meter line is watched as it always was: 5 noisy intervals of 20, 240 clean
// (2 minutes at the 500 ms poll).
TEST(Settings, StationDefaultsKeepTheLineWatchAsItWas) {
    const SettingValues v = readSettings(
        stationSettings(), [](const QString&) { return std::optional<QString>{}; }, "x");
    EXPECT_EQ(v.value(kNoisyIntervalsKey), LineWatch::kNoisyIntervals);
    EXPECT_EQ(v.value(kCleanSecondsKey) * 1000 / 500, LineWatch::kCleanIntervals);
}

}  // namespace
}  // namespace blend::core
