#include "db/alarm_log.h"

#include "db/database.h"

#include <QDateTime>
#include <QTimeZone>

#include <sqlite3.h>

#include <memory>

namespace blend::db {

QString alarmKindKey(core::AlarmKind kind) {
    switch (kind) {
        case core::AlarmKind::NoCoal:
            return QStringLiteral("no_coal");
        case core::AlarmKind::FlowDeviation:
            return QStringLiteral("flow_deviation");
        case core::AlarmKind::BlendDeviation:
            return QStringLiteral("blend_deviation");
        case core::AlarmKind::MeterSilent:
            return QStringLiteral("meter_silent");
        case core::AlarmKind::LinkDown:
            return QStringLiteral("link_down");
    }
    return {};
}

QString alarmStateKey(core::AlarmState state) {
    switch (state) {
        case core::AlarmState::Normal:
            return QStringLiteral("normal");
        case core::AlarmState::ActiveUnacked:
            return QStringLiteral("active_unacked");
        case core::AlarmState::ActiveAcked:
            return QStringLiteral("active_acked");
        case core::AlarmState::ClearedUnacked:
            return QStringLiteral("cleared_unacked");
    }
    return {};
}

QString alarmTimeText(qint64 atMs) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(atMs);
    return local.toTimeZone(QTimeZone(local.offsetFromUtc())).toString(Qt::ISODateWithMs);
}

void storeAlarmTransition(Database& db, const core::AlarmTransition& transition) {
    db.startOperation();
    db.awaitCheck();
    static const char sql[] =
        "INSERT INTO station.alarm_event (at, kind, object, from_state, to_state, flow, set_flow, share_percent, "
        "set_share_percent, window_ms, silent_ms, port_open, device_present, account, text) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    sqlite3_stmt* raw = nullptr;
    if (const int rc = sqlite3_prepare_v2(db.handle(), sql, -1, &raw, nullptr); rc != SQLITE_OK)
        db.fail(rc, QStringLiteral("报警记录写入失败"));
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    int index = 0;
    auto text = [&](const QString& value) {
        const QByteArray utf8 = value.toUtf8();
        sqlite3_bind_text(raw, ++index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    };
    const core::AlarmValues& v = transition.values;
    text(alarmTimeText(transition.atMs));
    text(alarmKindKey(transition.id.kind));
    sqlite3_bind_int(raw, ++index, transition.id.object);
    text(alarmStateKey(transition.from));
    text(alarmStateKey(transition.to));
    for (double value : {v.flow, v.setFlow, v.sharePercent, v.setSharePercent})
        sqlite3_bind_double(raw, ++index, value);
    for (qint64 value : {v.windowMs, v.silentMs, qint64{v.portOpen}, qint64{v.devicePresent}})
        sqlite3_bind_int64(raw, ++index, value);
    if (transition.isAcknowledgement())
        text(transition.account);
    else
        sqlite3_bind_null(raw, ++index);
    text(core::alarmText(transition));
    if (const int rc = sqlite3_step(raw); rc != SQLITE_DONE)
        db.fail(rc, QStringLiteral("报警记录写入失败"));
}

}  // namespace blend::db
