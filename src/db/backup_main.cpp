// blendstation-backup [--destination DIR] [--keep N] [--scheduled] [--program-folder DIR]
// blendstation-backup --restore FOLDER [--program-folder DIR]
//
// Takes a consistent backup of the station's files while it runs, or puts one back while it does
// not. Writes what it did to blendstation-backup.result in the program folder, which the station's
// status line reads.
#include "core/backup_state.h"

#include "core/settings.h"
#include "core/terminal_text.h"
#include "db/backup.h"
#include "db/regular_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#include <cstdio>
#include <optional>

namespace {

// The exit codes usageText documents. kDone also covers a scheduled run that finds nothing to do,
// so a timer does not see a failure every hour; kBadUse is returned only by the argument checks in
// main, before any file is touched.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kBadUse = 2;

using blend::core::writeText;

QString usageText() {
    return QStringLiteral(
        "用法：blendstation-backup [--destination 文件夹] [--keep 份数] [--scheduled] [--program-folder 文件夹]\n"
        "      blendstation-backup --restore 备份文件夹 [--program-folder 文件夹]\n"
        "备份操作站的 DB1.mdb、blendstation.sqlite、blendstation.ini、BOOK.xls 和 reports/，操作站运行时也可以备份；\n"
        "或把一份备份恢复到程序文件夹。\n"
        "  --destination 文件夹   备份到这里（U 盘挂载点或网络共享；默认：blendstation.ini 的 [backup] destination）\n"
        "  --keep 份数            保留最近这么多份备份（默认：[backup] keep，出厂 7）\n"
        "  --scheduled            由定时器每小时调用：只在每天的备份钟点（[backup] hour）之后、当天还没有备份时才备份\n"
        "  --restore 备份文件夹   恢复这份备份；操作站必须已退出，被替换的文件移到程序文件夹的 restore-aside-<时间>/\n"
        "  --program-folder 文件夹 操作站的程序文件夹（默认：本程序所在的文件夹）\n"
        "  -h, --help             显示本说明\n"
        "每份备份在完成前都经过检查（完整性检查、八张表及其字段、操作记录的散列链）；失败的备份不留半份，也不动以前的备"
        "份。\n"
        "退出码：0 完成（--scheduled 时也包括尚未到时）；1 未备份或未恢复（打印原因）；2 用法错误。\n");
}

// What the command line gave, before any default. An empty string means the option was absent,
// which holds because main refuses empty values; keep is optional so that an absent --keep falls
// through to the ini's number.
struct Options {
    QString destination;
    std::optional<int> keep;
    bool scheduled = false;
    QString restore;
    QString programFolder;
};

// The [backup] keys of blendstation.ini, through the station's own registry, so a bad value is
// named and its default used exactly as the station does.
blend::core::SettingValues readIni(const QString& programFolder) {
    const QString path = programFolder + QStringLiteral("/blendstation.ini");
    // Stays empty when the ini is missing or not a regular file, so QSettings never opens such a
    // path and every key below counts as absent.
    std::optional<QSettings> ini;
    if (QFileInfo(path).isFile() && blend::db::notRegularFile(path).isEmpty())
        ini.emplace(path, QSettings::IniFormat);
    // Tells a key that is not in the ini (nullopt) from one that is there with an empty value.
    const auto raw = [&](const QString& key) -> std::optional<QString> {
        if (!ini || !ini->contains(key))
            return std::nullopt;
        return ini->value(key).toString();
    };
    blend::core::SettingValues values =
        blend::core::readSettings(blend::core::stationSettings(), raw, QStringLiteral("blendstation.ini"));
    // Adds to the same values object, so it has to follow readSettings; backup() then finds the
    // hour and keep through value() and the destination through text().
    blend::core::readTextSettings(blend::core::stationTextSettings(), raw, QStringLiteral("blendstation.ini"), values);
    // The whole registry is read, but only warnings about the backup group are printed here; the
    // others do not affect this tool.
    for (const QString& warning : values.warnings)
        if (warning.contains(QStringLiteral("backup/")))
            writeText(stderr, QStringLiteral("blendstation-backup：%1\n").arg(warning));
    return values;
}

QString resultPath(const QString& programFolder) {
    return programFolder + u'/' + blend::db::kBackupResultFileName;
}

// QSaveFile writes to a temporary file and renames it on commit, so a station reading meanwhile
// gets the old state or the new one, never half. A failure here is only printed: the exit code
// still tells how the backup itself went.
void writeState(const QString& programFolder, const blend::core::BackupState& state) {
    QSaveFile file(resultPath(programFolder));
    if (!file.open(QIODevice::WriteOnly) || file.write(blend::core::formatBackupState(state)) < 0 || !file.commit())
        writeText(stderr, QStringLiteral("blendstation-backup：无法写入 %1：%2（状态栏看不到这次的结果）\n")
                              .arg(resultPath(programFolder), file.errorString()));
}

int backup(const Options& options) {
    // One instant serves the whole run: it decides whether a backup is due, names the folder and
    // is recorded in the state.
    const QDateTime now = QDateTime::currentDateTime();
    const blend::core::SettingValues ini = readIni(options.programFolder);
    // The previous state is the starting point, so a failed run still carries forward the time of
    // the last success.
    blend::core::BackupState state = blend::db::readBackupResult(options.programFolder);
    // Returns before writeState, so an hourly call that is not due leaves the recorded result as
    // it was. A run by hand skips this test.
    if (options.scheduled && !blend::core::backupDue(state, ini.value(blend::core::kBackupHourKey), now))
        return kDone;
    // The command line wins over the ini. If both are empty, a run by hand goes on to takeBackup,
    // which refuses it, and that is recorded as a failure.
    const QString destination =
        options.destination.isEmpty() ? ini.text(blend::core::kBackupDestinationKey) : options.destination;
    // The timer runs on every station the package is on; one with no destination set has no
    // backups set up, which is not a failure to show every hour.
    if (options.scheduled && destination.isEmpty()) {
        writeText(stdout, QStringLiteral("blendstation.ini 中没有设置备份目标（[backup] destination），不备份。\n"));
        return kDone;
    }
    // takeBackup counts the new backup among these: with keep 3 and five folders once it is done,
    // the two oldest go.
    const int keep = options.keep.value_or(ini.value(blend::core::kBackupKeepKey));
    // Set before the attempt, so success and refusal both record it; lastSuccess moves only on
    // success.
    state.lastRun = now;
    try {
        const blend::db::BackupReport report = blend::db::takeBackup(options.programFolder, destination, keep, now);
        QString text = QStringLiteral("备份完成：%1\n  已备份：%2（操作记录 %3 条，完好）\n")
                           .arg(report.folder, report.files.join(QStringLiteral("、")))
                           .arg(report.actionEntries);
        // Absent optional files are reported but do not make the backup fail.
        if (!report.missing.isEmpty())
            text += QStringLiteral("  程序文件夹中没有：%1\n").arg(report.missing.join(QStringLiteral("、")));
        if (!report.removed.isEmpty())
            text += QStringLiteral("  保留最近 %1 份，已删除：%2\n")
                        .arg(keep)
                        .arg(report.removed.join(QStringLiteral("、")));
        writeText(stdout, text);
        state.lastOk = true;
        state.lastSuccess = now;
        state.message = QStringLiteral("备份完成：%1").arg(report.folder);
        writeState(options.programFolder, state);
        return kDone;
    } catch (const blend::db::BackupRefused& e) {
        writeText(stderr, QStringLiteral("blendstation-backup：备份失败：%1\n").arg(e.message()));
        state.lastOk = false;
        state.message = e.message();
        writeState(options.programFolder, state);
        return kFailed;
    }
}

// Reports to the terminal and by exit code only. The result file is not written, so the next
// scheduled run still judges by the last backup.
int restore(const Options& options) {
    try {
        const blend::db::RestoreReport report =
            blend::db::restoreBackup(options.restore, options.programFolder, QDateTime::currentDateTime());
        writeText(stdout, QStringLiteral("恢复完成：%1 → %2\n  已恢复：%3（操作记录 %4 条，完好）\n"
                                         "  被替换的文件已移到：%5\n")
                              .arg(QFileInfo(options.restore).absoluteFilePath(), options.programFolder,
                                   report.restored.join(QStringLiteral("、")))
                              .arg(report.actionEntries)
                              .arg(report.asideFolder));
        return kDone;
    } catch (const blend::db::BackupRefused& e) {
        writeText(stderr, QStringLiteral("blendstation-backup：恢复失败：%1\n").arg(e.message()));
        return kFailed;
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options;
    // Prints the reason and the usage, and hands back the exit code for main to return.
    const auto bad = [](const QString& why) {
        writeText(stderr, QStringLiteral("blendstation-backup：%1\n").arg(why) + usageText());
        return kBadUse;
    };
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            writeText(stdout, usageText());
            return kDone;
        }
        if (arg == QLatin1String("--scheduled")) {
            options.scheduled = true;
            continue;
        }
        const bool takesValue = arg == QLatin1String("--destination") || arg == QLatin1String("--keep") ||
                                arg == QLatin1String("--restore") || arg == QLatin1String("--program-folder");
        // Tested before the value is fetched, so an unknown option in last place is called
        // unknown, not short of a value.
        if (!takesValue)
            return bad(QStringLiteral("不认识的参数 %1").arg(arg));
        if (i + 1 >= argc)
            return bad(QStringLiteral("%1 后面缺少值").arg(arg));
        const QString value = QString::fromLocal8Bit(argv[++i]);
        // Empty means "not given" in Options: without this, --restore with an empty value would
        // start a backup instead.
        if (value.isEmpty())
            return bad(QStringLiteral("%1 的值为空").arg(arg));
        if (arg == QLatin1String("--destination")) {
            options.destination = value;
        } else if (arg == QLatin1String("--keep")) {
            bool ok = false;
            const int keep = value.toInt(&ok);
            // ok is false for text such as "7x"; 0 and 366 are numbers but fall outside the range.
            if (!ok || keep < 1 || keep > 365)
                return bad(QStringLiteral("--keep 要求 1 到 365 之间的整数，而不是 %1").arg(value));
            options.keep = keep;
        } else if (arg == QLatin1String("--restore")) {
            options.restore = value;
        } else {
            options.programFolder = value;
        }
    }
    if (!options.restore.isEmpty() && (options.scheduled || options.keep || !options.destination.isEmpty()))
        return bad(QStringLiteral("--restore 不能与 --destination、--keep、--scheduled 同用"));
    if (options.programFolder.isEmpty())
        options.programFolder = QCoreApplication::applicationDirPath();
    // Made absolute once, so the paths built from it and shown in messages do not depend on the
    // current folder.
    options.programFolder = QFileInfo(options.programFolder).absoluteFilePath();
    // Checked before either job starts, since the lock, the staging folder and the result file all
    // go in this folder.
    if (!QFileInfo(options.programFolder).isDir()) {
        writeText(stderr, QStringLiteral("blendstation-backup：程序文件夹 %1 不存在\n").arg(options.programFolder));
        return kFailed;
    }
    return options.restore.isEmpty() ? backup(options) : restore(options);
}
