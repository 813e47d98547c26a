/*
 * Turns stored alarm records into Chinese text for the screen and for CSV. Small helpers word
 * single values, recordCells() joins them into a row matching recordHeader(), and recordsCsv()
 * strings the rows together. Missing values become empty cells, and unknown kind or state keys
 * pass through unchanged. Nothing here keeps state between calls.
 */
#include "alarm/alarm_records.h"

#include "core/csv.h"

#include <array>

namespace blend::alarm {

namespace {

// The one kind whose object number is worded as a serial port; objectLabel() and recordCells()
// both test for it.
const QString kLinkDown = QStringLiteral("link_down");

QString tenths(const std::optional<double>& value) {
    return value ? QString::number(*value, 'f', 1) : QString();
}

// Whole seconds, with the rest cut off and not rounded: 5999 ms reads 5.
QString seconds(const std::optional<qint64>& ms) {
    return ms ? QString::number(*ms / 1000) : QString();
}

// Three outcomes: no value gives an empty cell, 0 gives 否, any other number 是.
QString yesNo(const std::optional<qint64>& value) {
    if (!value)
        return {};
    return *value ? QStringLiteral("是") : QStringLiteral("否");
}

}  // namespace

// The keys must be spelled as db::alarmKindKey() gives them, or the filter box and the active
// alarms would show the raw key.
QString kindName(const QString& kindKey) {
    static const std::array<std::pair<const char*, const char16_t*>, 5> names = {{
        {"no_coal", u"断煤"},
        {"flow_deviation", u"流量偏差"},
        {"blend_deviation", u"配比偏差"},
        {"meter_silent", u"流量计无应答"},
        {"link_down", u"通讯中断"},
    }};
    for (const auto& [key, name] : names)
        if (kindKey == QLatin1String(key))
            return QString::fromUtf16(name);
    return kindKey;
}

QString stateName(core::AlarmState state) {
    switch (state) {
        case core::AlarmState::Normal:
            return QStringLiteral("正常");
        case core::AlarmState::ActiveUnacked:
            return QStringLiteral("报警未确认");
        case core::AlarmState::ActiveAcked:
            return QStringLiteral("报警已确认");
        case core::AlarmState::ClearedUnacked:
            return QStringLiteral("已恢复未确认");
    }
    return {};
}

// Finds the state by comparing against db::alarmStateKey(), so the spelling of the keys is not
// repeated here.
QString stateName(const QString& stateKey) {
    for (const core::AlarmState state : {core::AlarmState::Normal, core::AlarmState::ActiveUnacked,
                                         core::AlarmState::ActiveAcked, core::AlarmState::ClearedUnacked})
        if (db::alarmStateKey(state) == stateKey)
            return stateName(state);
    return stateKey;
}

// Every kind but link_down, even an unknown one, is treated as a bin's. NoCoal is passed for all
// of them, so a bin has the same name whatever its alarm.
QString objectLabel(const QString& kindKey, int object) {
    if (kindKey == kLinkDown)
        return QStringLiteral("串口%1").arg(object);
    return core::alarmObjectName({core::AlarmKind::NoCoal, object});
}

// Sixteen columns, in the same order as the cells of recordCells(); change both together. The
// alarm window also relies on the time being second.
QStringList recordHeader() {
    return {QStringLiteral("编号"),        QStringLiteral("时间"),          QStringLiteral("类别"),
            QStringLiteral("仓/串口"),     QStringLiteral("原状态"),        QStringLiteral("新状态"),
            QStringLiteral("流量(t/h)"),   QStringLiteral("设定流量(t/h)"), QStringLiteral("占比(%)"),
            QStringLiteral("设定占比(%)"), QStringLiteral("统计时长(秒)"),  QStringLiteral("无应答(秒)"),
            QStringLiteral("串口已打开"),  QStringLiteral("设备在位"),      QStringLiteral("确认人"),
            QStringLiteral("报警内容")};
}

QStringList recordCells(const db::AlarmRecord& r) {
    // At most one of these four flags is true, so a row fills one group of figures: a
    // blend_deviation row has both shares and the window length, while flow, silence and port
    // cells stay blank.
    const bool flows = r.kind == QLatin1String("no_coal") || r.kind == QLatin1String("flow_deviation");
    const bool shares = r.kind == QLatin1String("blend_deviation");
    const bool silent = r.kind == QLatin1String("meter_silent");
    const bool port = r.kind == kLinkDown;
    QString at = r.at;
    // Position 10 follows the ten characters of yyyy-MM-dd. The length is checked first, so a
    // shorter text is left as it is.
    if (at.size() > 10 && at[10] == u'T')
        at[10] = u' ';
    return {QString::number(r.id),
            at,
            kindName(r.kind),
            objectLabel(r.kind, r.object),
            stateName(r.fromState),
            stateName(r.toState),
            flows ? tenths(r.flow) : QString(),
            flows ? tenths(r.setFlow) : QString(),
            shares ? tenths(r.sharePercent) : QString(),
            shares ? tenths(r.setSharePercent) : QString(),
            shares ? seconds(r.windowMs) : QString(),
            silent ? seconds(r.silentMs) : QString(),
            port ? yesNo(r.portOpen) : QString(),
            port ? yesNo(r.devicePresent) : QString(),
            r.account.value_or(QString()),
            r.text};
}

// No records still give a valid file, holding just the mark and the header row.
QByteArray recordsCsv(const std::vector<db::AlarmRecord>& records) {
    QByteArray out(core::kUtf8Bom);
    out += core::csvLine(recordHeader());
    for (const db::AlarmRecord& r : records)
        out += core::csvLine(recordCells(r));
    return out;
}

}  // namespace blend::alarm
