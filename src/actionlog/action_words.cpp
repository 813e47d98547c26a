/*
 * Turns stored action log entries into the Chinese words the administrator reads, as table cells
 * or as CSV. entryCells() is the junction: it passes an entry's key, outcome and JSON details
 * through actionName(), outcomeName() and valuesText(), and entriesCsv() builds its lines on those
 * cells. valuesText() picks the wording by action key and leaves the larger JSON shapes to the
 * helpers in the unnamed namespace. A key, outcome or verdict without a name is passed on as
 * stored. The only data kept between calls are constant tables, so calls may come in any order.
 */
#include "actionlog/action_words.h"

#include "core/clock_rules.h"
#include "core/csv.h"
#include "core/shift.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace blend::actionlog {

namespace {

// Indexed from 0, while stored bin numbers start at 1: binName() subtracts one, frameText() uses
// the position in the frame's arrays.
const std::array<QString, 4> kBinNames = {QStringLiteral("一号仓"), QStringLiteral("二号仓"), QStringLiteral("三号仓"),
                                          QStringLiteral("四号仓")};

// A string comes back as typed. A number gets up to ten significant digits without trailing zeros,
// so 10.0 reads "10" and 1.2 reads "1.2"; a missing value reads "0".
QString number(const QJsonValue& v) {
    return v.isString() ? v.toString() : QString::number(v.toDouble(), 'g', 10);
}

// Bin 2 gives 二号仓. A number outside 1 to 4 is not used as an index but written in digits, so 7
// gives 7号仓 and a missing bin 0号仓.
QString binName(const QJsonValue& bin) {
    const int n = bin.toInt();
    return n >= 1 && n <= 4 ? kBinNames[n - 1] : QStringLiteral("%1号仓").arg(n);
}

// The four bins of a controller frame: run or not, set flow, P and I.
QString frameText(const QJsonObject& v) {
    const QJsonArray selected = v.value(QStringLiteral("selected")).toArray();
    const QJsonArray setFlow = v.value(QStringLiteral("set_flow")).toArray();
    const QJsonArray p = v.value(QStringLiteral("p")).toArray();
    const QJsonArray i = v.value(QStringLiteral("i")).toArray();
    // Each array must hold exactly four values, or a missing one would read as a plausible 0.
    // Otherwise the "frame" string stands in; it is empty when absent, which tells valuesText() to
    // go on to its fallback.
    if (selected.size() != 4 || setFlow.size() != 4 || p.size() != 4 || i.size() != 4)
        return v.value(QStringLiteral("frame")).toString();
    QStringList bins;
    // One arg() call takes all five strings, so a "%1" inside a stored string is not replaced in
    // its turn.
    for (int b = 0; b < 4; ++b)
        bins << QStringLiteral("%1 %2，设定 %3 吨/小时，P %4，I %5")
                    .arg(kBinNames[b], selected[b].toBool() ? QStringLiteral("运行") : QStringLiteral("不运行"),
                         number(setFlow[b]), number(p[b]), number(i[b]));
    return bins.join(QStringLiteral("；"));
}

// Names scales by position. A shorter array gives fewer parts, an empty one an empty text, and
// values after the fourth are left out.
QString tonnesText(const QJsonArray& tonnes) {
    QStringList parts;
    for (int b = 0; b < tonnes.size() && b < 4; ++b)
        parts << QStringLiteral("%1 %2 吨").arg(core::kScaleNames[b], number(tonnes[b]));
    return parts.join(QStringLiteral("，"));
}

// How a meter's figure was judged, when not booked as read: "无应答，按0记入"; empty for one booked.
QString judgedText(const QString& verdict, bool rebased) {
    // A missing verdict reads as empty and counts as booked; rebased is then ignored too.
    // metersText() relies on the empty result to skip the meter.
    if (verdict.isEmpty() || verdict == QLatin1String("booked"))
        return {};
    const QString why = verdict == QLatin1String("not_reported")      ? QStringLiteral("未读数")
                        : verdict == QLatin1String("stale")           ? QStringLiteral("无应答")
                        : verdict == QLatin1String("went_back")       ? QStringLiteral("读数回退")
                        : verdict == QLatin1String("above_limit")     ? QStringLiteral("超过上限")
                        : verdict == QLatin1String("shift_set_aside") ? QStringLiteral("较早班次读数有误")
                                                                      : verdict;
    // A stored total moved to the reading: that figure is the shift leader's to write by hand.
    return why + QStringLiteral("，按0记入") + (rebased ? QStringLiteral("，累计量已改为读数") : QString());
}

// Each meter whose shift or day figure was not booked as read, and how it was judged.
QStringList metersText(const QJsonArray& meters) {
    QStringList parts;
    for (const QJsonValue& m : meters) {
        const QJsonObject meter = m.toObject();
        // Shift and day are judged apart, since a meter may be booked as read for one and not for
        // the other.
        const QString shift = judgedText(meter.value(QStringLiteral("verdict")).toString(),
                                         meter.value(QStringLiteral("rebased")).toBool());
        const QString day = judgedText(meter.value(QStringLiteral("day_verdict")).toString(),
                                       meter.value(QStringLiteral("day_rebased")).toBool());
        if (shift.isEmpty() && day.isEmpty())
            continue;
        const int bin = meter.value(QStringLiteral("bin")).toInt();
        QString text = bin >= 1 && bin <= 4 ? core::kScaleNames[bin - 1] : QStringLiteral("%1号秤").arg(bin);
        // With an empty shift text the space still goes in, and the day's words follow it
        // directly.
        text += u' ' + shift;
        // The finished words are compared, so a difference in rebased alone also counts as
        // different. 无应答，按0记入 for both gives 无应答，按0记入（当日同）; for the day alone it gives 当日无应答，按0记入;
        // two different texts are joined by ，当日.
        if (!day.isEmpty())
            text += day == shift ? QStringLiteral("（当日同）")
                                 : (shift.isEmpty() ? QStringLiteral("当日") : QStringLiteral("，当日")) + day;
        parts << text;
    }
    return parts;
}

// Parts are joined by ； because tonnesText() already uses ， inside a part.
QString bookingText(const QJsonObject& v) {
    QStringList parts{QStringLiteral("日期 %1").arg(v.value(QStringLiteral("date")).toString())};
    for (const QJsonValue& s : v.value(QStringLiteral("shifts")).toArray()) {
        const int code = s.toObject().value(QStringLiteral("shift")).toInt();
        // The range is checked before the cast, so that shiftName() gets only codes 1 to 3; a
        // stored 4 reads 第4班.
        const QString name = code >= 1 && code <= 3 ? core::shiftName(static_cast<core::ShiftCode>(code))
                                                    : QStringLiteral("第%1班").arg(code);
        parts << QStringLiteral("%1：%2").arg(name, tonnesText(s.toObject().value(QStringLiteral("tonnes")).toArray()));
    }
    if (v.contains(QStringLiteral("day_tonnes")))
        parts << QStringLiteral("当日：%1").arg(tonnesText(v.value(QStringLiteral("day_tonnes")).toArray()));
    // Appending a list adds its items one by one, so a booking whose meters were all booked as
    // read gains no empty part.
    parts << metersText(v.value(QStringLiteral("meters")).toArray());
    return parts.join(QStringLiteral("；"));
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference.
// Pairs in a vector keep the order written here, which a map would not.
const std::vector<std::pair<QString, QString>>& actionNames() {
    static const std::vector<std::pair<QString, QString>> names = {
        {QStringLiteral("login"), QStringLiteral("登录")},
        {QStringLiteral("login_failed"), QStringLiteral("登录失败")},
        {QStringLiteral("logout"), QStringLiteral("注销")},
        {QStringLiteral("password_changed"), QStringLiteral("修改密码")},
        {QStringLiteral("line_started"), QStringLiteral("系统启动")},
        {QStringLiteral("parameters_written"), QStringLiteral("写入参数")},
        {QStringLiteral("line_stopped"), QStringLiteral("系统停止")},
        {QStringLiteral("selection_changed"), QStringLiteral("选择运行仓")},
        {QStringLiteral("shift_booked"), QStringLiteral("交班")},
        {QStringLiteral("totals_reset"), QStringLiteral("数据清零")},
        {QStringLiteral("totals_taken_over"), QStringLiteral("累计同步")},
        {QStringLiteral("report_printed"), QStringLiteral("打印")},
        {QStringLiteral("alarm_acknowledged"), QStringLiteral("确认报警")},
        {QStringLiteral("station_started"), QStringLiteral("站启动")},
        {QStringLiteral("station_ended"), QStringLiteral("站退出")},
        {QStringLiteral("station_crash_found"), QStringLiteral("发现异常退出")},
        {QStringLiteral("power_requested"), QStringLiteral("关机/重启请求")},
        {QStringLiteral("clock_jumped"), QStringLiteral("时钟跳变")},
        {QStringLiteral("backup_overdue"), QStringLiteral("备份未完成")},
    };
    return names;
}

QString actionName(const QString& action) {
    for (const auto& [key, name] : actionNames())
        if (key == action)
            return name;
    return action;
}

QString outcomeName(const QString& outcome) {
    if (outcome == QLatin1String("done"))
        return QStringLiteral("完成");
    if (outcome == QLatin1String("refused"))
        return QStringLiteral("拒绝");
    return outcome;
}

// Text that is not a JSON object parses to an empty one, whose values then read as empty, false or
// 0. A branch that finds its words returns them; whatever passes all branches reaches the fallback
// at the end.
QString valuesText(const QString& action, const QString& details) {
    const QJsonObject v = QJsonDocument::fromJson(details.toUtf8()).object();
    auto text = [&v](const char* key) { return v.value(QLatin1String(key)).toString(); };
    if (action == QLatin1String("login"))
        return v.value(QStringLiteral("administrator")).toBool() ? QStringLiteral("管理员权限")
                                                                 : QStringLiteral("班组权限");
    if (action == QLatin1String("login_failed"))
        return QStringLiteral("输入的用户名：%1").arg(text("account_typed"));
    if (action == QLatin1String("password_changed"))
        return QStringLiteral("修改了 %1 的密码").arg(text("account_changed"));
    if (action == QLatin1String("power_requested"))
        return text("action") == QLatin1String("reboot") ? QStringLiteral("重启计算机") : QStringLiteral("关闭计算机");
    if (action == QLatin1String("line_started") || action == QLatin1String("parameters_written") ||
        action == QLatin1String("line_stopped")) {
        // A refused one holds the boxes as typed instead of a frame sent.
        if (const QString words = frameText(v); !words.isEmpty())
            return words;
    }
    if (action == QLatin1String("selection_changed"))
        return QStringLiteral("%1 运行：%2")
            .arg(binName(v.value(QStringLiteral("bin"))),
                 v.value(QStringLiteral("running")).toBool() ? QStringLiteral("选中") : QStringLiteral("取消"));
    // Without "shifts" the entry falls through and is shown as stored, instead of as a booking
    // with nothing in it. The checks for "totals" and "step_ms" below work the same way.
    if (action == QLatin1String("shift_booked") && v.contains(QStringLiteral("shifts")))
        return bookingText(v);
    if (action == QLatin1String("totals_taken_over") && v.contains(QStringLiteral("totals")))
        return QStringLiteral("存储的累计量记为：%1").arg(tonnesText(v.value(QStringLiteral("totals")).toArray()));
    if (action == QLatin1String("report_printed")) {
        QString words = QStringLiteral("%1 %2").arg(
            text("report") == QLatin1String("month") ? QStringLiteral("月报表") : QStringLiteral("日报表"),
            text("date"));
        if (!text("result").isEmpty())
            words += QStringLiteral("，") + text("result");
        return words;
    }
    if (action == QLatin1String("alarm_acknowledged"))
        return text("text");
    // Nineteen characters are ten for the date, the T and eight for the time, so the milliseconds
    // and zone are cut off.
    if (action == QLatin1String("station_crash_found"))
        return QStringLiteral("上次运行最后一次在 %1").arg(text("last_seen").left(19).replace(u'T', u' '));
    if (action == QLatin1String("clock_jumped") && v.contains(QStringLiteral("step_ms")))
        return QStringLiteral("系统时钟从 %1 跳到 %2（%3）")
            .arg(text("from").left(19).replace(u'T', u' '), text("to").left(19).replace(u'T', u' '),
                 core::clockStepText(v.value(QStringLiteral("step_ms")).toInteger()));
    // An entry without values gets an empty cell, not a bare pair of braces.
    if (v.isEmpty())
        return {};
    // Values the words above do not know, written by a later version or a refusal: as stored.
    return details;
}

// The order must match entryCells(), as header and cells are paired by position alone.
QStringList entryHeader() {
    return {QStringLiteral("编号"), QStringLiteral("时间"), QStringLiteral("用户"),    QStringLiteral("操作"),
            QStringLiteral("内容"), QStringLiteral("结果"), QStringLiteral("提示信息")};
}

// The time must stay the second cell: entriesCsv() overwrites it by index.
QStringList entryCells(const db::ActionEntry& e) {
    return {QString::number(e.id),
            e.time.left(19).replace(u'T', u' '),
            e.account,
            actionName(e.action),
            valuesText(e.action, e.details),
            outcomeName(e.outcome),
            e.message};
}

// The byte order mark has to come before the header, as it counts only at the very start of a
// file. With no entries the result is the mark and the header line.
QByteArray entriesCsv(const std::vector<db::ActionEntry>& entries) {
    QByteArray out(core::kUtf8Bom);
    out += core::csvLine(entryHeader());
    for (const db::ActionEntry& e : entries) {
        QStringList cells = entryCells(e);
        // The file keeps the time as stored, with its milliseconds and zone.
        cells[1] = e.time;
        out += core::csvLine(cells);
    }
    return out;
}

}  // namespace blend::actionlog
