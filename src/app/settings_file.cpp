#include "app/settings_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace blend::app {

core::SettingValues readSettingsFile(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const auto none = [](const QString&) -> std::optional<QString> { return std::nullopt; };
    if (!QFileInfo::exists(path)) {
        core::SettingValues values = core::readSettings(core::stationSettings(), none, name);
        core::readTextSettings(core::stationTextSettings(), none, name, values);
        return values;
    }
    QFile file(path);
    core::SettingsFileCheck check;
    if (file.open(QIODevice::ReadOnly))
        check = core::checkSettingsFile(file.readAll(), core::stationSettings(), core::stationTextSettings(), name);
    if (check.notText) {
        core::SettingValues values = core::readSettings(core::stationSettings(), none, name);
        core::readTextSettings(core::stationTextSettings(), none, name, values);
        values.warnings = check.warnings + values.warnings;
        return values;
    }
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        core::SettingValues values = core::readSettings(core::stationSettings(), none, name);
        core::readTextSettings(core::stationTextSettings(), none, name, values);
        values.warnings << QStringLiteral("%1 无法读取（%2），全部设置用默认值")
                               .arg(path, ini.status() == QSettings::FormatError ? QStringLiteral("格式有误")
                                                                                 : QStringLiteral("无法打开"));
        return values;
    }
    const auto raw = [&ini, &check](const QString& key) -> std::optional<QString> {
        if (!ini.contains(key) || check.defaulted.count(key) != 0)
            return std::nullopt;
        const QVariant v = ini.value(key);
        // A value with a comma reads as a list: shown as written.
        if (v.metaType().id() == QMetaType::QStringList)
            return v.toStringList().join(QStringLiteral(", "));
        return v.toString();
    };
    core::SettingValues values = core::readSettings(core::stationSettings(), raw, name);
    core::readTextSettings(core::stationTextSettings(), raw, name, values);
    values.warnings = check.warnings + values.warnings;
    return values;
}

}  // namespace blend::app
