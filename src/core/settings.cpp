#include "core/settings.h"

#include "core/line_watch.h"

namespace blend::core {

const std::vector<Setting>& stationSettings() {
    static const std::vector<Setting> settings = {
        {kNoisyIntervalsKey, LineWatch::kNoisyIntervals, 1, LineWatch::kWindowIntervals, QStringLiteral("个间隔"),
         QStringLiteral("串口1最近 %1 个轮询间隔（每个 0.5 秒）中有这么多个收到乱码，即提示线路有干扰 / "
                        "noisy poll intervals out of the last %1 that make the meter line bad")
             .arg(LineWatch::kWindowIntervals)},
        {kCleanSecondsKey, LineWatch::kCleanIntervals / 2, 10, 3600, QStringLiteral("秒"),
         QStringLiteral("线路连续这么多秒没有乱码才算恢复正常，此后再有干扰会再提示 / "
                        "seconds without garbage before the meter line counts as clean again")},
        // Two years of minutes are about a million rows, some 85 MB: room enough on the PC,
        // and a year-on-year look back still finds last year's same month.
        {kHistoryRetentionKey, 730, 7, 3650, QStringLiteral("天"),
         QStringLiteral("每分钟流量记录保留这么多天，更早的每天删除一次 / "
                        "days the per-minute flow history is kept; older minutes are removed once a day")},
        // Plants are asked for their alarm records at audits, often years back, and a row is about
        // 230 bytes with its index: even a troubled line's 30 transitions a day make five years some
        // 55 000 rows, 13 MB (bench/alarm_history_bench).
        {kAlarmRetentionKey, 1825, 90, 7300, QStringLiteral("天"),
         QStringLiteral("报警记录保留这么多天，更早的每天删除一次 / "
                        "days the alarm records are kept; older ones are removed once a day")},
    };
    return settings;
}

SettingValues readSettings(const std::vector<Setting>& registry,
                           const std::function<std::optional<QString>(const QString& key)>& raw, const QString& file) {
    SettingValues out;
    for (const Setting& s : registry) {
        out.values[s.key] = s.defaultValue;
        const std::optional<QString> text = raw(s.key);
        if (!text)
            continue;
        bool ok = false;
        const int value = text->trimmed().toInt(&ok);
        const QString where = QStringLiteral("%1 中 %2 的值“%3”").arg(file, s.key, *text);
        if (!ok)
            out.warnings << QStringLiteral("%1不是整数，已用默认值 %2").arg(where).arg(s.defaultValue);
        else if (value < s.min || value > s.max)
            out.warnings << QStringLiteral("%1超出范围 %2–%3 %4，已用默认值 %5")
                                .arg(where)
                                .arg(s.min)
                                .arg(s.max)
                                .arg(s.unit)
                                .arg(s.defaultValue);
        else
            out.values[s.key] = value;
    }
    return out;
}

QString settingsFileText(const std::vector<Setting>& registry) {
    QString text = QStringLiteral(
        "; 配煤操作站的设置（blendstation.ini）。改动在操作站下次启动时生效。\n"
        "; Settings of the blending station; read at its next start.\n"
        "; 值不是整数或超出范围时，启动时在状态栏和标准错误上指出，并改用默认值。\n"
        "; A value that is no integer or out of range is named at start and its default is used.\n");
    QString group;
    for (const Setting& s : registry) {
        const qsizetype slash = s.key.indexOf(u'/');
        const QString keyGroup = s.key.left(slash);
        if (keyGroup != group) {
            group = keyGroup;
            text += QStringLiteral("\n[%1]\n").arg(group);
        }
        text += QStringLiteral("; %1\n; 单位 %2，范围 %3–%4，默认 %5\n%6=%5\n")
                    .arg(s.comment, s.unit)
                    .arg(s.min)
                    .arg(s.max)
                    .arg(s.defaultValue)
                    .arg(s.key.mid(slash + 1));
    }
    return text;
}

}  // namespace blend::core
