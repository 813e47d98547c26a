#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace blend::core {

// One setting of blendstation.ini: an integer with its default, its range and its unit. key is
// "group/name", as QSettings names a key of an INI group.
struct Setting {
    QString key;
    int defaultValue = 0;
    int min = 0;
    int max = 0;
    QString unit;
    QString comment;  // one line, Chinese / English, written above the key
    // Another key this one must not be below (a clear band inside its raise band): when it is, both
    // are named and both take their defaults. Empty: none.
    QString notBelow = {};
};

// The settings the station reads from blendstation.ini. The defaults are the station's behaviour
// without the file.
const std::vector<Setting>& stationSettings();

inline const QString kNoisyIntervalsKey = QStringLiteral("meter_line/noisy_intervals");
inline const QString kCleanSecondsKey = QStringLiteral("meter_line/clean_seconds");
inline const QString kHistoryRetentionKey = QStringLiteral("history/retention_days");
inline const QString kAlarmRetentionKey = QStringLiteral("alarm/retention_days");
inline const QString kAlarmSoundKey = QStringLiteral("alarm/sound");

// The alarms' thresholds (core::AlarmThresholds), in the units a plant engineer thinks in.
inline const QString kNoCoalBelowKey = QStringLiteral("alarm/no_coal_below_percent");
inline const QString kNoCoalClearKey = QStringLiteral("alarm/no_coal_clear_percent");
inline const QString kNoCoalDelayKey = QStringLiteral("alarm/no_coal_delay_seconds");
inline const QString kDeviationKey = QStringLiteral("alarm/deviation_percent");
inline const QString kDeviationClearKey = QStringLiteral("alarm/deviation_clear_percent");
inline const QString kDeviationDelayKey = QStringLiteral("alarm/deviation_delay_seconds");
inline const QString kBlendPointsKey = QStringLiteral("alarm/blend_points");
inline const QString kBlendClearPointsKey = QStringLiteral("alarm/blend_clear_points");
inline const QString kBlendWindowKey = QStringLiteral("alarm/blend_window_minutes");
inline const QString kBlendMinTonnesKey = QStringLiteral("alarm/blend_min_tonnes");
inline const QString kMeterSilentDelayKey = QStringLiteral("alarm/meter_silent_seconds");
inline const QString kLinkDownDelayKey = QStringLiteral("alarm/link_down_seconds");
inline const QString kRampKey = QStringLiteral("alarm/ramp_seconds");

struct SettingValues {
    std::map<QString, int> values;  // every key of the registry
    QStringList warnings;           // each value not used: the key, the value and the default used
    int value(const QString& key) const { return values.at(key); }
};

// Reads every setting of registry through raw (the text at a key; nullopt when the key is absent,
// which quietly means the default). A value that is no integer or out of range is named in
// warnings and its default is used. file: the name the warnings give the file.
SettingValues readSettings(const std::vector<Setting>& registry,
                           const std::function<std::optional<QString>(const QString& key)>& raw, const QString& file);

struct AlarmThresholds;
// The alarm thresholds the values give (every alarm/ key of stationSettings()).
AlarmThresholds alarmThresholds(const SettingValues& values);

// The whole INI text with every key at its default, each under its comment, grouped as the keys
// are, in the order of the registry.
QString settingsFileText(const std::vector<Setting>& registry);

}  // namespace blend::core
