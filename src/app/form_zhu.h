#pragma once

#include "app/environment.h"
#include "core/station_state.h"
#include "core/meter_reply.h"

#include <QString>
#include <QWidget>
#include <array>
#include <memory>
#include <stdexcept>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTimer;

namespace Ui {
class form_zhu;
}

namespace blend::db {
class Binding;
class Database;
class GridModel;
}  // namespace blend::db

namespace blend::link {
class PortLink;
}

namespace blend::blending {
class BlendConsole;
}
namespace blend::access {
class LoginControl;
class ExitControl;
}  // namespace blend::access
namespace blend::shift {
class ShiftAccounting;
}
namespace blend::report {
class RecordQueries;
}

namespace blend::app {

class MeterLineNotice;

// A start-up step that failed: the text names what failed, with the system's own error text.
class StartupFailure : public std::runtime_error {
public:
    explicit StartupFailure(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// The console's controls of each bin, bins 1 to 4 at index 0 to 3.
struct BinControls {
    std::array<QLineEdit*, 4> share{};    // Txt1_bi ..
    std::array<QLineEdit*, 4> setFlow{};  // Txt1_she ..
    std::array<QLineEdit*, 4> gainP{};    // Txt1_P ..
    std::array<QLineEdit*, 4> gainI{};    // Txt1_I ..
    std::array<QCheckBox*, 4> run{};      // Chk1_xuan ..
    std::array<QLabel*, 4> flow{};        // Lab1_shun ..
    std::array<QLabel*, 4> total{};       // Lab1_lei ..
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

    // Scales the console's fonts for screens larger than the 1024 x 768 it is laid out for.
    void setDisplayScale(double scale);

    const Environment& environment() const { return env_; }
    core::StationState& state() { return state_; }
    Ui::form_zhu& ui() { return *ui_; }
    const BinControls& bins() const { return bins_; }
    db::Binding& data(int n) { return *data_.at(n - 1); }  // Data1 .. Data8
    link::PortLink& controllerPort() { return *m_; }         // m, port 2
    link::PortLink& meterPort() { return *my_; }             // my, port 1
    const QString& receiveBuffer() const { return meterReceiver_.buffer(); }
    // Check value of the last controller frame sent.
    std::int16_t& frameChecksum() { return frameChecksum_; }

    // A meter whose last few polls went unanswered shows its values dimmed: they are old. A reply
    // refused for a bad character counts as no answer.
    static constexpr int kStalePolls = 3;
    bool meterIsStale(int bin) const { return unansweredPolls_.at(bin - 1) > kStalePolls; }

    blending::BlendConsole& blendConsole() { return *blendConsole_; }
    access::LoginControl& loginControl() { return *loginControl_; }
    shift::ShiftAccounting& shiftAccounting() { return *shiftAccounting_; }
    report::RecordQueries& recordQueries() { return *recordQueries_; }

protected:
    // The window manager's close (Alt+F4, wmctrl -c) is refused: the station ends only through
    // the exit dialog, or when the session or the service manager stops it.
    void closeEvent(QCloseEvent* event) override;

private:
    void onClockTick();    // Timer1
    void onPollTick();     // Timer2
    void onHandoverTick(); // Timer4
    void onMeterData();    // receive event of my

    void fillBinFromCanshu(int bin);
    void applyStyle();
    void showMeterAge(int bin);

    Environment env_;
    std::unique_ptr<Ui::form_zhu> ui_;
    BinControls bins_;
    core::StationState state_;
    core::MeterReceiver meterReceiver_;
    MeterLineNotice* meterLineNotice_ = nullptr;
    std::array<int, 4> unansweredPolls_{};
    std::int16_t frameChecksum_ = 0;

    std::unique_ptr<link::PortLink> m_;
    std::unique_ptr<link::PortLink> my_;
    std::shared_ptr<db::Database> database_;
    std::array<db::Binding*, 8> data_{};
    std::array<QTimer*, 5> timers_{};

    blending::BlendConsole* blendConsole_ = nullptr;
    access::LoginControl* loginControl_ = nullptr;
    access::ExitControl* exitControl_ = nullptr;
    shift::ShiftAccounting* shiftAccounting_ = nullptr;
    report::RecordQueries* recordQueries_ = nullptr;
};

}  // namespace blend::app
