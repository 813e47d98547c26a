#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace blend::core {

// What an alarm is about. 断煤, 流量偏差, 配比偏差 and 流量计无应答 belong to a bin (1 to 4),
// 通讯中断 to a port (1: the meters' line, 2: the feeder controller's).
enum class AlarmKind : std::uint8_t { NoCoal, FlowDeviation, BlendDeviation, MeterSilent, LinkDown };

// The four states of one alarm's lifecycle. An alarm whose cause went before anyone acknowledged it
// stays shown (ClearedUnacked) until someone does.
enum class AlarmState : std::uint8_t { Normal, ActiveUnacked, ActiveAcked, ClearedUnacked };

struct AlarmId {
    AlarmKind kind = AlarmKind::NoCoal;
    int object = 1;  // bin 1 to 4, or port 1 to 2
    friend bool operator==(const AlarmId&, const AlarmId&) = default;
};

// The figures an alarm was judged on, as they stood at its transition. Only those of its kind are
// set: flows for 断煤 and 流量偏差, shares for 配比偏差, the silent time for 无应答, the port's
// state for 通讯中断.
struct AlarmValues {
    double flow = 0;             // t/h
    double setFlow = 0;          // t/h
    double sharePercent = 0;     // the bin's share of the line's tonnes over the window
    double setSharePercent = 0;  // its share of the set flows
    qint64 windowMs = 0;         // the span the shares were taken over
    qint64 silentMs = 0;         // how long the meter had not answered
    bool portOpen = true;
    bool devicePresent = true;
};

// One change of one alarm's state, for the caller to show and store.
struct AlarmTransition {
    qint64 atMs = 0;  // milliseconds since the epoch, as Clock::now() gave them
    AlarmId id;
    AlarmState from = AlarmState::Normal;
    AlarmState to = AlarmState::Normal;
    AlarmValues values;
    QString account;  // who acknowledged (an acknowledgement only): the account, or 未登录

    QDateTime at() const { return QDateTime::fromMSecsSinceEpoch(atMs); }
    bool isAcknowledgement() const;
};

// The lifecycle's moves. Each gives the next state, or nothing when the event does not move it
// (a cause that stays, an acknowledgement of an alarm nobody needs to acknowledge).
std::optional<AlarmState> afterRaise(AlarmState state);
std::optional<AlarmState> afterClear(AlarmState state);
std::optional<AlarmState> afterAcknowledge(AlarmState state);

// The account an acknowledgement is stored with: the logged-in account, or 未登录 when nobody is.
QString acknowledgingAccount(const QString& loggedIn);

// The object's name: 二号仓, 串口1（皮带秤流量计）.
QString alarmObjectName(AlarmId id);

// What to check first for the alarm, in a line: for a bin its level, chute and feeder, its belt,
// shares or meter; for a port its adapter and cable, the port named with its device when known
// (“/dev/ttyUSB0”).
QString alarmAdvice(AlarmId id, const QString& device = {});

// The operator's text of a transition, naming the object, the condition and the values:
// “二号仓断煤：流量 3.2 t/h，设定 40 t/h”; a clearing says 已消除 and an acknowledgement who gave it.
QString alarmText(const AlarmTransition& transition);

}  // namespace blend::core
