/*
 * Calls logind over D-Bus and turns a refusal into Chinese text for the operator. request() opens
 * a named bus connection, sends one asynchronous call on it and closes it again when the reply
 * arrives or the connection fails; a signal then carries the outcome. refusalMessage() keeps no
 * state and needs just the error name and text that refused() delivers, plus the user's name.
 */
#include "access/power_control.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

namespace blend::access {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
// The system bus's standard address when the environment names none.
const QString kDefaultSystemBus = QStringLiteral("unix:path=/var/run/dbus/system_bus_socket");

// A variable that is set but empty counts as unset.
QString systemBusAddress() {
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return address.isEmpty() ? kDefaultSystemBus : address;
}

// Compares the whole name behind the standard D-Bus prefix, so
// "org.freedesktop.DBus.Error.NoReply" matches "NoReply", while an error under another prefix
// matches nothing and gets the general reason in refusalMessage().
bool isOneOf(const QString& errorName, std::initializer_list<const char*> suffixes) {
    for (const char* suffix : suffixes)
        if (errorName == QStringLiteral("org.freedesktop.DBus.Error.") + QLatin1String(suffix))
            return true;
    return false;
}

}  // namespace

PowerControl::PowerControl(QObject* parent) : QObject(parent) {}

void PowerControl::request(PowerAction action) {
    // A connection of its own for each request: the system bus may have been restarted since the
    // last one, and a cached connection would stay dead.
    const QString name = QStringLiteral("blendstation-power-%1").arg(++serial_);
    // Qt hands back an existing connection when a name is reused; the counter keeps overlapping
    // requests of this object from closing each other's.
    QDBusConnection bus = QDBusConnection::connectToBus(systemBusAddress(), name);
    if (!bus.isConnected()) {
        const QDBusError error = bus.lastError();
        QDBusConnection::disconnectFromBus(name);
        emit refused(action, error.name(), error.message());
        return;
    }

    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, kManager,
        action == PowerAction::PowerOff ? QStringLiteral("PowerOff") : QStringLiteral("Reboot"));
    call << false;  // interactive
    call.setInteractiveAuthorizationAllowed(false);

    // Qt keeps the named connection open after the local bus goes out of scope, until
    // disconnectFromBus(). The watcher is a child of this object and goes with it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, action, name](QDBusPendingCallWatcher* w) {
        const QDBusMessage reply = w->reply();
        // Deleted later because the watcher is still emitting the signal handled here.
        w->deleteLater();
        QDBusConnection::disconnectFromBus(name);
        if (reply.type() == QDBusMessage::ErrorMessage)
            emit refused(action, reply.errorName(), reply.errorMessage());
        else
            emit accepted(action);
    });
}

QString refusalMessage(PowerAction action, const QString& errorName, const QString& errorText,
                       const QString& userName) {
    const QString what =
        action == PowerAction::PowerOff ? QStringLiteral("计算机没有关机。") : QStringLiteral("计算机没有重新启动。");
    QString why;
    if (isOneOf(errorName, {"AccessDenied", "InteractiveAuthorizationRequired", "AuthFailed"}))
        why = QStringLiteral(
                  "本机没有授权操作站的用户“%1”关闭或重新启动计算机（也可能有其他用户登录着，"
                  "或有程序阻止关机）。请系统管理员按安装说明设置关机授权。")
                  .arg(userName);
    else if (isOneOf(errorName,
                     {"ServiceUnknown", "NameHasNoOwner", "UnknownObject", "UnknownInterface", "UnknownMethod"}))
        why = QStringLiteral("本机的电源管理服务（systemd-logind）没有运行。");
    else if (isOneOf(errorName,
                     {"NoServer", "Disconnected", "FileNotFound", "BadAddress", "NoNetwork", "AddressInUse"}))
        why = QStringLiteral("无法连接本机的系统消息总线（D-Bus）。");
    else if (isOneOf(errorName, {"NoReply", "Timeout", "TimedOut"}))
        why = QStringLiteral("电源管理服务没有及时应答。");
    else
        why = QStringLiteral("电源管理服务拒绝了这一请求。");

    QString text = what + QStringLiteral("\n\n原因：") + why;
    // The bare error name stands in for a missing text; with both empty the line is left out.
    const QString detail = errorText.isEmpty() ? errorName : errorText;
    if (!detail.isEmpty())
        text += QStringLiteral("\n系统信息：") + detail;
    return text;
}

}  // namespace blend::access
