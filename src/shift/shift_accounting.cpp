#include "shift/shift_accounting.h"

#include "core/blend_math.h"
#include "core/shift.h"
#include "core/shift_rules.h"
#include "db/action_log.h"
#include "db/binding.h"
#include "db/database.h"
#include "db/shift_history.h"
#include "db/total_basis.h"
#include "db/zero_bookings.h"
#include "events/station_events.h"
#include "widgets/message_box.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <utility>
#include <vector>

namespace blend::shift {

namespace {

using core::kScaleNames;

int flagIndex(core::ShiftCode shift) {
    return static_cast<int>(shift) - 1;
}

void run(db::Binding& binding, const QString& select) {
    binding.setRecordSource(select);
    binding.refresh();
}

// cunchu and cunchu2 hold one row each; a booking cannot subtract from a missing one.
void requireRow(const db::Binding& binding, const QString& table) {
    if (binding.atEnd())
        throw db::DbError(QStringLiteral("数据表 %1 中没有记录（应有一行存储的累计量）").arg(table));
}

QString tonnes(double value) {
    return core::formatDecimal(value, 1);
}

bool setAside(const core::BinFigure& f) {
    return f.verdict == core::FigureVerdict::WentBack || f.verdict == core::FigureVerdict::AboveLimit ||
           f.verdict == core::FigureVerdict::ShiftSetAside;
}

// Why a figure was set aside: "读数 0.0 低于存储的累计量 5000.1（…）".
QString setAsideReason(const core::BinFigure& f, const QString& reading, const QString& stored, const QString& which,
                       double most, const QString& since) {
    if (f.verdict == core::FigureVerdict::WentBack)
        return QStringLiteral("读数 %1 低于存储的%2 %3（仪表累计量被清零或仪表被更换）").arg(reading, which, stored);
    if (f.verdict == core::FigureVerdict::ShiftSetAside)
        return QStringLiteral("本日较早的班次已按0记入，当日的数字无从得知");
    return QStringLiteral("读数 %1 比存储的%2 %3 多 %4 吨，超过给料机自%5以来最多能给出的 %6 吨")
        .arg(reading, which, stored, tonnes(f.difference), since, tonnes(most));
}

QString verdictKey(core::FigureVerdict verdict) {
    switch (verdict) {
        case core::FigureVerdict::Booked:
            return QStringLiteral("booked");
        case core::FigureVerdict::NotReported:
            return QStringLiteral("not_reported");
        case core::FigureVerdict::Stale:
            return QStringLiteral("stale");
        case core::FigureVerdict::WentBack:
            return QStringLiteral("went_back");
        case core::FigureVerdict::AboveLimit:
            return QStringLiteral("above_limit");
        case core::FigureVerdict::ShiftSetAside:
            return QStringLiteral("shift_set_aside");
    }
    return {};
}

QJsonArray tonnesArray(const std::array<double, 4>& production) {
    QJsonArray out;
    for (double t : production)
        out.append(t);
    return out;
}

// A stored total that moved to the reading counts from this booking on, as every other does: its
// row goes. One that stayed (its meter had not reported) keeps counting from where it did; when that
// is not recorded, it is the start of this booking's span, so the next booking sees both shifts.
void recordSince(db::Database& database, db::TotalStore store, const std::array<core::BinFigure, 4>& figures,
                 double hours, const std::array<std::optional<QDateTime>, 4>& since, const QDateTime& now) {
    std::array<bool, 4> moved{}, kept{};
    for (int b = 0; b < 4; ++b) {
        moved[b] = figures[b].storeReading && since[b];
        kept[b] = !figures[b].storeReading && !since[b];
    }
    db::clearTotalBasis(database, store, moved);
    db::setTotalBasis(database, store, kept, now.addMSecs(-qint64(hours * 3600'000)));
}

}  // namespace

ShiftAccounting::ShiftAccounting(ShiftParts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {
    connect(parts_.controls.handover, &QPushButton::clicked, this, &ShiftAccounting::book);
    connect(&parts_.events, &events::StationEvents::loggedIn, this, [this](const QString& account, bool administrator) {
        account_ = account;
        administrator_ = administrator;
    });
    connect(&parts_.events, &events::StationEvents::loggedOut, this, [this] {
        account_.clear();
        administrator_ = false;
    });
    connect(&parts_.events, &events::StationEvents::clockJumped, this, &ShiftAccounting::onClockJump);
}

void ShiftAccounting::onClockJump(const QDateTime& from, const QDateTime& to) {
    // Whether the shift of the window left was booked in it: Lab_cheng stands in the button's place
    // from the booking to the next shift's first minute. Read before the tick, which may show the
    // button again at the new time.
    const bool bookedBefore = !parts_.controls.booked->isHidden();
    onWindowTick();
    const auto crossings = core::handoverCrossings(from, to);
    if (crossings.empty())
        return;
    const QString text = clockJumpText(from, to, crossings, bookedBefore);
    // One box, brought up to date by a later jump; it waits for 确定 while the meters go on.
    if (!jumpNotice_) {
        jumpNotice_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("时钟跳变"), QString(), QMessageBox::Ok,
                                      parts_.window);
        jumpNotice_->setObjectName(QStringLiteral("clockJumpNotice"));
        jumpNotice_->setWindowModality(Qt::NonModal);
        jumpNotice_->setAttribute(Qt::WA_DeleteOnClose);
    }
    jumpNotice_->setText(text);
    widgets::describeMessage(*jumpNotice_);
    jumpNotice_->show();
    jumpNotice_->raise();
}

QString ShiftAccounting::clockJumpText(const QDateTime& from, const QDateTime& to,
                                       const std::vector<core::HandoverCrossing>& crossings, bool leftBooked) {
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    QStringList lines{QStringLiteral("系统时钟从 %1 跳到 %2（%3）。")
                          .arg(from.toString(format), to.toString(format), core::clockStepText(from.msecsTo(to)))};
    const bool forward = from < to;
    for (const core::HandoverCrossing& c : crossings) {
        const QString name = core::shiftName(c.shift);
        const QString window =
            QStringLiteral("%1 %2-%3")
                .arg(c.opens.toString(QStringLiteral("yyyy-MM-dd")), c.opens.toString(QStringLiteral("HH:mm")),
                     c.closes.toString(QStringLiteral("HH:mm")));
        const QString byHand = QStringLiteral(
                                   "%1没有交班：其产量留在累计量中，将计入下一次交班；"
                                   "请把%1的产量手工填写在报表上，并从下一次交班的产量中扣除。")
                                   .arg(name);
        switch (c.how) {
            case core::WindowCrossing::Skipped:
                lines << QStringLiteral("%1的交班时间（%2）被跳过，").arg(name, window) + byHand;
                break;
            case core::WindowCrossing::Entered:
                lines << (forward ? QStringLiteral("现在已是%1的交班时间（%2），请现在交班。").arg(name, window)
                                  : QStringLiteral("时钟回到%1的交班时间（%2）：本班已交过班的，不要重复交班；"
                                                   "还没有交班的，请现在交班。")
                                        .arg(name, window));
                break;
            case core::WindowCrossing::Left:
                if (!forward)
                    lines << QStringLiteral("时钟退出了%1的交班时间（%2），这段交班时间将再次到来，届时请交班。")
                                 .arg(name, window);
                else if (leftBooked)
                    lines << QStringLiteral("%1的交班时间（%2）提前结束，本班已经交班。").arg(name, window);
                else
                    lines << QStringLiteral("%1的交班时间（%2）提前结束，").arg(name, window) + byHand;
                break;
            case core::WindowCrossing::Again:
                lines << QStringLiteral("%1的交班时间（%2）将再次到来：已交过班的，不要重复交班。").arg(name, window);
                break;
        }
    }
    return lines.join(u'\n');
}

bool ShiftAccounting::confirmAccount(const std::vector<core::ShiftCode>& booked) {
    if (account_.isEmpty() || administrator_ || booked.empty())
        return true;
    // Only a shift's own account can be the wrong one: another kind of account books as it is.
    bool shiftAccount = false;
    for (auto shift : core::kShifts)
        shiftAccount = shiftAccount || core::shiftName(shift) == account_;
    if (!shiftAccount)
        return true;
    QStringList names;
    for (auto shift : booked) {
        if (core::shiftName(shift) == account_)
            return true;
        names << core::shiftName(shift);
    }
    if (widgets::showMessage(parts_.window, QStringLiteral("确认交班"),
                             QStringLiteral("当前登录的是%1，确定为%2交班？").arg(account_, names.join(u'、')),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return false;
    // The question held the press while the clock went on: the window may have closed meanwhile.
    if (!parts_.controls.handover->isEnabled()) {
        widgets::showMessage(parts_.window, QStringLiteral("提示"), QStringLiteral("交班时间已过，本次没有交班。"));
        return false;
    }
    return true;
}

void ShiftAccounting::onWindowTick() {
    const auto& ui = parts_.controls;
    auto& due = parts_.handoverDue;
    const QString t = core::clockText(parts_.clock.now().time());
    if (const auto shift = core::handoverWindowAt(t)) {
        ui.handover->setEnabled(true);
        due = {core::kFalse, core::kFalse, core::kFalse};
        due[flagIndex(*shift)] = core::kTrue;
        // Once booked the button is away until the reveal minute: nothing is due on the console.
        showDue(ui.booked->isHidden());
    } else {
        // The flag of a window that passed unbooked stays; with the button off it does nothing.
        ui.handover->setEnabled(false);
        showDue(false);
    }
    if (core::isRevealMinute(t)) {
        ui.booked->hide();
        ui.handover->show();
    }
}

void ShiftAccounting::book() {
    const auto& ui = parts_.controls;
    auto& due = parts_.handoverDue;

    std::vector<core::ShiftCode> booked;
    for (auto shift : core::kShifts)
        if (due[flagIndex(shift)] == core::kTrue)
            booked.push_back(shift);
    if (!confirmAccount(booked))
        return;

    // Read after the question: the labels cannot change from here to the end of the booking.
    Reading reading;
    reading.now = parts_.clock.now();
    reading.today = reading.now.date().toString(QStringLiteral("yyyy-MM-dd"));
    for (int b = 0; b < 4; ++b) {
        reading.shown[b] = parts_.meters.labels[b]->text();
        // A label keeps the last reply it got; once the meter has stopped answering that is old.
        reading.states[b] = !core::meterHasReported(reading.shown[b]) ? core::MeterState::NotReported
                            : parts_.meters.isStale(b + 1)            ? core::MeterState::Stale
                                                                      : core::MeterState::Reported;
    }
    // Every binding a booking re-points, with the source it had, to put back if the database refuses.
    std::vector<std::pair<db::Binding*, QString>> touched;
    for (db::Binding* binding :
         {&parts_.cunchu, parts_.shiftRows[core::ShiftCode::First], parts_.shiftRows[core::ShiftCode::Second],
          parts_.shiftRows[core::ShiftCode::Third], &parts_.yuebao, &parts_.cunchu2})
        touched.emplace_back(binding, binding->recordSource());

    Outcome outcome;
    events::Booking announced;
    announced.riqi = reading.today;
    announced.at = reading.now;
    try {
        const auto database = parts_.cunchu.database();
        if (!database)
            throw db::DbError(QStringLiteral("没有打开数据库"));
        // The shift row, cunchu, and for shift 3 the day row and cunchu2: all of them or none.
        db::Transaction transaction(*database);
        // Read before this booking adds its rows: the span is since the shifts booked before it.
        const auto latest = db::latestShiftDates(*database, reading.now.date());
        const auto bases = db::totalBases(*database);
        const Since& shiftSince = bases[std::size_t(db::TotalStore::Shift)];
        const Since& daySince = bases[std::size_t(db::TotalStore::Day)];
        const Since& dayAside = bases[std::size_t(db::TotalStore::DayAside)];
        run(parts_.cunchu, QStringLiteral("select * from cunchu"));
        for (auto shift : booked) {
            bookShift(shift, reading, core::hoursSinceLastShift(latest, shift, reading.now), shiftSince, outcome);
            announced.shifts.push_back({shift, {}});
            for (int b = 0; b < 4; ++b)
                announced.shifts.back().production[b] = outcome[b].shift.production;
            if (shift == core::ShiftCode::Third) {
                bookDay(reading, core::hoursSinceLastDay(latest[2], reading.now), daySince, dayAside, outcome);
                announced.day.emplace();
                for (int b = 0; b < 4; ++b)
                    (*announced.day)[b] = outcome[b].day->production;
            }
        }
        recordZeroBookings(*database, reading, booked, outcome);
        if (!booked.empty())
            parts_.events.recordInTransaction(QStringLiteral("shift_booked"),
                                              bookingValues(reading, announced, outcome));
        transaction.commit();
    } catch (const db::DbError& e) {
        // Rolled back by now. The bindings read what they had before, so the grids show the tables
        // as they are, filtered as the operator left them.
        for (auto& [binding, source] : touched) {
            try {
                if (!source.isEmpty())
                    binding->setRecordSource(source);
                binding->refresh();
            } catch (const db::DbError&) {
                // The database is refusing; the message below says so.
            }
        }
        const QString message = QStringLiteral(
                                    "交班没有完成，本班产量没有记入，各记录保持交班前的内容。\n"
                                    "原因：%1\n排除故障后请再按“交  班”重试。")
                                    .arg(e.message());
        // Its entry went with the rollback: the refusal is written on its own.
        QJsonArray shifts;
        for (auto shift : booked)
            shifts.append(QJsonObject{{QStringLiteral("shift"), static_cast<int>(shift)}});
        emit parts_.events.actionRefused(QStringLiteral("shift_booked"),
                                         {{QStringLiteral("date"), reading.today}, {QStringLiteral("shifts"), shifts}},
                                         message);
        widgets::showMessage(parts_.window, QStringLiteral("错误"), message);
        return;
    }

    for (auto shift : booked) {
        ui.shiftName->setText(core::shiftName(core::nextShift(shift)));
        due[flagIndex(shift)] = core::kFalse;
    }
    ui.handover->hide();
    ui.booked->show();
    showDue(false);

    if (booked.empty())
        return;
    emit parts_.events.shiftBooked(announced);
    // One message says it all: a booking with meters booked 0 needs the operator's acknowledgement,
    // so it comes as the modal box in place of the confirmation, never on top of it.
    const QString text = confirmationText(announced, account_);
    const auto [title, notes] = outcomeNotes(reading, outcome);
    if (notes.isEmpty()) {
        confirm(text);
        return;
    }
    if (confirmation_)
        confirmation_->close();
    widgets::showMessage(parts_.window, title, text + QStringLiteral("\n\n") + notes);
}

void ShiftAccounting::recordZeroBookings(db::Database& database, const Reading& reading,
                                         const std::vector<core::ShiftCode>& booked, const Outcome& outcome) {
    for (auto shift : booked) {
        std::array<QString, 4> verdicts;
        for (int b = 0; b < 4; ++b)
            if (outcome[b].shift.verdict != core::FigureVerdict::Booked)
                verdicts[b] = verdictKey(outcome[b].shift.verdict);
        db::recordZeroBookings(database, reading.today, static_cast<db::BookedRow>(static_cast<int>(shift)), verdicts,
                               reading.now);
    }
    std::array<QString, 4> day;
    for (int b = 0; b < 4; ++b)
        if (outcome[b].day && outcome[b].day->verdict != core::FigureVerdict::Booked)
            day[b] = verdictKey(outcome[b].day->verdict);
    db::recordZeroBookings(database, reading.today, db::BookedRow::Day, day, reading.now);
}

QJsonObject ShiftAccounting::bookingValues(const Reading& reading, const events::Booking& booking,
                                           const Outcome& outcome) {
    QJsonArray shifts;
    for (const auto& s : booking.shifts)
        shifts.append(QJsonObject{{QStringLiteral("shift"), static_cast<int>(s.shift)},
                                  {QStringLiteral("tonnes"), tonnesArray(s.production)}});
    // How each meter was judged: a verdict other than booked means 0 was booked for it, and a stored
    // total that moved to the reading (rebased) means the shift leader writes its figure by hand.
    QJsonArray meters;
    for (int b = 0; b < 4; ++b) {
        const BinOutcome& o = outcome[b];
        QJsonObject meter{{QStringLiteral("bin"), b + 1},
                          {QStringLiteral("reading"), reading.shown[b]},
                          {QStringLiteral("stored"), o.storedShift},
                          {QStringLiteral("verdict"), verdictKey(o.shift.verdict)},
                          {QStringLiteral("rebased"), setAside(o.shift)}};
        if (o.day) {
            meter.insert(QStringLiteral("day_stored"), o.storedDay);
            meter.insert(QStringLiteral("day_verdict"), verdictKey(o.day->verdict));
            meter.insert(QStringLiteral("day_rebased"), setAside(*o.day));
        }
        meters.append(meter);
    }
    QJsonObject values{
        {QStringLiteral("date"), booking.riqi}, {QStringLiteral("shifts"), shifts}, {QStringLiteral("meters"), meters}};
    if (booking.day)
        values.insert(QStringLiteral("day_tonnes"), tonnesArray(*booking.day));
    return values;
}

void ShiftAccounting::showDue(bool due) {
    const auto& ui = parts_.controls;
    if (ui.hint)
        ui.hint->setVisible(due);
    // The confirmation is built while the window stands open and the station has nothing else to
    // do, not in the press: a message box's first polish and layout cost more than the booking.
    if (due)
        prepareConfirmation();
    if (ui.handover->property("due").toBool() == due)
        return;
    ui.handover->setProperty("due", due);
    ui.handover->style()->unpolish(ui.handover);
    ui.handover->style()->polish(ui.handover);
}

QString ShiftAccounting::confirmationText(const events::Booking& booking, const QString& account) {
    QStringList lines;
    auto figures = [](const std::array<double, 4>& production) {
        QStringList bins;
        for (int b = 0; b < 4; ++b)
            bins << QStringLiteral("%1 %2 吨").arg(kScaleNames[b], tonnes(production[b]));
        return bins.join(QStringLiteral("，"));
    };
    for (const auto& s : booking.shifts)
        lines << QStringLiteral("交班成功：%1 %2，交班时间 %3，登录账号：%4。")
                     .arg(core::shiftName(s.shift), booking.riqi, booking.at.toString(QStringLiteral("HH:mm:ss")),
                          account.isEmpty() ? db::kNoAccount : account)
              << QStringLiteral("本班记入：") + figures(s.production) + u'。';
    if (booking.day)
        lines << QStringLiteral("当日记入：") + figures(*booking.day) + u'。';
    return lines.join(u'\n');
}

void ShiftAccounting::prepareConfirmation() {
    if (confirmation_)
        return;
    confirmation_ =
        new QMessageBox(QMessageBox::NoIcon, QStringLiteral("交班成功"), QString(), QMessageBox::Ok, parts_.window);
    confirmation_->setObjectName(QStringLiteral("shiftBookedNotice"));
    confirmation_->setWindowModality(Qt::NonModal);
    confirmation_->setAttribute(Qt::WA_DeleteOnClose);
    confirmation_->ensurePolished();
}

void ShiftAccounting::confirm(const QString& text) {
    // It stays until the operator presses 确定, but does not hold the console: the meters and the
    // clock go on, and a later booking brings the open box up to date instead of stacking another.
    prepareConfirmation();
    confirmation_->setText(text);
    widgets::describeMessage(*confirmation_);
    confirmation_->show();
    confirmation_->raise();
}

void ShiftAccounting::bookShift(core::ShiftCode shift, const Reading& reading, double hours, const Since& since,
                                Outcome& outcome) {
    const core::ShiftRecord& t = core::shiftRecord(shift);
    db::Binding& rows = *parts_.shiftRows[shift];
    db::Binding& stored = parts_.cunchu;
    requireRow(stored, QStringLiteral("cunchu"));

    for (int b = 0; b < 4; ++b) {
        BinOutcome& o = outcome[b];
        o.storedShift = stored.field(core::kBinTotalFields[b]).toText();
        o.mostInShift = core::mostDelivered(core::kBinMaxFlow[b], core::binSpanHours(hours, since[b], reading.now));
        o.shift = core::judgeShiftFigure(reading.shown[b], o.storedShift, reading.states[b], o.mostInShift);
    }

    run(rows, QStringLiteral("select * from ") + t.table);
    rows.addNew();
    rows.setField(QStringLiteral("riqi"), db::Value::text(reading.today));
    for (int b = 0; b < 4; ++b)
        rows.setField(core::shiftField(shift, b + 1), db::Value::real(outcome[b].shift.production));
    rows.update();
    rows.refresh();

    stored.edit();
    for (int b = 0; b < 4; ++b)
        if (outcome[b].shift.storeReading)
            stored.setField(core::kBinTotalFields[b], db::Value::text(reading.shown[b]));
    stored.update();
    stored.refresh();
    std::array<core::BinFigure, 4> figures;
    for (int b = 0; b < 4; ++b)
        figures[b] = outcome[b].shift;
    recordSince(*stored.database(), db::TotalStore::Shift, figures, hours, since, reading.now);
    // A shift figure set aside before the day's last shift: the day row, booked at shift 3, cannot
    // be right either.
    if (shift != core::ShiftCode::Third) {
        std::array<bool, 4> aside{};
        for (int b = 0; b < 4; ++b)
            aside[b] = setAside(figures[b]);
        db::setTotalBasis(*stored.database(), db::TotalStore::DayAside, aside, reading.now);
    }
}

void ShiftAccounting::bookDay(const Reading& reading, double hours, const Since& since, const Since& aside,
                              Outcome& outcome) {
    db::Binding& days = parts_.yuebao;
    db::Binding& stored = parts_.cunchu2;
    run(days, QStringLiteral("select * from yuebao"));
    run(stored, QStringLiteral("select * from cunchu2"));
    requireRow(stored, QStringLiteral("cunchu2"));

    for (int b = 0; b < 4; ++b) {
        BinOutcome& o = outcome[b];
        o.storedDay = stored.field(core::kBinDayTotalFields[b]).toText();
        o.mostInDay = core::mostDelivered(core::kBinMaxFlow[b], core::binSpanHours(hours, since[b], reading.now));
        o.day = core::judgeDayFigure(reading.shown[b], o.storedDay, reading.states[b], o.mostInDay, o.shift,
                                     aside[b].has_value());
    }

    days.addNew();
    days.setField(QStringLiteral("riqi"), db::Value::text(reading.today));
    for (int b = 0; b < 4; ++b)
        days.setField(core::kBinTotalFields[b], db::Value::real(outcome[b].day->production));
    days.update();
    days.refresh();

    stored.edit();
    for (int b = 0; b < 4; ++b)
        if (outcome[b].day->storeReading)
            stored.setField(core::kBinDayTotalFields[b], db::Value::text(reading.shown[b]));
    stored.update();
    stored.refresh();
    std::array<core::BinFigure, 4> figures;
    for (int b = 0; b < 4; ++b)
        figures[b] = *outcome[b].day;
    recordSince(*stored.database(), db::TotalStore::Day, figures, hours, since, reading.now);
    // The mark is spent once the day's stored total has moved on; a day still waiting on its meter
    // keeps it.
    std::array<bool, 4> spent{};
    for (int b = 0; b < 4; ++b)
        spent[b] = aside[b] && figures[b].storeReading;
    db::clearTotalBasis(*stored.database(), db::TotalStore::DayAside, spent);
}

std::pair<QString, QString> ShiftAccounting::outcomeNotes(const Reading& reading, const Outcome& outcome) {
    QStringList notReported, stale, replaced;
    bool shiftByHand = false;
    bool dayByHand = false;
    for (int b = 0; b < 4; ++b) {
        const BinOutcome& o = outcome[b];
        if (o.shift.verdict == core::FigureVerdict::NotReported)
            notReported << kScaleNames[b];
        if (o.shift.verdict == core::FigureVerdict::Stale)
            stale << kScaleNames[b];
        const bool shiftAside = setAside(o.shift);
        const bool dayAside = o.day && setAside(*o.day);
        if (!shiftAside && !dayAside)
            continue;
        const QString& shown = reading.shown[b];
        QStringList parts;
        if (shiftAside) {
            parts << setAsideReason(o.shift, shown, o.storedShift, QStringLiteral("累计量"), o.mostInShift,
                                    QStringLiteral("上次交班"))
                  << QStringLiteral("本班按0记入，存储的累计量 %1 已改为 %2").arg(o.storedShift, shown);
            shiftByHand = true;
            if (!o.day) {
                parts << QStringLiteral("当日的数字到三班交班时也按0记入");
                dayByHand = true;
            }
        }
        if (dayAside) {
            // Set aside with its shift figure, or on its own against cunchu2.
            if (!shiftAside || o.day->verdict != o.shift.verdict)
                parts << setAsideReason(*o.day, shown, o.storedDay, QStringLiteral("日累计量"), o.mostInDay,
                                        QStringLiteral("上次三班交班"));
            parts << QStringLiteral("当日按0记入，存储的日累计量 %1 已改为 %2").arg(o.storedDay, shown);
            dayByHand = true;
        }
        replaced << kScaleNames[b] + u'：' + parts.join(QStringLiteral("，")) + u'。';
    }

    QStringList paragraphs;
    QStringList silent;
    if (!notReported.isEmpty())
        silent << notReported.join(QStringLiteral("、")) + QStringLiteral("开机后还没有读数");
    if (!stale.isEmpty())
        silent << stale.join(QStringLiteral("、")) + QStringLiteral("多次未应答，显示的读数已过时");
    if (!silent.isEmpty())
        paragraphs << silent.join(QStringLiteral("；")) +
                          QStringLiteral("，本次交班按0记入；\n其产量留在累计量中，到下次交班时一并记入。");
    if (!replaced.isEmpty()) {
        const QString figures = shiftByHand && dayByHand ? QStringLiteral("本班和当日")
                                : shiftByHand            ? QStringLiteral("本班")
                                                         : QStringLiteral("当日");
        paragraphs << replaced.join(u'\n') + u'\n' +
                          QStringLiteral("请把以上各秤%1的产量手工填写在报表上。").arg(figures);
    }
    if (paragraphs.isEmpty())
        return {};
    return {replaced.isEmpty() ? QStringLiteral("提示") : QStringLiteral("警告"),
            paragraphs.join(QStringLiteral("\n\n"))};
}

}  // namespace blend::shift
