/*
 * Checks the settings readers against small made-up registries and the station's own, covering
 * which value is used and which warning is given. Most tests feed readSettings or readTextSettings
 * a lookup that returns nullopt for an absent key, so a case decides what is written without
 * touching a disk; the read-back tests write a real ini file and let QSettings parse it. Integers
 * and texts end up in one SettingValues, which alarmThresholds then converts to the evaluator's
 * units. Warnings are matched by fragments of their Chinese wording, so rewording a message in the
 * readers means changing the expectations here as well.
 */
#include "core/settings.h"

#include "core/alarm_rules.h"
#include "core/line_watch.h"

#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>

namespace blend::core {
namespace {

// The members are key, default, minimum, maximum, unit and comment. The cases below quote the
// default 5 and the range 1–20 literally, so they have to change together with the first entry.
const std::vector<Setting> kRegistry = {
    {QStringLiteral("line/count"), 5, 1, 20, QStringLiteral("个"), QStringLiteral("一 / one")},
    {QStringLiteral("line/seconds"), 120, 10, 3600, QStringLiteral("秒"), QStringLiteral("二 / two")},
};

// A refused value gives way to the default and is not moved to the nearest limit: 21 with a range
// of 1 to 20 yields 5, not 20.
TEST(Settings, EachValueIsUsedOrNamedWithItsDefault) {
    const struct {
        const char* what;
        // An empty QString here means the key is present with nothing after it, which draws a
        // warning; nullopt draws none.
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
                // line/seconds is absent in every case, so its 120 and the single warning below
                // show that a fault in one key does not spill over to another.
                return key == QLatin1String("line/count") ? c.written : std::optional<QString>{};
            },
            QStringLiteral("test.ini"));
        EXPECT_EQ(v.value(QStringLiteral("line/count")), c.used);
        EXPECT_EQ(v.value(QStringLiteral("line/seconds")), 120);
        if (!c.warning) {
            EXPECT_TRUE(v.warnings.isEmpty()) << v.warnings.join(u'\n').toStdString();
            continue;
        }
        // Has to stop the test on a mismatch, because front() on an empty list is undefined.
        ASSERT_EQ(v.warnings.size(), 1);
        const QString& w = v.warnings.front();
        EXPECT_TRUE(w.contains(QString::fromUtf8(c.warning))) << w.toStdString();
        // The refused text must appear in its quotes even when it is empty, in which case the part
        // searched for is “”.
        for (const QString& part :
             {QStringLiteral("test.ini"), QStringLiteral("line/count"),
              QStringLiteral("“%1”").arg(c.written.value_or(QString())), QStringLiteral("默认值 5")})
            EXPECT_TRUE(w.contains(part)) << w.toStdString() << " lacks " << part.toStdString();
    }
}

// The file the builder writes is read by QSettings as every key at its default, for the station's
// own settings and a registry of several groups.
TEST(Settings, WrittenFileReadsBackAsEveryDefault) {
    // A copy, so that the other tests keep the two-key registry. The added entry brings a second
    // group and a negative default and minimum, which the writer has to carry through unchanged.
    std::vector<Setting> grouped = kRegistry;
    grouped.push_back({QStringLiteral("other/limit"), -3, -10, 10, QStringLiteral("次"), QStringLiteral("三 / three")});
    const std::vector<Setting>* registries[] = {&stationSettings(), &grouped};
    for (const std::vector<Setting>* registry : registries) {
        QTemporaryDir dir;
        const QString path = dir.filePath("blendstation.ini");
        {
            // The inner scope closes the file and so flushes it before QSettings opens the same
            // path.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(settingsFileText(*registry).toUtf8());
        }
        QSettings ini(path, QSettings::IniFormat);
        ASSERT_EQ(ini.status(), QSettings::NoError);
        QStringList keys;
        for (const Setting& s : *registry)
            keys << s.key;
        // allKeys() does not follow the registry's order, so both lists are sorted before they are
        // compared. Equality then rules out missing keys as well as extra ones.
        QStringList read = ini.allKeys();
        read.sort();
        keys.sort();
        EXPECT_EQ(read, keys);
        // This lookup never returns nullopt: a key missing from the file comes back as an empty
        // text, which is warned about as no integer instead of quietly passing as the default.
        const SettingValues v = readSettings(
            *registry, [&](const QString& key) { return std::optional(ini.value(key).toString()); }, "x");
        EXPECT_TRUE(v.warnings.isEmpty()) << v.warnings.join(u'\n').toStdString();
        for (const Setting& s : *registry) {
            EXPECT_EQ(v.value(s.key), s.defaultValue) << s.key.toStdString();
            EXPECT_TRUE(settingsFileText(*registry).contains(s.comment));
        }
    }
}

