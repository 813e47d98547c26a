#pragma once

#include "app/environment.h"
#include "core/meter_reply.h"
#include "core/settings.h"
#include "core/shift.h"
#include "core/station_state.h"
#include "db/fwd.h"
#include "events/fwd.h"
#include "link/fwd.h"
#include "widgets/bin_controls.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>

class QLabel;
class QTimer;

namespace Ui {
class form_zhu;
}

namespace blend::alarm {
class AlarmBand;
class AlarmSupervisor;
}  // namespace blend::alarm
namespace blend::actionlog {
class ActionLog;
}
namespace blend::status {
class ClockWatch;
class StatusLine;
}  // namespace blend::status

namespace blend::history {
class FlowHistory;
}
namespace blend::trend {
class TrendWindow;
}
namespace blend::uplink {
class Uplink;
}

namespace blend::blending {
class BlendConsole;
}
namespace blend::access {
class LoginControl;
class ExitControl;
class HelpControl;
}  // namespace blend::access
namespace blend::shift {
class ShiftAccounting;
}
namespace blend::report {
class RecordQueries;
}

namespace blend::test {
struct ConsoleAccess;
}

namespace blend::app {

class MeterLineNotice;

// A start-up step that failed: the text names what failed, with the system's own error text.
class StartupFailure : public std::runtime_error {
public:
    explicit StartupFailure(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// The console: the main window of the station.
class FormZhu : public QWidget {
    Q_OBJECT
public:
    explicit FormZhu(const Environment& env, QWidget* parent = nullptr);
    ~FormZhu() override;

    // The load step: fills StationState, locks the console, opens both ports, binds DB1.mdb and
    // fills the console from canshu. Throws StartupFailure at the first step that fails; nothing
    // after that step is done.
    void load();
    // After the load step: the bindings open their record sources (the grids list their tables) and
    // the timers start. Throws StartupFailure when a table cannot be read.
    void start();
    // DB1.mdb's check of every page runs on after start() (every write waits for it): waits for it and
    // throws its StartupFailure. When it fails by itself, the timers stop and startupFailed is
    // emitted instead.
    void finishStartupChecks();
    // A refused start: from here until the window goes, nothing runs and nothing is written (no
    // timer, no announcement on the hub, no flow minute, no historian link) while the start-up
    // failure is shown. Done by the start itself when the check fails after the console showed.
    void halt();

    // Scales the console as a whole for screens larger than the 1024 x 768 it is laid out for: its
    // fonts, margins, spacings and lines grow by scale, and it keeps to a 4:3 area of 1024 x 768
    // times scale in the middle of the window, so that every part keeps its share of the screen.
    void setDisplayScale(double scale);
    double displayScale() const { return displayScale_; }

    const Environment& environment() const { return env_; }
    core::StationState& state() { return state_; }
    const widgets::BinControls& bins() const { return bins_; }

    // The bindings, by the table each is bound to at start-up.
    db::Binding& canshu() { return binding(Data1); }
    db::Binding& yuebao() { return binding(Data3); }
    db::Binding& cunchu2() { return binding(Data4); }
    db::Binding& cunchu() { return binding(Data7); }
    db::Binding& mm() { return binding(Data8); }
    db::Binding& shiftRows(core::ShiftCode shift);  // banchan1 .. banchan3

    // Where the features announce what they completed, and the meters what they read.
    events::StationEvents& events() { return *events_; }
    alarm::AlarmSupervisor& alarms() { return *alarms_; }
    actionlog::ActionLog& actionLog() { return *actionLog_; }

    link::PortLink& controllerPort() { return *m_; }  // m, port 2
    link::PortLink& meterPort() { return *my_; }      // my, port 1
    link::MeterPoll& meterPoll() { return *meterPoll_; }
    const QString& receiveBuffer() const;

    // A meter whose last few polls brought no good reply shows its values dimmed: they are old.
    bool meterIsStale(int bin) const;

    blending::BlendConsole& blendConsole() { return *blendConsole_; }
    access::LoginControl& loginControl() { return *loginControl_; }
    shift::ShiftAccounting& shiftAccounting() { return *shiftAccounting_; }
    report::RecordQueries& recordQueries() { return *recordQueries_; }

signals:
    // The check that runs on after start() found DB1.mdb damaged or held: nothing was written.
    void startupFailed(const QString& message);

protected:
    // The window manager's close (Alt+F4, wmctrl -c) is refused: the station ends only through
    // the exit dialog, or when the session or the service manager stops it.
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The status line's notice of a backup that failed or is days overdue.
    void startBackupWatch();
    void startUplink(const core::SettingValues& settings);
    // Tests reach the generated controls through tests/support (console_access.h).
    friend struct test::ConsoleAccess;

    // The window's binding table: the controls Data1 .. Data8 by their number.
    enum BindingSlot { Data1, Data2, Data3, Data4, Data5, Data6, Data7, Data8 };
    db::Binding& binding(BindingSlot slot) { return *data_.at(slot); }

    void createFeatures();
    void onClockTick();     // Timer1
    void onHandoverTick();  // Timer4
    void showReading(const core::MeterReading& reading);

    void fillBinFromCanshu(int bin);
    // files: those found held; DB1.mdb when none is named.
    QString heldAtStartText(QStringList files) const;
    // Throws the check's StartupFailure when DB1.mdb is damaged, else one with this message.
    [[noreturn]] void failBecauseOf(const QString& message);
    void applyStyle();
    void scaleLayouts(double scale);
    void fitDesignArea();
    void showMeterAge(int bin, bool stale);
    // The console's additions that lie in room the form leaves free: the status line, the meters'
    // 无应答 marks, the alarm band and the handover hint.
    void addFreeSpaceParts();
    // Announces each port whose state changed since it was last announced.
    void announcePortStates();
    // 趋势: the trend window, one at a time.
    void openTrend();
    // 实际总流量, each bin's 实际配比 and 启动中, beside the settings they are about.
    void addActualFlowView();
    void addActionLogButton();
    // The watch on the PC's clock (sync state, jumps, a UTC zone), started with the timers.
    void addClockWatch();
    // 帮助 and F1: the operating procedure for every account.
    void addHelp();

    Environment env_;
    std::unique_ptr<Ui::form_zhu> ui_;
    widgets::BinControls bins_;
    core::StationState state_;
    double displayScale_ = 0;  // none applied yet
    MeterLineNotice* meterLineNotice_ = nullptr;
    events::StationEvents* events_ = nullptr;
    status::StatusLine* statusLine_ = nullptr;
    status::ClockWatch* clockWatch_ = nullptr;
    history::FlowHistory* flowHistory_ = nullptr;
    alarm::AlarmSupervisor* alarms_ = nullptr;
    alarm::AlarmBand* alarmBand_ = nullptr;
    actionlog::ActionLog* actionLog_ = nullptr;
    uplink::Uplink* uplink_ = nullptr;  // only while the historian link is set up
    bool halted_ = false;
    std::array<QLabel*, 4> staleMarks_{};
    QLabel* handoverHint_ = nullptr;
    QPointer<trend::TrendWindow> trendWindow_;
    std::array<bool, 4> meterAnswering_{};  // a good reply since the meter last went stale
    std::array<std::optional<events::PortState>, 2> announcedPorts_{};

    std::unique_ptr<link::PortLink> m_;
    std::unique_ptr<link::PortLink> my_;
    link::MeterPoll* meterPoll_ = nullptr;
    std::shared_ptr<db::Database> database_;
    std::array<db::Binding*, 8> data_{};
    std::array<QTimer*, 5> timers_{};

    blending::BlendConsole* blendConsole_ = nullptr;
    access::LoginControl* loginControl_ = nullptr;
    access::ExitControl* exitControl_ = nullptr;
    access::HelpControl* helpControl_ = nullptr;
    shift::ShiftAccounting* shiftAccounting_ = nullptr;
    report::RecordQueries* recordQueries_ = nullptr;
};

}  // namespace blend::app
