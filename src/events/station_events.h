#pragma once

#include "core/alarm_state.h"
#include "core/meter_reply.h"
#include "core/shift.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace blend::events {

// What one press of 交  班 booked: the date of the rows, each shift's figures per bin as written to
// its table, and for shift 3 the day's figures as written to yuebao.
struct Booking {
    QString riqi;
    QDateTime at;  // the station's clock at the press
    struct Shift {
        core::ShiftCode shift = core::ShiftCode::First;
        std::array<double, 4> production{};
    };
    std::vector<Shift> shifts;
    std::optional<std::array<double, 4>> day;
};

enum class ReportKind { Day, Month };

// Writes the log entry of an action inside that action's own open transaction, so that the action's
// rows and its entry commit together or not at all. Throws the database's error, which rolls the
// action back. An interface on the hub rather than a signal: a slot must not throw through Qt's
// signal delivery, and the feature that books must not know the feature that logs.
class ActionRecorder {
public:
    virtual void recordInTransaction(const QString& action, const QJsonObject& values) = 0;

protected:
    ~ActionRecorder() = default;
};

// A station port as the operator needs to know it: talking, open but silent (no meter answers), or
// without its device (an adapter pulled; the link keeps trying to get it back).
enum class PortState { Answering, Silent, Disconnected };

// The historian link as the operator needs to know it: connected, not (yet) reaching the broker, or
// refused by it for a reason someone must fix (the login, the certificates).
enum class UplinkState { Connected, Disconnected, LoginRefused, CertificateError };

// Whether the system clock is kept right by a time service, as systemd-timedated says; Unknown when
// it cannot be asked (no system bus, no timedated on the PC).
enum class ClockSync { Synchronised, NotSynchronised, Unknown };

// The station's announcements: each feature says here what it completed, and the meter poll what it
// read. Whatever wants to know (a status line, alarms, an action log, a plant historian) listens here
// instead of being wired into the handlers. One instance, owned by the console.
class StationEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The action log registers itself here; without one, recordInTransaction does nothing.
    void setRecorder(ActionRecorder* recorder) { recorder_ = recorder; }
    // A further recorder (the historian link's outbox), called after the action log's; nullptr: none.
    void setSecondRecorder(ActionRecorder* recorder) { second_ = recorder; }
    // Called by an action that writes DB1.mdb, inside its transaction, just before the commit.
    void recordInTransaction(const QString& action, const QJsonObject& values) {
        if (recorder_)
            recorder_->recordInTransaction(action, values);
        if (second_)
            second_->recordInTransaction(action, values);
    }

signals:
    // A handover booked (after its transaction committed).
    void shiftBooked(const blend::events::Booking& booking);
    // 数据清零: both stored totals became 0.
    void totalsReset();
    // 累计同步: both stored totals became these readings (Lab1_lei .. Lab4_lei as shown).
    void presentTotalsStored(const std::array<QString, 4>& totals);

    // The controller frame sent for a start (系统启动), a parameter write (写入参数) and a stop.
    void lineStarted(const QByteArray& frame);
    void parametersWritten(const QByteArray& frame);
    void lineStopped(const QByteArray& frame);

    void loggedIn(const QString& account, bool administrator);
    void loggedOut();
    // A login refused: the account name as typed (never the password) and the message shown.
    void loginRefused(const QString& typed, const QString& message);
    void passwordChanged(const QString& account);
    // The exit dialog's request to end the PC (action "power_off" or "reboot") as logind answered
    // it: refusal is the message shown when it did not take it, empty when it did.
    void powerRequested(const QString& action, const QString& refusal);

    // A report counted as printed; job: what became of the print job, as the operator was told.
    void reportPrinted(blend::events::ReportKind kind, const QDate& date, const QString& job);
    // A report that did not print (nothing reached the printer): the message shown.
    void reportNotPrinted(blend::events::ReportKind kind, const QDate& date, const QString& message);

    // A bin's 运行 box ticked or cleared by the operator.
    void runBoxChanged(int bin, bool running);
    // An action refused (by the entry checks, the controller's link or the database, its transaction
    // rolled back): its action key as the log knows it, what it was given, and the message shown.
    void actionRefused(const QString& action, const QJsonObject& values, const QString& message);
    // An action carried out whose rows could not be saved (a start whose frame reached the
    // controller, its save rolled back and its entry with it): the entry is written on its own, with
    // the message shown.
    void actionNotSaved(const QString& action, const QJsonObject& values, const QString& message);

    // A meter reply shown, and a meter whose values turned old (stale) or fresh again.
    void meterRead(const blend::core::MeterReading& reading);
    void meterStaleChanged(int bin, bool stale);
    // A port (1 meters, 2 controller) came to another state; device: what it was opened on. Port 2
    // has no replies to miss: it is Answering while its device is open.
    void portStateChanged(int port, blend::events::PortState state, const QString& device);

    // A value of blendstation.ini not used at start (no number, out of range): the key, the value
    // and the default used instead.
    void settingsWarning(const QString& text);

    // An alarm moved (raised, acknowledged, cleared), after it was stored.
    void alarmChanged(const blend::core::AlarmTransition& transition);
    // An alarm's move could not be stored (it is shown all the same): what and why, for the operator.
    void alarmNotStored(const QString& text);

    // The flow history wrote the row of the minute starting at minuteStart (epoch seconds).
    void flowMinuteWritten(std::int64_t minuteStart);

    // The alarm tone cannot sound (no audio output, its file missing or unreadable): why, told once.
    void soundUnavailable(const QString& reason);

    // The last backup failed or none succeeded for days (0: that is over); firstSeen for a failed
    // run or a gap not told before, which the action log records.
    void backupOverdue(int days, const QString& reason, bool firstSeen = false);

    // The console is up; previousRunLastSeen is valid when the run before ended abnormally (its
    // marker was left) and says when it was last seen running.
    void stationStarted(const QDateTime& previousRunLastSeen);
    // The station ends normally (the exit dialog, the session or the service manager).
    void stationEnding();
    // The action log's chain does not hold: what the check at start found.
    void actionLogBroken(const QString& text);
    // The check at start could not read the chain (the file busy past its wait, unreadable): why.
    // Nothing is known to be wrong with the entries.
    void actionLogUnverified(const QString& text);
    // An entry written on its own, outside an action's transaction (a login, a start or stop, a
    // print, an acknowledgement, the station's start and end), could not be stored: which and why.
    void actionEntryNotWritten(const QString& text);

    // The clock's sync state, at start and whenever it changes; detail: what the operator is told.
    void clockSyncChanged(blend::events::ClockSync sync, const QString& detail);
    // The wall clock jumped by more than a minute while the station ran: the time it would have
    // shown, and the time it shows.
    void clockJumped(const QDateTime& from, const QDateTime& to);
    // The PC's zone is UTC, told once at start: the text for the operator.
    void clockZoneWarning(const QString& text);

    // The historian link: its state, the records waiting in its outbox, and whether that is past its
    // bound (uplink/outbox_limit). Never announced while the link is off.
    void uplinkChanged(blend::events::UplinkState state, qint64 waiting, bool full, const QString& detail);

private:
    ActionRecorder* recorder_ = nullptr;
    ActionRecorder* second_ = nullptr;
};

}  // namespace blend::events
