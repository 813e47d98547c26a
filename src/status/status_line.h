#pragma once

#include "events/station_events.h"

#include <QFrame>
#include <QString>
#include <QStringList>
#include <array>

class QLabel;

namespace blend::status {

// The console's status line: who is logged in, the line as the station last commanded it, each
// port's state with its device, the last handover of this run, settings not used at start, an action
// log that does not hold or could not be checked, alarm moves and log entries not stored, an alarm
// tone that cannot sound, and a system clock not synchronised. It only listens to the hub; it
// changes nothing the station does.
class StatusLine : public QFrame {
    Q_OBJECT
public:
    explicit StatusLine(events::StationEvents& events, QWidget* parent = nullptr);

    // The parts, for the console's style and the tests: 当前用户, 系统, 串口1, 串口2, 上次交班.
    QLabel* account() const { return account_; }
    QLabel* line() const { return line_; }
    QLabel* port(int port) const { return ports_.at(port - 1); }
    QLabel* lastBooking() const { return booking_; }
    // Shown only when blendstation.ini had values not used at start; the full text in its tooltip.
    QLabel* settings() const { return settings_; }
    // Shown only when the action log's chain did not hold at start (操作记录被改动), or could not be
    // read to check it (操作记录无法校验); what broke, or why, in its tooltip.
    QLabel* actionLog() const { return log_; }
    // Shown once an alarm's move could not be stored: how many, the last reason in its tooltip.
    QLabel* alarmStore() const { return alarmStore_; }
    // Shown once an action's entry could not be written: how many, the last reason in its tooltip.
    QLabel* logStore() const { return logStore_; }
    // Shown only once the alarm tone was found unable to sound; why in its tooltip.
    QLabel* sound() const { return sound_; }

    // Shown only while the last backup failed or none succeeded for two days: 备份 N 天未完成.
    QLabel* backup() const { return backup_; }

    // Shown only while the historian link is set up: its state and the records waiting, why in
    // its tooltip.
    QLabel* uplink() const { return uplink_; }
    // Shown only while the time service says the system clock is not synchronised (时钟未同步), what
    // to check in its tooltip. Whether the state could not be read, and a PC zone of UTC, are in the
    // line's own tooltip.
    QLabel* clockSync() const { return clock_; }

    // Shown only when the notices above do not all fit on the line: 另有 N 项, the folded notices'
    // full texts in its tooltip.
    QLabel* more() const { return more_; }

    // What a port's state is called on the console: 通讯正常, 无应答, 未连接.
    static QString stateText(events::PortState state);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Puts on the line what fits in its width, so that no part is cut: first the ports lose their
    // devices (kept in their tooltips), then the last handover goes, then the notices that do not
    // fit, least urgent first, fold into 另有 N 项.
    void fit();
    int widthNeeded() const;

    void showAccount(const QString& account);
    void showLine(bool running);
    void showPort(int port, events::PortState state, const QString& device);
    void showBooking(const events::Booking& booking);
    void showSettingsWarning(const QString& text);
    void showLogCheck(const QString& text, bool broken);
    void showAlarmNotStored(const QString& text);
    void showEntryNotWritten(const QString& text);
    void showSoundUnavailable(const QString& reason);
    void showBackupOverdue(int days, const QString& reason);
    void showUplink(events::UplinkState state, qint64 waiting, bool full, const QString& detail);
    void showClockSync(events::ClockSync sync, const QString& detail);
    void showRemarks();

    QLabel* account_ = nullptr;
    QLabel* line_ = nullptr;
    std::array<QLabel*, 2> ports_{};
    QLabel* booking_ = nullptr;
    QLabel* settings_ = nullptr;
    QLabel* log_ = nullptr;
    QLabel* sound_ = nullptr;
    QLabel* backup_ = nullptr;
    QStringList settingsWarnings_;
    QLabel* alarmStore_ = nullptr;
    int alarmsNotStored_ = 0;
    QLabel* logStore_ = nullptr;
    int entriesNotWritten_ = 0;
    QLabel* uplink_ = nullptr;
    QLabel* clock_ = nullptr;
    QString zoneRemark_, syncRemark_;
    QLabel* more_ = nullptr;
    // Each port's text with and without its device.
    std::array<QString, 2> portFull_, portShort_;
    // The notices, most urgent first, and which of them have something to say. Records not kept come
    // first; a clock not synchronised only makes their times doubtful, which matters more than a
    // setting whose default is in use.
    enum Notice { LogCheck, AlarmStore, LogStore, Backup, Uplink, Clock, Settings, Sound, NoticeCount };
    std::array<QLabel*, NoticeCount> notices_{};
    std::array<bool, NoticeCount> wanted_{};
    // A notice's text, its full reason (tooltip and accessible description), and the line fitted.
    void showNotice(Notice notice, const QString& text, const QString& why);
};

}  // namespace blend::status
