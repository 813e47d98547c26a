/*
 * Keeps the station's settings as two tables, integers and texts, and turns the text of an INI
 * file into checked values. The tables feed the other functions as registries: settingsFileText
 * writes them out as a file of defaults, checkSettingsFile compares a file's groups and names with
 * them, and readSettings and readTextSettings fetch each key through a callback. readSettings
 * creates the SettingValues and readTextSettings adds to it, so the integers are read first. Bad
 * input does not stop the reading: the default stands in, and the warning and the key are
 * collected for the caller. alarmThresholds finally turns the whole units of the file back into
 * the shares and milliseconds of AlarmThresholds.
 */
#include "core/settings.h"

#include "core/alarm_rules.h"
#include "core/line_watch.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QtMath>
#include <algorithm>

namespace blend::core {

namespace {

// The file's defaults are the evaluator's own, in whole units.
const AlarmThresholds kAlarmDefaults;

// Rounds instead of cutting off, because a share such as 0.29 times 100 is 28.999999999999996 in
// binary and would otherwise become 28.
int percent(double share) {
    return qRound(share * 100);
}
// Whole seconds only, the rest is dropped: 1500 ms gives 1. A default delay that is not a full
// number of seconds would therefore come back from alarmThresholds() shorter than the evaluator's
// own.
int seconds(qint64 ms) {
    return int(ms / 1000);
}

}  // namespace

// The table is built at the first call and lives until the program ends, so callers may keep the
// reference. Its order is the order of the keys in the written file and of the warnings.
const std::vector<Setting>& stationSettings() {
    // Each row gives key, default, minimum, maximum, unit, comment and, for a pair, the key it
    // must not be below. Nothing checks a default against its own range or pair, so a changed
    // default has to fit both. The clean time is halved because LineWatch counts intervals of half
    // a second: 120 intervals would be 60 seconds. The noisy count cannot be set above the window
    // it is counted in.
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
        // The alarms. The reasons for the defaults are told at AlarmThresholds.
        {kNoCoalBelowKey, percent(kAlarmDefaults.noCoalBelow), 1, 90, QStringLiteral("% 设定流量"),
         QStringLiteral("流量低于设定流量的这个百分比即断煤（空仓或棚料，皮带秤只会偏几个百分点） / "
                        "below this share of its set flow a bin is out of coal; belt scales wander by a few percent")},
        {kNoCoalClearKey, percent(kAlarmDefaults.noCoalClearAbove), 1, 100, QStringLiteral("% 设定流量"),
         QStringLiteral("流量回到设定流量的这个百分比以上断煤才解除，不得低于 no_coal_below_percent，"
                        "流量在报警值附近徘徊时只报一次 / "
                        "the flow must come back above this share to clear, so a flow near the limit raises once"),
         kNoCoalBelowKey},
        {kNoCoalDelayKey, seconds(kAlarmDefaults.noCoalDelayMs), 1, 600, QStringLiteral("秒"),
         QStringLiteral(
             "断煤持续这么久才报警，放过大块煤或溜槽的短暂堵塞 / "
             "seconds the flow stays that low before 断煤: rides out a lump or a short hang-up in the chute")},
        {kDeviationKey, percent(kAlarmDefaults.deviationBand), 1, 100, QStringLiteral("% 设定流量"),
         QStringLiteral("流量偏离设定流量超过这个百分比即流量偏差（调好的给料回路只偏几个百分点） / "
                        "a flow this far off its set flow is past what a tuned feeder loop wanders"),
         kDeviationClearKey},
        {kDeviationClearKey, percent(kAlarmDefaults.deviationClearBand), 1, 100, QStringLiteral("% 设定流量"),
         QStringLiteral("流量回到设定流量的这个百分比以内偏差才解除，不得大于 deviation_percent / "
                        "the flow must come back within this share to clear; not above deviation_percent")},
        {kDeviationDelayKey, seconds(kAlarmDefaults.deviationDelayMs), 1, 1800, QStringLiteral("秒"),
         QStringLiteral("偏差持续这么久才报警，先让给料回路自己纠正 / "
                        "seconds a deviation lasts before it is raised: the loop gets to correct it first")},
        {kBlendPointsKey, qRound(kAlarmDefaults.blendPoints), 1, 50, QStringLiteral("百分点"),
         QStringLiteral("一种煤在窗口内的实际配比偏离设定配比超过这么多个百分点即配比偏差（化验能查出的差别） / "
                        "percentage points of one coal's share off its set share that the laboratory would find"),
         kBlendClearPointsKey},
        {kBlendClearPointsKey, qRound(kAlarmDefaults.blendClearPoints), 1, 50, QStringLiteral("百分点"),
         QStringLiteral("配比回到这么多个百分点以内才解除，不得大于 blend_points / "
                        "the share must come back within these points to clear; not above blend_points")},
        {kBlendWindowKey, int(kAlarmDefaults.blendWindowMs / 60'000), 1, 120, QStringLiteral("分钟"),
         QStringLiteral("配比按最近这么多分钟的累计量计算，窗口太短只量到皮带上的煤块 / "
                        "minutes of delivered coal a share is judged over; a shorter window judges the belt's lumps")},
        {kBlendMinTonnesKey, qRound(kAlarmDefaults.minWindowTonnes), 1, 1000, QStringLiteral("吨"),
         QStringLiteral("窗口内总共下料少于这么多吨时不判配比（皮带停了，断煤会报） / "
                        "tonnes a window must deliver before shares mean anything; a standing belt is told as 断煤")},
        {kMeterSilentDelayKey, seconds(kAlarmDefaults.meterSilentDelayMs), 1, 600, QStringLiteral("秒"),
         QStringLiteral("流量计无有效应答这么久才报警，偶尔一次没应答只是线路噪声 / "
                        "seconds a meter gives no valid reply before it is raised; one missed reply is line noise")},
        {kLinkDownDelayKey, seconds(kAlarmDefaults.linkDownDelayMs), 1, 600, QStringLiteral("秒"),
         QStringLiteral(
             "串口设备断开这么久才报通讯中断，自动重连或重插转换器不必惊动操作员 / "
             "seconds a port stays gone before 通讯中断: a reconnect or a replugged adapter is not worth it")},
        {kRampKey, seconds(kAlarmDefaults.rampAllowanceMs), 0, 900, QStringLiteral("秒"),
         QStringLiteral("启动、开仓或改设定流量后，给料机这么久才到达新流量，其间不判流量报警 / "
                        "seconds a feeder gets to reach a new set flow before its flow alarms count")},
        // Plants are asked for their alarm records at audits, often years back, and a row is about
        // 230 bytes with its index: even a troubled line's 30 transitions a day make five years some
        // 55 000 rows, 13 MB (bench/alarm_history_bench).
        {kAlarmRetentionKey, 1825, 90, 7300, QStringLiteral("天"),
         QStringLiteral("报警记录保留这么多天，更早的每天删除一次 / "
                        "days the alarm records are kept; older ones are removed once a day")},
        {kAlarmSoundKey, 1, 0, 1, QStringLiteral("开关"),
         QStringLiteral("1：有报警等待确认时响报警声音，直到全部确认；0：不响 / "
                        "1: the alarm tone sounds while an alarm waits for 确认; 0: no tone")},
        // The historian link; its text settings (host, files, names) are in stationTextSettings().
        {kUplinkPortKey, 0, 0, 65535, QStringLiteral("端口"),
         QStringLiteral("MQTT 服务器端口；0：不加密时 1883，加密（tls=1）时 8883 / "
                        "the broker's port; 0: 1883, or 8883 with tls=1")},
        {kUplinkTlsKey, 0, 0, 1, QStringLiteral("开关"),
         QStringLiteral("1：用 TLS 加密连接并按 ca_file 验证服务器证书；0：不加密 / "
                        "1: TLS, the broker's certificate checked against ca_file; 0: plain TCP")},
        // A day of a busy line is some 200 records (bookings, alarm moves, log entries): the
        // default holds more than a year of them while the broker is away, some 60 MB.
        {kUplinkOutboxLimitKey, 100000, 1000, 10000000, QStringLiteral("条"),
         QStringLiteral("待上传记录超过这么多条时状态栏提示已满；记录仍照样保存，不会丢弃 / "
                        "records waiting for the broker beyond which the status line says full; none is dropped")},
        // Backups: the hourly timer's run takes one once a day from this hour on. A week of dailies
        // on a stick covers a holiday shutdown and a fault found late.
        {kBackupKeepKey, 7, 1, 365, QStringLiteral("份"),
         QStringLiteral("备份目标中保留最近这么多份备份，更早的在新备份完成后删除 / "
                        "backups kept at the destination; older ones go once a new one is complete")},
        {kBackupHourKey, 2, 0, 23, QStringLiteral("时"),
         QStringLiteral("每天从这个钟点起自动备份（每小时检查一次） / "
                        "the hour of the day from which the daily backup is taken (checked hourly)")},
    };
    return settings;
}

// The defaults here are all empty, which means not set; the comment of a key tells what its user
// does then. Built once at the first call, like stationSettings().
const std::vector<TextSetting>& stationTextSettings() {
    static const std::vector<TextSetting> settings = {
        {kUplinkHostKey,
         {},
         TextKind::Host,
         QStringLiteral("工厂数据中心 MQTT 服务器的主机名或地址；空：不上传 / "
                        "host name or address of the plant historian's MQTT broker; empty: no link")},
        {kUplinkCaFileKey,
         {},
         TextKind::Path,
         QStringLiteral("tls=1 时验证服务器证书用的 CA 证书文件（绝对路径，PEM） / "
                        "CA certificate (absolute path, PEM) the broker's certificate is checked against")},
        {kUplinkCertFileKey,
         {},
         TextKind::Path,
         QStringLiteral("服务器要求客户端证书时本站的证书文件（绝对路径，PEM）；空：不用 / "
                        "the station's client certificate (absolute path, PEM); empty: none")},
        {kUplinkKeyFileKey,
         {},
         TextKind::Path,
         QStringLiteral("客户端证书的私钥文件（绝对路径，PEM） / the client certificate's key (absolute path, PEM)")},
        {kUplinkUserKey,
         {},
         TextKind::Text,
         QStringLiteral("登录 MQTT 服务器的用户名；空：不登录 / user name at the broker; empty: anonymous")},
        {kUplinkPasswordFileKey,
         {},
         TextKind::Path,
         QStringLiteral("存放登录密码的文件（绝对路径，只读第一行）；密码本身不写在本文件里 / "
                        "file holding the broker password (absolute path, first line); never the password here")},
        {kUplinkClientIdKey,
         {},
         TextKind::Name,
         QStringLiteral("MQTT 客户端标识；空：blendstation-<主机名> / client id; empty: blendstation-<host name>")},
        {kUplinkStationKey,
         {},
         TextKind::Name,
         QStringLiteral("本站在数据中心的名称；空：主机名 / the station's name at the historian; empty: host name")},
        {kUplinkTopicPrefixKey,
         {},
         TextKind::Topic,
         QStringLiteral("主题前缀；空：plant/blending/<站名> / topic prefix; empty: plant/blending/<station>")},
        {kBackupDestinationKey,
         {},
         TextKind::Path,
         QStringLiteral("备份目标文件夹（U 盘挂载点或网络共享）；空：只按命令行给出的目标备份 / "
                        "backup destination (a USB stick's mount point or a network share); empty: none")},
    };
    return settings;
}

namespace {

// Why a text of its kind is refused; empty when it is accepted.
QString textRefusal(TextKind kind, const QString& text) {
    // Has to come before the checks by kind: an empty path does not start with a slash and would
    // be refused, though an empty value is how a setting is switched off.
    if (text.isEmpty())
        return {};  // written as the builder writes it: not set
    // Applies to every kind, and for TextKind::Text it is the only check. A tab inside a value
    // counts as a control character too; one at either end was already trimmed away.
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("含有控制字符");
    // A kind that finds nothing to object to leaves the switch and is accepted below. A new
    // TextKind without a case here would thus be accepted with only the control character check.
    switch (kind) {
        case TextKind::Host:
            for (const QChar c : text)
                if (!(c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u':' || c == u'_'))
                    return QStringLiteral("不是主机名或地址");
            break;
        case TextKind::Path:
            // A relative path would depend on the directory the program was started in. ~/ca.pem
            // is refused as well, since the tilde is an ordinary character here.
            if (!text.startsWith(u'/'))
                return QStringLiteral("不是绝对路径");
            break;
        case TextKind::Name:
            // A station name becomes a single level of an MQTT topic: a slash would split it into
            // two levels, and + and # are wildcards that a topic to publish to must not contain.
            if (text.contains(u'/') || text.contains(u'+') || text.contains(u'#') || text.contains(u' '))
                return QStringLiteral("含有 /、+、# 或空格");
            break;
        case TextKind::Topic:
            // Slashes may separate levels here, but no level may be empty: plant/blending passes,
            // while /plant, plant/ and plant//blending are refused. A slash at the end would make
            // an empty level once more is appended.
            if (text.contains(u'+') || text.contains(u'#') || text.startsWith(u'/') || text.endsWith(u'/') ||
                text.contains(QLatin1String("//")))
                return QStringLiteral("不是主题前缀（不得含 + 或 #，不得以 / 开头或结尾）");
            break;
        case TextKind::Text:
            break;
    }
    return {};
}

}  // namespace

// Only adds to out: its integer values stay as they are, and warnings and rejected keys join those
// already there.
void readTextSettings(const std::vector<TextSetting>& registry,
                      const std::function<std::optional<QString>(const QString& key)>& raw, const QString& file,
                      SettingValues& out) {
    for (const TextSetting& s : registry) {
        // Set before anything can go wrong, so that text() finds every key of the registry; it
        // uses at(), which throws for a missing one.
        out.texts[s.key] = s.defaultValue;
        const std::optional<QString> text = raw(s.key);
        if (!text)
            continue;
        // The trimmed text is what is checked and kept, while the warning quotes the text as it
        // was given.
        const QString value = text->trimmed();
        const QString refusal = textRefusal(s.kind, value);
        if (refusal.isEmpty()) {
            out.texts[s.key] = value;
            continue;
        }
        // All five texts go in with one arg call, so a percent sign and digit inside the file's
        // value are not taken for a placeholder.
        out.warnings
            << QStringLiteral("%1 中 %2 的值“%3”%4，已用默认值“%5”").arg(file, s.key, *text, refusal, s.defaultValue);
        out.rejected.insert(s.key);
    }
}

// Works in two passes: first each value alone against its range, then the pairs against each
// other. The texts of the result stay empty until readTextSettings() fills them.
SettingValues readSettings(const std::vector<Setting>& registry,
                           const std::function<std::optional<QString>(const QString& key)>& raw, const QString& file) {
    SettingValues out;
    for (const Setting& s : registry) {
        // The default goes in first and is replaced only by a value that passes, so each key of
        // the registry has an entry whichever way the loop is left.
        out.values[s.key] = s.defaultValue;
        const std::optional<QString> text = raw(s.key);
        if (!text)
            continue;
        bool ok = false;
        // Decimal integers only: 1.5, 10s and an empty value all fail, and so does a number too
        // large for an int. An empty integer is thus warned about, unlike an empty text, which
        // counts as not set.
        const int value = text->trimmed().toInt(&ok);
        const QString where = QStringLiteral("%1 中 %2 的值“%3”").arg(file, s.key, *text);
        // Both bounds are allowed values: with a range of 1 to 90, 1 and 90 pass, 0 and 91 are
        // rejected.
        if (!ok || value < s.min || value > s.max)
            out.rejected.insert(s.key);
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
    // A pair out of order says nothing about which of the two was meant: both take their defaults.
    for (const Setting& s : registry) {
        // This needs its own pass, since the partner may stand later in the registry:
        // deviation_percent comes before deviation_clear_percent. A key that was absent or
        // rejected takes part with its default, so setting just one of the two can also break the
        // pair.
        if (s.notBelow.isEmpty())
            continue;
        const auto other =
            std::find_if(registry.begin(), registry.end(), [&](const Setting& o) { return o.key == s.notBelow; });
        // Equal values are in order. A partner that is not in this registry is skipped, and that
        // test must stand first because other cannot be dereferenced then.
        if (other == registry.end() || out.values[s.key] >= out.values[other->key])
            continue;
        // The message is put together before the values are reset, because it quotes the two that
        // were found. With no_coal_below_percent=60 and no_coal_clear_percent=50, the row of the
        // clear key finds 50 below 60 and both go back to their defaults.
        out.warnings << QStringLiteral("%1 中 %2=%3 小于 %4=%5（%2 不得小于 %4），两项都已用默认值 %2=%6、%4=%7")
                            .arg(file, s.key)
                            .arg(out.values[s.key])
                            .arg(other->key)
                            .arg(out.values[other->key])
                            .arg(s.defaultValue)
                            .arg(other->defaultValue);
        // The pass runs once and does not look again at pairs already compared. That is enough
        // while no key belongs to two pairs, as in stationSettings(); a chain of three keys could
        // be left out of order by a reset.
        out.values[s.key] = s.defaultValue;
        out.values[other->key] = other->defaultValue;
        out.rejected.insert(s.key);
        out.rejected.insert(other->key);
    }
    return out;
}

// Needs every key read below to be in values, as after readSettings() with stationSettings();
// value() throws for a missing one. Members not assigned here keep the defaults of
// AlarmThresholds.
AlarmThresholds alarmThresholds(const SettingValues& values) {
    AlarmThresholds t;
    // The divisor is a double on purpose: 25 gives 0.25, where an integer division would give 0
    // for every percentage under 100.
    t.noCoalBelow = values.value(kNoCoalBelowKey) / 100.0;
    t.noCoalClearAbove = values.value(kNoCoalClearKey) / 100.0;
    t.noCoalDelayMs = values.value(kNoCoalDelayKey) * 1000LL;
    t.deviationBand = values.value(kDeviationKey) / 100.0;
    t.deviationClearBand = values.value(kDeviationClearKey) / 100.0;
    t.deviationDelayMs = values.value(kDeviationDelayKey) * 1000LL;
    // Points stay as they are, in percentage points, and are not divided into a share like the
    // percentages above.
    t.blendPoints = values.value(kBlendPointsKey);
    t.blendClearPoints = values.value(kBlendClearPointsKey);
    // Minutes to milliseconds, the reverse of the division in stationSettings(): 10 becomes
    // 600000.
    t.blendWindowMs = values.value(kBlendWindowKey) * 60'000LL;
    t.minWindowTonnes = values.value(kBlendMinTonnesKey);
    t.meterSilentDelayMs = values.value(kMeterSilentDelayKey) * 1000LL;
    t.linkDownDelayMs = values.value(kLinkDownDelayKey) * 1000LL;
    t.rampAllowanceMs = values.value(kRampKey) * 1000LL;
    return t;
}

// The result has to pass checkSettingsFile() without a warning. Only the start of a comment gets a
// semicolon, so a line break inside a setting's comment would leave its second line to be read as
// a setting.
QString settingsFileText(const std::vector<Setting>& registry, const std::vector<TextSetting>& texts) {
    QString text = QStringLiteral(
        "; 配煤操作站的设置（blendstation.ini）。改动在操作站下次启动时生效。\n"
        "; Settings of the blending station; read at its next start.\n"
        "; 值不是整数或超出范围时，启动时在状态栏和标准错误上指出，并改用默认值；\n"
        "; 组名或设置项写错（区分大小写）、重复时也一样指出。\n"
        "; A value that is no integer or out of range is named at start and its default is used;\n"
        "; so is a misspelt (case matters) or repeated group or key.\n");
    // The part before the first slash: alarm/sound gives alarm. A key without a slash gives itself
    // whole, so it would become a group of its own; keys of both registries need the slash.
    const auto groupOf = [](const QString& key) { return key.left(key.indexOf(u'/')); };
    // Groups are collected first, in the order they first appear, so that each heading is written
    // once even if its keys are scattered over both registries. checkSettingsFile() warns about a
    // heading that comes twice.
    QStringList groups;
    for (const Setting& s : registry)
        if (!groups.contains(groupOf(s.key)))
            groups << groupOf(s.key);
    // Adds only groups that no integer setting has; they would come last.
    for (const TextSetting& s : texts)
        if (!groups.contains(groupOf(s.key)))
            groups << groupOf(s.key);
    for (const QString& group : groups) {
        text += QStringLiteral("\n[%1]\n").arg(group);
        // A group's texts first: the link's host, which switches it on, reads before its port.
        for (const TextSetting& s : texts)
            if (groupOf(s.key) == group)
                text += QStringLiteral("; %1\n; 默认 %2\n%3=%4\n")
                            .arg(s.comment, s.defaultValue.isEmpty() ? QStringLiteral("空") : s.defaultValue,
                                 s.key.mid(s.key.indexOf(u'/') + 1), s.defaultValue);
        // The comment and unit go in first and the later arg calls search the result again, so
        // neither may still hold a percent sign followed by a digit; stationSettings() fills its
        // own %1 for that reason. The percent unit passes because a space follows the sign. The
        // default lands in two places, the comment and the value: for history it reads 730 in
        // both.
        for (const Setting& s : registry)
            if (groupOf(s.key) == group)
                text += QStringLiteral("; %1\n; 单位 %2，范围 %3–%4，默认 %5\n%6=%5\n")
                            .arg(s.comment, s.unit)
                            .arg(s.min)
                            .arg(s.max)
                            .arg(s.defaultValue)
                            .arg(s.key.mid(s.key.indexOf(u'/') + 1));
    }
    return text;
}

// Looks at groups and names only, never at whether a value suits its setting. It only reports:
// readSettings() does not see the result, so keeping the keys in defaulted, or a whole file that
// is not text, from being read is up to the caller.
SettingsFileCheck checkSettingsFile(const QByteArray& contents, const std::vector<Setting>& registry,
                                    const std::vector<TextSetting>& texts, const QString& file) {
    SettingsFileCheck out;
    auto decode = QStringDecoder(QStringDecoder::Utf8);
    // The decoder works lazily, so the conversion to QString is what runs it; hasError() below has
    // nothing to tell before that.
    const QString text = decode(contents);
    // A zero byte is valid UTF-8 and raises no decoding error, hence the separate search in the
    // raw bytes. The return that follows spares the operator a warning for each line of a binary
    // file.
    if (contents.contains('\0') || decode.hasError()) {
        out.notText = true;
        out.warnings << QStringLiteral("%1 不是文本文件（%2），全部设置用默认值")
                            .arg(file, contents.contains('\0') ? QStringLiteral("含有零字节")
                                                               : QStringLiteral("不是 UTF-8 文字"));
        return out;
    }
    // Both registries go into one set of known keys, and the known groups are derived from them,
    // so a new setting is recognised here without further change.
    std::set<QString> keys, groups;
    for (const Setting& s : registry)
        keys.insert(s.key);
    for (const TextSetting& s : texts)
        keys.insert(s.key);
    for (const QString& key : keys)
        groups.insert(key.left(key.indexOf(u'/')));

    // The line where each group and key was first seen. Later repeats do not overwrite it, so a
    // third occurrence also points back to the first.
    std::map<QString, int> groupLine, keyLine;
    QString group;  // "" before the first group, and in a group that is not there
    bool knownGroup = false;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Counted from 1, as editors show it. Blank lines and comments count too, because the
        // number comes from the position in the file.
        const int number = static_cast<int>(i + 1);
        QString line = lines[i];
        // A byte order mark left in front would hide the bracket of a heading on the first line,
        // or become part of the first name.
        if (i == 0 && line.startsWith(QChar(0xFEFF)))
            line.remove(0, 1);
        // Also removes the carriage return that splitting at the line feed leaves in a file with
        // Windows line ends.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        const QString at = QStringLiteral("%1 第 %2 行：").arg(file).arg(number);
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            // Spaces inside the brackets are dropped, so [ alarm ] counts as alarm.
            group = line.mid(1, line.size() - 2).trimmed();
            knownGroup = groups.count(group) != 0;
            // A repeated group is only reported: it stays the current group and its keys are still
            // checked, so a key given in both places is found below.
            if (!knownGroup)
                out.warnings << at + QStringLiteral("没有设置组 [%1]（组名区分大小写），其中的设置都未使用").arg(group);
            else if (const auto seen = groupLine.find(group); seen != groupLine.end())
                out.warnings << at + QStringLiteral("设置组 [%1] 已在第 %2 行出现过").arg(group).arg(seen->second);
            else
                groupLine[group] = number;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Zero is refused as well as a missing sign, because a line such as =5 has no name. Only
        // the first sign separates, so a value may contain more of them.
        if (equals <= 0) {
            out.warnings << at + QStringLiteral("“%1”不是“名称=值”也不是“[组名]”，已忽略").arg(line);
            continue;
        }
        if (!group.isEmpty() && !knownGroup)
            continue;  // said once, at the group
        const QString name = line.left(equals).trimmed();
        // Before the first heading the name stands alone: port=1883 there is looked up as port,
        // not as uplink/port, and is reported as unknown.
        const QString key = group.isEmpty() ? name : group + u'/' + name;
        if (keys.count(key) == 0) {
            out.warnings << at + QStringLiteral("没有设置项 %1（名称区分大小写），已忽略").arg(key);
        } else if (const auto seen = keyLine.find(key); seen != keyLine.end()) {
            out.warnings << at + QStringLiteral("设置项 %1 已在第 %2 行给出，两处都未使用，已用默认值")
                                     .arg(key)
                                     .arg(seen->second);
            // Neither value is preferred, as nothing tells which one was meant. A set, so a key
            // given three times is in it once, though each repeat adds its own warning.
            out.defaulted.insert(key);
        } else {
            keyLine[key] = number;
        }
    }
    return out;
}

}  // namespace blend::core