// What QSettings would pass over in silence: each fault named with its line, nothing else said.
TEST(Settings, FileLinesNameUnknownAndRepeatedNames) {
    // Registers link/host so that the [link] section in the repeated-group case is known and adds
    // no warning of its own.
    const std::vector<TextSetting> texts = {{QStringLiteral("link/host"), {}, TextKind::Host, QStringLiteral("主机")}};
    // The NUL case passes its length because a QByteArray built from a bare literal would end at
    // the first zero byte: 7 bytes for the group line, 8 for the key line and 2 zeros make 17.
    const struct {
        const char* what;
        QByteArray file;
        QStringList said;  // one part of each warning, in order
        // Expected only for a key given twice; misspelt or unknown names are warned about but do
        // not appear here. The initializer lets the other cases leave it out.
        std::set<QString> defaulted = {};
    } cases[] = {
        {"the written file", settingsFileText(kRegistry, texts).toUtf8(), {}},
        {"comments, blanks, CR LF, a BOM", "\xEF\xBB\xBF; c\r\n\r\n# c\r\n[line]\r\n count = 3 \r\n", {}},
        {"a misspelt key", "[line]\ncount=3\nsecond=60\n", {"第 3 行：没有设置项 line/second"}},
        {"a group in the wrong case, its keys not named again",
         "[Line]\ncount=3\nseconds=60\n",
         {"第 1 行：没有设置组 [Line]（组名区分大小写）"}},
        {"a key before any group", "count=3\n[line]\n", {"第 1 行：没有设置项 count"}},
        {"a key twice, across a repeated group",
         "[line]\ncount=3\n[link]\nhost=a\n[line]\ncount=4\n",
         {"第 5 行：设置组 [line] 已在第 1 行出现过", "第 6 行：设置项 line/count 已在第 2 行给出"},
         {QStringLiteral("line/count")}},
        {"a line of neither kind", "[line]\ncount 3\n", {"第 2 行：“count 3”不是“名称=值”"}},
        {"NUL bytes",
         QByteArray("[line]\ncount=3\n\0\0\x01", 17),
         {"x.ini 不是文本文件（含有零字节），全部设置用默认值"}},
        {"no UTF-8", "[line]\ncount=\xFF\xFE\n", {"x.ini 不是文本文件（不是 UTF-8 文字）"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SettingsFileCheck check = checkSettingsFile(c.file, kRegistry, texts, QStringLiteral("x.ini"));
        // Equal sizes prove that nothing beyond the expected was said, and stopping here keeps the
        // loop below from indexing past the end of the warnings.
        ASSERT_EQ(check.warnings.size(), c.said.size()) << check.warnings.join(u'\n').toStdString();
        for (qsizetype i = 0; i < c.said.size(); ++i)
            EXPECT_TRUE(check.warnings[i].contains(c.said[i])) << check.warnings[i].toStdString();
        EXPECT_EQ(check.defaulted, c.defaulted);
        // True for just the last two cases. 0xFF never occurs in valid UTF-8, whereas the byte
        // order mark case (EF BB BF) still counts as text.
        EXPECT_EQ(check.notText, c.file.contains('\0') || c.file.contains('\xFF'));
    }
}

// Without a file the meter line is watched as it always was: 5 noisy intervals of 20, 240 clean
// (2 minutes at the 500 ms poll).
TEST(Settings, StationDefaultsKeepTheLineWatchAsItWas) {
    const SettingValues v = readSettings(
        stationSettings(), [](const QString&) { return std::optional<QString>{}; }, "x");
    EXPECT_EQ(v.value(kNoisyIntervalsKey), LineWatch::kNoisyIntervals);
    // Multiplying first matters in integer arithmetic: 120 * 1000 / 500 is 240, while 120 / 500
    // would already be 0.
    EXPECT_EQ(v.value(kCleanSecondsKey) * 1000 / 500, LineWatch::kCleanIntervals);
}

// The alarm keys' bad values, alone and as a pair out of order: each is named with the default
// used, and a pair names both keys and gives both their defaults; the others keep what was written.
TEST(Settings, AlarmKeysUseTheirDefaultsForBadValuesAndBandsOutOfOrder) {
    using Written = std::map<QString, QString>;
    // The pairs run in opposite directions. The no-coal clear limit must not lie below its raise
    // limit, so 35 against 40 fails; the deviation and blend clear limits must not lie above
    // theirs, so 20 against 15 and 4 against 3 fail. Equal limits pass. In the last case 95
    // exceeds 90 and becomes 30, then the written 25 lies below that 30, so it is given up too and
    // the pair ends at 30 and 35.
    const struct {
        const char* what;
        Written written;
        std::map<QString, int> used;      // the keys the case is about
        std::vector<const char*> warned;  // parts of the one warning; empty: none
    } cases[] = {
        {"not a number",
         {{kNoCoalDelayKey, "二十"}},
         {{kNoCoalDelayKey, 20}},
         {"alarm/no_coal_delay_seconds", "不是整数", "默认值 20"}},
        {"out of range",
         {{kBlendWindowKey, "0"}},
         {{kBlendWindowKey, 10}},
         {"alarm/blend_window_minutes", "超出范围 1–120 分钟", "默认值 10"}},
        {"no ramp is allowed", {{kRampKey, "0"}}, {{kRampKey, 0}}, {}},
        {"short delays for a test",
         {{kNoCoalDelayKey, "1"}, {kMeterSilentDelayKey, "2"}, {kLinkDownDelayKey, "1"}},
         {{kNoCoalDelayKey, 1}, {kMeterSilentDelayKey, 2}, {kLinkDownDelayKey, 1}},
         {}},
        {"bands without hysteresis",
         {{kNoCoalClearKey, "30"}, {kDeviationClearKey, "15"}, {kBlendClearPointsKey, "5"}},
         {{kNoCoalClearKey, 30}, {kDeviationClearKey, 15}, {kBlendClearPointsKey, 5}},
         {}},
        {"断煤 clears below where it is raised",
         {{kNoCoalBelowKey, "40"}, {kNoCoalClearKey, "35"}},
         {{kNoCoalBelowKey, 30}, {kNoCoalClearKey, 35}},
         {"alarm/no_coal_clear_percent=35", "alarm/no_coal_below_percent=40",
          "默认值 alarm/no_coal_clear_percent=35、alarm/no_coal_below_percent=30"}},
        {"deviation clears outside its raise band",
         {{kDeviationClearKey, "20"}},
         {{kDeviationKey, 15}, {kDeviationClearKey, 12}},
         {"alarm/deviation_percent=15", "alarm/deviation_clear_percent=20",
          "默认值 alarm/deviation_percent=15、alarm/deviation_clear_percent=12"}},
        {"blend clears outside its raise band",
         {{kBlendPointsKey, "3"}},
         {{kBlendPointsKey, 5}, {kBlendClearPointsKey, 4}},
         {"alarm/blend_points=3", "alarm/blend_clear_points=4",
          "默认值 alarm/blend_points=5、alarm/blend_clear_points=4"}},
        // Out of range first, then the default it falls back to is out of order with its partner.
        {"a bad value whose default breaks the pair",
         {{kNoCoalBelowKey, "95"}, {kNoCoalClearKey, "25"}},
         {{kNoCoalBelowKey, 30}, {kNoCoalClearKey, 35}},
         {"超出范围 1–90", "alarm/no_coal_clear_percent=25"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SettingValues v = readSettings(
            stationSettings(),
            [&](const QString& key) {
                const auto it = c.written.find(key);
                return it == c.written.end() ? std::optional<QString>{} : std::optional(it->second);
            },
            QStringLiteral("blendstation.ini"));
        for (const auto& [key, value] : c.used)
            EXPECT_EQ(v.value(key), value) << key.toStdString();
        // Joined into one text so that a case's parts may come from different warnings, as a range
        // fault and an order fault can occur together.
        const QString all = v.warnings.join(u'\n');
        if (c.warned.empty()) {
            EXPECT_TRUE(v.warnings.isEmpty()) << all.toStdString();
        }
        for (const char* part : c.warned)
            EXPECT_TRUE(all.contains(QString::fromUtf8(part))) << all.toStdString() << " lacks " << part;
        // Every other key stays at its default, untouched by the case's warnings.
        for (const Setting& s : stationSettings()) {
            if (!c.used.contains(s.key) && !c.written.contains(s.key)) {
                EXPECT_EQ(v.value(s.key), s.defaultValue) << s.key.toStdString();
            }
        }
    }
}

// Without a file the alarms behave as the evaluator's defaults; the file's units reach the
// evaluator as shares, milliseconds and tonnes.
TEST(Settings, AlarmThresholdsFromTheFile) {
    const AlarmThresholds defaults = alarmThresholds(readSettings(
        stationSettings(), [](const QString&) { return std::optional<QString>{}; }, "x"));
    // Holds the defaults written in AlarmThresholds itself. Comparing them with the registry's
    // ties the two places together: changing a default in only one of them fails here.
    const AlarmThresholds built;
    // The shares are compared with a tolerance of a few rounding steps, since a value computed
    // from a percentage need not match a literal bit for bit; the milliseconds are integers and
    // must be equal.
    EXPECT_DOUBLE_EQ(defaults.noCoalBelow, built.noCoalBelow);
    EXPECT_DOUBLE_EQ(defaults.noCoalClearAbove, built.noCoalClearAbove);
    EXPECT_EQ(defaults.noCoalDelayMs, built.noCoalDelayMs);
    EXPECT_DOUBLE_EQ(defaults.deviationBand, built.deviationBand);
    EXPECT_DOUBLE_EQ(defaults.deviationClearBand, built.deviationClearBand);
    EXPECT_EQ(defaults.deviationDelayMs, built.deviationDelayMs);
    EXPECT_DOUBLE_EQ(defaults.blendPoints, built.blendPoints);
    EXPECT_DOUBLE_EQ(defaults.blendClearPoints, built.blendClearPoints);
    EXPECT_EQ(defaults.blendWindowMs, built.blendWindowMs);
    EXPECT_DOUBLE_EQ(defaults.minWindowTonnes, built.minWindowTonnes);
    EXPECT_EQ(defaults.meterSilentDelayMs, built.meterSilentDelayMs);
    EXPECT_EQ(defaults.linkDownDelayMs, built.linkDownDelayMs);
    EXPECT_EQ(defaults.rampAllowanceMs, built.rampAllowanceMs);

    // Covers each conversion: 25 percent becomes 0.25, 3 minutes 180,000 ms, 2 seconds 2,000 ms,
    // and 12 tonnes stay 12. A written limit must also be in order with its unwritten partner, or
    // both would fall back: 25 is below the default clear limit 35, and 7 is below the default
    // deviation band 15.
    const std::map<QString, QString> written = {{kNoCoalBelowKey, "25"},  {kDeviationClearKey, "7"},
                                                {kBlendWindowKey, "3"},   {kBlendMinTonnesKey, "12"},
                                                {kLinkDownDelayKey, "2"}, {kRampKey, "3"}};
    const AlarmThresholds t = alarmThresholds(readSettings(
        stationSettings(),
        [&](const QString& key) {
            const auto it = written.find(key);
            return it == written.end() ? std::optional<QString>{} : std::optional(it->second);
        },
        "x"));
    EXPECT_DOUBLE_EQ(t.noCoalBelow, 0.25);
    EXPECT_DOUBLE_EQ(t.deviationClearBand, 0.07);
    EXPECT_EQ(t.blendWindowMs, 180'000);
    EXPECT_DOUBLE_EQ(t.minWindowTonnes, 12);
    EXPECT_EQ(t.linkDownDelayMs, 2'000);
    EXPECT_EQ(t.rampAllowanceMs, 3'000);
}

}  // namespace

// The text settings are written beside the integers, each under its comment, and read back as
// their defaults without a warning.
TEST(Settings, WrittenFileWithTextSettingsReadsBackAsEveryDefault) {
    QTemporaryDir dir;
    const QString path = dir.filePath("blendstation.ini");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(settingsFileText(stationSettings(), stationTextSettings()).toUtf8());
    }
    QSettings ini(path, QSettings::IniFormat);
    ASSERT_EQ(ini.status(), QSettings::NoError);
    QStringList keys;
    // Both registries share one file, so their keys go into one list. A key registered in both
    // would be listed twice here but only once by allKeys(), and the comparison would fail.
    for (const Setting& s : stationSettings())
        keys << s.key;
    for (const TextSetting& s : stationTextSettings())
        keys << s.key;
    QStringList read = ini.allKeys();
    read.sort();
    keys.sort();
    EXPECT_EQ(read, keys);
    // A missing key reads as an empty text, which looks the same as a text setting whose default
    // is empty. Only the key comparison above can tell the two apart.
    const auto raw = [&](const QString& key) { return std::optional(ini.value(key).toString()); };
    SettingValues v = readSettings(stationSettings(), raw, "x");
    // Adds to the values that readSettings returned, so the warnings checked next are those of
    // both passes.
    readTextSettings(stationTextSettings(), raw, "x", v);
    EXPECT_TRUE(v.warnings.isEmpty()) << v.warnings.join(u'\n').toStdString();
    EXPECT_TRUE(v.rejected.empty());
    for (const TextSetting& s : stationTextSettings())
        EXPECT_EQ(v.text(s.key), s.defaultValue) << s.key.toStdString();
}

// What each kind of text refuses: named with the key and the value, the key marked as not used.
TEST(Settings, TextValuesTheirKindRefuses) {
    // Only g/name has a non-empty default, so its refused cases show that the default comes back
    // and not merely an empty text.
    const std::vector<TextSetting> registry = {
        {QStringLiteral("g/host"), {}, TextKind::Host, QStringLiteral("h")},
        {QStringLiteral("g/path"), {}, TextKind::Path, QStringLiteral("p")},
        {QStringLiteral("g/name"), QStringLiteral("n0"), TextKind::Name, QStringLiteral("n")},
        {QStringLiteral("g/topic"), {}, TextKind::Topic, QStringLiteral("t")},
    };
    struct Case {
        const char* key;
        const char* written;
        bool accepted;
    };
    // A slash inside a topic is accepted, but one at either end is not, and a name may hold none
    // at all. '+' and '#' are wildcards in MQTT subscriptions. A path has to be absolute, and a
    // host may not contain a blank.
    const Case cases[] = {
        {"g/host", "mqtt.plant.local", true}, {"g/host", "10.0.0.7", true},      {"g/host", "mq broker", false},
        {"g/path", "/etc/ssl/ca.pem", true},  {"g/path", "certs/ca.pem", false}, {"g/name", "line-3", true},
        {"g/name", "line/3", false},          {"g/name", "line#", false},        {"g/topic", "plant/coal/l3", true},
        {"g/topic", "plant/+/l3", false},     {"g/topic", "/plant", false},      {"g/topic", "plant/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.written);
        // Fresh for each case, because readTextSettings adds to what it is given and an earlier
        // refusal would otherwise still be counted.
        SettingValues v;
        readTextSettings(
            registry,
            [&](const QString& key) {
                // The other three keys are absent and cannot warn, so any warning belongs to the
                // key under test.
                return key == QLatin1String(c.key) ? std::optional(QString::fromUtf8(c.written)) : std::nullopt;
            },
            "test.ini", v);
        // Refusal shows in two places, the rejected keys and the warnings, and both have to agree
        // with the case.
        EXPECT_EQ(v.rejected.count(QString::fromLatin1(c.key)) == 0, c.accepted);
        EXPECT_EQ(v.warnings.isEmpty(), c.accepted);
        // The result is dereferenced without a comparison to end(), so a new case must use a key
        // from the registry above.
        const TextSetting& s = *std::find_if(registry.begin(), registry.end(),
                                             [&](const TextSetting& t) { return t.key == QLatin1String(c.key); });
        EXPECT_EQ(v.text(s.key), c.accepted ? QString::fromUtf8(c.written) : s.defaultValue);
        if (!c.accepted) {
            EXPECT_TRUE(v.warnings.front().contains(QString::fromUtf8(c.written)));
            EXPECT_TRUE(v.warnings.front().contains(s.key));
        }
    }
}

}  // namespace blend::core
