#pragma once

#include <QObject>
#include <QString>

namespace blend::access {

enum class PowerAction { PowerOff, Reboot };

// Ends the PC through systemd-logind (org.freedesktop.login1.Manager on the system bus). The bus is
// the one DBUS_SYSTEM_BUS_ADDRESS names, else the standard system bus socket. The call is
// asynchronous: the event loop, and with it the meter poll, keeps running until logind answers.
class PowerControl : public QObject {
    Q_OBJECT
public:
    explicit PowerControl(QObject* parent = nullptr);

    // Asks logind to power off or reboot, never interactively: nobody at the station could answer a
    // password prompt. Exactly one of accepted() or refused() follows, possibly before this returns.
    void request(PowerAction action);

signals:
    // logind took the request; the PC goes down and ends the station with it.
    void accepted(blend::access::PowerAction action);
    // The PC is not going down: the D-Bus error name and the system's own text.
    void refused(blend::access::PowerAction action, const QString& errorName, const QString& errorText);

private:
    int serial_ = 0;
};

// What the operator is told when a request was refused: that the PC was not shut down (or not
// restarted), why in plain words, and the system's own text. userName is the user the station runs as.
QString refusalMessage(PowerAction action, const QString& errorName, const QString& errorText, const QString& userName);

}  // namespace blend::access
