#pragma once

#include "core/clock.h"
#include "core/clock_rules.h"
#include "core/shift.h"
#include "core/shift_rules.h"
#include "core/station_state.h"
#include "db/fwd.h"
#include "events/fwd.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QMessageBox;
class QPushButton;
class QWidget;

namespace blend::shift {

// The console's controls of the handover.
struct HandoverControls {
    QPushButton* handover = nullptr;  // Command4, 交  班
    QLabel* booked = nullptr;         // Lab_cheng, shown in the button's place once the shift is booked
    QLabel* shiftName = nullptr;      // Lab_ban, the shift on duty
    QLabel* hint = nullptr;           // beside Command4: shown with the button's highlight while a window is open
};

// The meters as the booking judges them: the labels with their totals, and whether a meter's label
// is old (no good reply for its last few polls).
struct MeterTotals {
    std::array<QLabel*, 4> labels{};       // Lab1_lei .. Lab4_lei
    std::function<bool(int bin)> isStale;  // bin 1 to 4
};

// What the window hands the shift accounting.
struct ShiftParts {
    QWidget* window = nullptr;  // over which the messages open
    HandoverControls controls;
    MeterTotals meters;
    const core::Clock& clock;
    std::array<core::Flag, 3>& handoverDue;  // StationState: the shift whose window is open
    db::Binding& cunchu;
    db::Binding& cunchu2;
    db::Binding& yuebao;
    core::PerShift<db::Binding*> shiftRows;  // banchan1 .. banchan3
    events::StationEvents& events;
};

// The handover windows (Timer4) and the shift booking (Command4).
class ShiftAccounting : public QObject {
    Q_OBJECT
public:
    ShiftAccounting(ShiftParts parts, QObject* parent);

    // Timer4, every 10 s: opens and closes the handover button, flags the shift that may be booked,
    // and shows the button again in the first minute of each shift.
    void onWindowTick();

    // Command4: books the flagged shift (and for shift 3 the day) in one transaction. An operator
    // logged in as another shift is asked first. When the database refuses, nothing is booked, the
    // operator is told why, and the button stays for a retry. A bin whose meter cannot be read books
    // 0 and keeps its stored total; a bin whose total went back or ran past what its feeder can have
    // delivered books 0 and counts on from its reading. Either way the one message of the booking
    // names those meters too.
    void book();

    // The wall clock jumped (the hub's clockJumped): the handover button follows the new time at
    // once, and a jump that skipped a window, or went into or out of one, is told in a box that does
    // not hold the console: the old and the new time and what it means for the handover.
    void onClockJump(const QDateTime& from, const QDateTime& to);
    // That box's text; leftBooked: whether the shift of a window the jump left was booked in it.
    static QString clockJumpText(const QDateTime& from, const QDateTime& to,
                                 const std::vector<core::HandoverCrossing>& crossings, bool leftBooked);

    // The confirmation of a booking: “交班成功” first, then the shift, the date, the account logged
    // in (or 未登录) and the tonnes booked per bin (for shift 3 also the day's).
    static QString confirmationText(const events::Booking& booking, const QString& account);

private:
    // What the booking reads once: the labels cannot change while it runs.
    struct Reading {
        QDateTime now;
        QString today;                             // "yyyy-mm-dd"
        std::array<QString, 4> shown;              // Lab1_lei .. Lab4_lei
        std::array<core::MeterState, 4> states{};  // start-up "0", or no good reply for too long
    };
    // How each bin was booked, for the operator's message once the booking is saved.
    struct BinOutcome {
        core::BinFigure shift;
        QString storedShift;  // cunchu as it was
        double mostInShift = 0;
        std::optional<core::BinFigure> day;
        QString storedDay;  // cunchu2 as it was
        double mostInDay = 0;
    };
    using Outcome = std::array<BinOutcome, 4>;

    // hours: since the last booking; since: from when each bin's stored total counts, if known.
    using Since = std::array<std::optional<QDateTime>, 4>;
    void bookShift(core::ShiftCode shift, const Reading& reading, double hours, const Since& since, Outcome& outcome);
    // aside: the bins whose figure of an earlier shift of the day was set aside.
    void bookDay(const Reading& reading, double hours, const Since& since, const Since& aside, Outcome& outcome);
    // What the operator must know about meters booked 0 (empty when none was): the title and text.
    static std::pair<QString, QString> outcomeNotes(const Reading& reading, const Outcome& outcome);
    // The bins booked 0 for a reason, per booked row, kept for the printed reports.
    static void recordZeroBookings(db::Database& database, const Reading& reading,
                                   const std::vector<core::ShiftCode>& booked, const Outcome& outcome);
    // Asks before booking for another shift than the one logged in; true to book.
    bool confirmAccount(const std::vector<core::ShiftCode>& booked);
    // The log entry's values of a booking: the booked figures and how each meter was judged.
    static QJsonObject bookingValues(const Reading& reading, const events::Booking& booking, const Outcome& outcome);
    // The handover button's highlight and the hint beside it, while a window is open and unbooked.
    void showDue(bool due);
    void confirm(const QString& text);
    void prepareConfirmation();

    ShiftParts parts_;
    QPointer<QMessageBox> confirmation_;
    QPointer<QMessageBox> jumpNotice_;
    // From the hub: the account logged in, empty when none is.
    QString account_;
    bool administrator_ = false;
};

}  // namespace blend::shift
