/*
 * Moves one alarm through its lifecycle and words it for the operator. The three move functions
 * are pure: they take the current state and give the next one, or nothing when the event changes
 * nothing, so the caller holds the state. The text functions read a finished transition and build
 * one line from the object's name, the condition and the figures. Whether a transition is an
 * acknowledgement is worked out from its two states alone, and the wording depends on that.
 */
#include "core/alarm_state.h"

#include "core/number_text.h"

#include <cmath>

namespace blend::core {

// The target state alone can't tell: Normal is reached by acknowledging from ClearedUnacked but by
// clearing from ActiveAcked, so both ends are compared.
bool AlarmTransition::isAcknowledgement() const {
    return (from == AlarmState::ActiveUnacked && to == AlarmState::ActiveAcked) ||
           (from == AlarmState::ClearedUnacked && to == AlarmState::Normal);
}

std::optional<AlarmState> afterRaise(AlarmState state) {
    switch (state) {
        case AlarmState::Normal:
        case AlarmState::ClearedUnacked:  // back before anyone saw it go: new again
            return AlarmState::ActiveUnacked;
        case AlarmState::ActiveUnacked:
        case AlarmState::ActiveAcked:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<AlarmState> afterClear(AlarmState state) {
    switch (state) {
        case AlarmState::ActiveUnacked:
            return AlarmState::ClearedUnacked;
        // Already acknowledged, so the alarm ends here without a second acknowledgement.
        case AlarmState::ActiveAcked:
            return AlarmState::Normal;
        case AlarmState::Normal:
        case AlarmState::ClearedUnacked:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<AlarmState> afterAcknowledge(AlarmState state) {
    switch (state) {
        case AlarmState::ActiveUnacked:
            return AlarmState::ActiveAcked;
        case AlarmState::ClearedUnacked:
            return AlarmState::Normal;
        case AlarmState::Normal:
        case AlarmState::ActiveAcked:
            return std::nullopt;
    }
    return std::nullopt;
}

// An account of spaces only counts as nobody. Running the result through again gives the same
// text, so alarmText can apply it to an account already put through it.
QString acknowledgingAccount(const QString& loggedIn) {
    const QString account = loggedIn.trimmed();
    return account.isEmpty() ? QStringLiteral("未登录") : account;
}

QString alarmObjectName(AlarmId id) {
    if (id.kind == AlarmKind::LinkDown) {
        switch (id.object) {
            case 1:
                return QStringLiteral("串口1（皮带秤流量计）");
            case 2:
                return QStringLiteral("串口2（配料控制器）");
            default:
                return QStringLiteral("串口%1").arg(id.object);
        }
    }
    static const char16_t* const bins[] = {u"一号仓", u"二号仓", u"三号仓", u"四号仓"};
    // Guards the array index; a bin outside 1 to 4 falls through to a numbered name, so 5 gives
    // 5号仓.
    if (id.object >= 1 && id.object <= 4)
        return QString::fromUtf16(bins[id.object - 1]);
    return QStringLiteral("%1号仓").arg(id.object);
}

namespace {

// Flows and shares are shown to a tenth, as the meters give them.
QString tenths(double value) {
    // Rounds before formatting: 3.24 becomes 32.4, then 32, then 3.2.
    return numberToText(std::round(value * 10) / 10);
}

QString condition(AlarmKind kind) {
    switch (kind) {
        case AlarmKind::NoCoal:
            return QStringLiteral("断煤");
        case AlarmKind::FlowDeviation:
            return QStringLiteral("流量偏差");
        case AlarmKind::BlendDeviation:
            return QStringLiteral("配比偏差");
        case AlarmKind::MeterSilent:
            return QStringLiteral("流量计无应答");
        case AlarmKind::LinkDown:
            return QStringLiteral("通讯中断");
    }
    return {};
}

QString figures(const AlarmTransition& t) {
    const AlarmValues& v = t.values;
    switch (t.id.kind) {
        case AlarmKind::NoCoal:
        case AlarmKind::FlowDeviation:
            return QStringLiteral("流量 %1 t/h，设定 %2 t/h").arg(tenths(v.flow), tenths(v.setFlow));
        case AlarmKind::BlendDeviation:
            // Dividing by 6000 gives tenths of a minute, rounded and then scaled back: 600,000 ms
            // gives 100 and shows 10, 90,000 ms gives 15 and shows 1.5.
            return QStringLiteral("近 %1 分钟占 %2%，设定 %3%")
                .arg(numberToText(std::round(double(v.windowMs) / 6000.0) / 10), tenths(v.sharePercent),
                     tenths(v.setSharePercent));
        case AlarmKind::MeterSilent:
            // Whole-number division drops the part second: 18,700 ms shows 18.
            return QStringLiteral("已 %1 秒无应答").arg(v.silentMs / 1000);
        case AlarmKind::LinkDown:
            // A closed port is named first, so it hides a missing device when both hold.
            if (!v.portOpen)
                return QStringLiteral("串口未打开");
            if (!v.devicePresent)
                return QStringLiteral("设备已断开");
            // Reached when neither fault holds, as when the link has come back.
            return QStringLiteral("串口正常");
    }
    return {};
}

}  // namespace

QString alarmAdvice(AlarmId id, const QString& device) {
    const QString object = alarmObjectName(id);
    switch (id.kind) {
        case AlarmKind::NoCoal:
            return QStringLiteral("检查%1料位、下料口是否堵料、给料机是否运转").arg(object);
        case AlarmKind::FlowDeviation:
            return QStringLiteral("检查%1给料机、皮带（跑偏、打滑、积料）和设定流量").arg(object);
        case AlarmKind::BlendDeviation:
            return QStringLiteral("检查%1下料占比、各仓给料机和设定配比").arg(object);
        case AlarmKind::MeterSilent:
            return QStringLiteral("检查%1流量计电源和通讯电缆").arg(object);
        case AlarmKind::LinkDown:
            if (device.isEmpty())
                return QStringLiteral("检查%1的串口适配器和电缆").arg(object);
            // The device goes inside the port's own brackets: 串口1（皮带秤流量计，/dev/ttyUSB0）.
            if (object.endsWith(u'）'))
                return QStringLiteral("检查%1，%2）的串口适配器和电缆").arg(object.chopped(1), device);
            // Only names without closing brackets of their own get here, such as 串口3, so the
            // device brings its own pair.
            return QStringLiteral("检查%1（%2）的串口适配器和电缆").arg(object, device);
    }
    return {};
}

QString alarmText(const AlarmTransition& t) {
    QString head = alarmObjectName(t.id) + condition(t.id.kind);
    // Must be tested before the clearing branch: acknowledging a ClearedUnacked alarm also ends in
    // Normal and would otherwise read 已消除. A raise matches neither branch and keeps the bare
    // condition.
    if (t.isAcknowledgement())
        head += QStringLiteral("已确认（%1）").arg(acknowledgingAccount(t.account));
    else if (t.to == AlarmState::ClearedUnacked || t.to == AlarmState::Normal)
        head += QStringLiteral("已消除");
    return head + QStringLiteral("：") + figures(t);
}

}  // namespace blend::core
