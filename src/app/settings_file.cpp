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
#include <QVariant>
#include <cerrno>

namespace blend::app {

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
    struct Closing {
        int fd;
        ~Closing() {
            if (fd >= 0)
                ::close(fd);
        }
    } closing{fd};
    // The descriptor's own name: QSettings reads the very file checked.
    QSettings ini(QStringLiteral("/proc/self/fd/%1").arg(fd), QSettings::IniFormat);
    if (fd < 0 || ini.status() != QSettings::NoError) {
        core::SettingValues values = core::readSettings(core::stationSettings(), none, name);
        core::readTextSettings(core::stationTextSettings(), none, name, values);
        values.warnings << QStringLiteral("%1 无法读取（%2），全部设置用默认值")
                               .arg(path, fd >= 0 && ini.status() == QSettings::FormatError
                                              ? QStringLiteral("格式有误")
                                              : QStringLiteral("无法打开"));
        return values;
    }
    const auto raw = [&ini](const QString& key) -> std::optional<QString> {
        if (!ini.contains(key))
            return std::nullopt;
        const QVariant v = ini.value(key);
        // A value with a comma reads as a list: shown as written.
        if (v.metaType().id() == QMetaType::QStringList)
            return v.toStringList().join(QStringLiteral(", "));
        return v.toString();
    };
    core::SettingValues values = core::readSettings(core::stationSettings(), raw, name);
    core::readTextSettings(core::stationTextSettings(), raw, name, values);
    return values;
}

}  // namespace blend::app
