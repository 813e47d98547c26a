#include "app/settings_file.h"

#include "app/form_zhu.h"
#include "db/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>
#include <QVariant>
#include <cerrno>

namespace blend::app {

namespace {

// Far more than every setting with its comment; a larger file is not the station's.
constexpr qsizetype kMaxSettingsBytes = 1 << 20;

}  // namespace

core::SettingValues readSettingsFile(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const auto none = [](const QString&) -> std::optional<QString> { return std::nullopt; };
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT) {
        core::SettingValues values = core::readSettings(core::stationSettings(), none, name);
        core::readTextSettings(core::stationTextSettings(), none, name, values);
        return values;
    }
    // Read through a descriptor checked to be a regular file: never a link's target, and never a
    // FIFO, whose open would block the start for ever.
    QString why;
    const int fd = db::openRegularFile(path, O_RDONLY, 0, why);
    if (fd < 0 && !db::notRegularFile(path).isEmpty())
        throw StartupFailure(
            QStringLiteral("无法读取设置文件 %1：它%2。操作站只读取普通文件，不跟随链接；请换上真正的设置文件"
                           "（或把它移走，全部设置用默认值）。")
                .arg(path, why));
    // QSettings reads by name: it gets a private copy of the bytes read from the checked descriptor
    // (a name of its own each time, so its cache of files read never answers for another file).
    QByteArray bytes;
    if (fd >= 0) {
        char buffer[8192];
        ssize_t got = 0;
        while (bytes.size() <= kMaxSettingsBytes && (got = ::read(fd, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, got);
        ::close(fd);
    }
    const auto allDefaults = [&](const QString& why) {
        core::SettingValues values = core::readSettings(core::stationSettings(), none, name);
        core::readTextSettings(core::stationTextSettings(), none, name, values);
        values.warnings << QStringLiteral("%1 无法读取（%2），全部设置用默认值").arg(path, why);
        return values;
    };
    if (fd < 0 || bytes.size() > kMaxSettingsBytes)
        return allDefaults(QStringLiteral("无法打开"));
    // Its lines first: unknown or repeated names are told, a repeated key keeps its default, and a
    // file that is not text gives every default.
    const core::SettingsFileCheck check =
        core::checkSettingsFile(bytes, core::stationSettings(), core::stationTextSettings(), name);
    if (check.notText) {
        core::SettingValues values = core::readSettings(core::stationSettings(), none, name);
        core::readTextSettings(core::stationTextSettings(), none, name, values);
        values.warnings = check.warnings + values.warnings;
        return values;
    }
    QTemporaryFile copy;
    if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush())
        return allDefaults(QStringLiteral("无法打开"));
    QSettings ini(copy.fileName(), QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        return allDefaults(ini.status() == QSettings::FormatError ? QStringLiteral("格式有误")
                                                                  : QStringLiteral("无法打开"));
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
