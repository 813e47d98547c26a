#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <set>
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

// A text setting: a host name, a file path or a name that becomes part of an MQTT topic. What each
// kind accepts is checked without looking at the machine (a path must be absolute; whether the file
// is there is for its user to find out).
enum class TextKind { Host, Path, Name, Topic, Text };
struct TextSetting {
    QString key;
    QString defaultValue;  // empty: not set (its user says what that means)
    TextKind kind = TextKind::Text;
    QString comment;  // one line, Chinese / English
};
const std::vector<TextSetting>& stationTextSettings();

// The link to the plant historian's MQTT broker, off while uplink/host is empty.
inline const QString kUplinkHostKey = QStringLiteral("uplink/host");
inline const QString kUplinkPortKey = QStringLiteral("uplink/port");
inline const QString kUplinkTlsKey = QStringLiteral("uplink/tls");
inline const QString kUplinkCaFileKey = QStringLiteral("uplink/ca_file");
inline const QString kUplinkCertFileKey = QStringLiteral("uplink/cert_file");
inline const QString kUplinkKeyFileKey = QStringLiteral("uplink/key_file");
inline const QString kUplinkUserKey = QStringLiteral("uplink/user");
inline const QString kUplinkPasswordFileKey = QStringLiteral("uplink/password_file");
inline const QString kUplinkClientIdKey = QStringLiteral("uplink/client_id");
inline const QString kUplinkStationKey = QStringLiteral("uplink/station");
inline const QString kUplinkTopicPrefixKey = QStringLiteral("uplink/topic_prefix");
inline const QString kUplinkOutboxLimitKey = QStringLiteral("uplink/outbox_limit");

// The daily backup (blendstation-backup).
inline const QString kBackupDestinationKey = QStringLiteral("backup/destination");
inline const QString kBackupKeepKey = QStringLiteral("backup/keep");
inline const QString kBackupHourKey = QStringLiteral("backup/hour");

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
    std::map<QString, int> values;     // every key of the registry
    std::map<QString, QString> texts;  // every key of the text registry, when it was read
    QStringList warnings;              // each value not used: the key, the value and the default used
    std::set<QString> rejected;        // the keys whose value was not used
    int value(const QString& key) const { return values.at(key); }
    QString text(const QString& key) const { return texts.at(key); }
};

// Reads every setting of registry through raw (the text at a key; nullopt when the key is absent,
// which quietly means the default). A value that is no integer or out of range is named in
// warnings and its default is used. file: the name the warnings give the file.
SettingValues readSettings(const std::vector<Setting>& registry,
                           const std::function<std::optional<QString>(const QString& key)>& raw, const QString& file);

// Reads the text settings of registry into out, as readSettings does the integers: a value its kind
// does not accept is named in out.warnings, its key put in out.rejected, and its default used.
void readTextSettings(const std::vector<TextSetting>& registry,
                      const std::function<std::optional<QString>(const QString& key)>& raw, const QString& file,
                      SettingValues& out);

// blendstation.ini's own text checked before any value is read; QSettings hides what is checked
// here (a misspelt or wrongly cased name is simply absent to it, of a key given twice it keeps one).
struct SettingsFileCheck {
    bool notText = false;         // NUL bytes or no UTF-8: nothing in the file is used
    QStringList warnings;         // each fault with its line number
    std::set<QString> defaulted;  // keys given more than once: their defaults are used
};
// Names, case-sensitive: a group no key of the registries is in, a key they do not have, a group
// or a key given twice, a line that is none of a comment (";" or "#"), "[group]" and "name=value".
// file: the name the warnings give the file.
SettingsFileCheck checkSettingsFile(const QByteArray& contents, const std::vector<Setting>& registry,
                                    const std::vector<TextSetting>& texts, const QString& file);

struct AlarmThresholds;
// The alarm thresholds the values give (every alarm/ key of stationSettings()).
AlarmThresholds alarmThresholds(const SettingValues& values);

// The whole INI text with every key at its default, each under its comment, grouped as the keys
// are, in the order of the registry.
// The text settings follow the integers, each group's keys together.
QString settingsFileText(const std::vector<Setting>& registry, const std::vector<TextSetting>& texts = {});

}  // namespace blend::core
