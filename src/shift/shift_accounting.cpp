#include "shift/shift_accounting.h"

#include "app/form_zhu.h"
#include "app/message_box.h"
#include "core/shift_rules.h"
#include "db/binding.h"
#include "db/database.h"
#include "ui_form_zhu.h"

#include <QPushButton>
#include <utility>
#include <vector>

namespace blend::shift {

namespace {

const std::array<QString, 4> kBinSuffixes = {QStringLiteral("yi"), QStringLiteral("er"), QStringLiteral("san"),
                                             QStringLiteral("si")};
// cunchu's fields; cunchu2's are the same with "L", yuebao's the same without.
const std::array<QString, 4> kStoredFields = {QStringLiteral("yihao"), QStringLiteral("erhao"),
                                              QStringLiteral("sanhao"), QStringLiteral("sihao")};
const std::array<QString, 4> kScaleNames = {QStringLiteral("一号秤"), QStringLiteral("二号秤"),
                                            QStringLiteral("三号秤"), QStringLiteral("四号秤")};

struct ShiftTable {
    int binding;  // Data2, Data5, Data6
    QString table;
    QString prefix;
};

ShiftTable shiftTable(core::ShiftCode shift) {
    switch (shift) {
    case core::ShiftCode::First: return {2, QStringLiteral("banchan1"), QStringLiteral("yb")};
    case core::ShiftCode::Second: return {5, QStringLiteral("banchan2"), QStringLiteral("eb")};
    case core::ShiftCode::Third: return {6, QStringLiteral("banchan3"), QStringLiteral("sb")};
    }
    return {};
}

int flagIndex(core::ShiftCode shift) { return static_cast<int>(shift) - 1; }

void run(db::Binding& binding, const QString& select) {
    binding.setRecordSource(select);
    binding.refresh();
}

// cunchu and cunchu2 hold one row each; a booking cannot subtract from a missing one.
void requireRow(const db::Binding& binding, const QString& table) {
    if (binding.atEnd())
        throw db::DbError(QStringLiteral("数据表 %1 中没有记录（应有一行存储的累计量）").arg(table).toUtf8().toStdString());
}

// A meter that has not reported books nothing now; its tonnes stay in the difference to the stored
// total and are booked once it reports.
db::Value production(const QString& shown, bool reported, const db::Value& stored) {
    return db::Value::real(reported ? core::productionBetween(shown, stored.toText()) : 0.0);
}

}  // namespace

ShiftAccounting::ShiftAccounting(app::FormZhu& window) : QObject(&window), window_(window) {
    connect(window_.ui().Command4, &QPushButton::clicked, this, &ShiftAccounting::book);
}

void ShiftAccounting::onWindowTick() {
    auto& ui = window_.ui();
    auto& due = window_.state().handoverDue;
    const QString t = core::clockText(window_.environment().clock->now().time());
    if (const auto shift = core::handoverWindowAt(t)) {
        ui.Command4->setEnabled(true);
        due = {app::kFalse, app::kFalse, app::kFalse};
        due[flagIndex(*shift)] = app::kTrue;
    } else {
        // The flag of a window that passed unbooked stays; with the button off it does nothing.
        ui.Command4->setEnabled(false);
    }
    if (core::isRevealMinute(t)) {
        ui.Lab_cheng->hide();
        ui.Command4->show();
    }
}

void ShiftAccounting::book() {
    auto& ui = window_.ui();
    auto& due = window_.state().handoverDue;

    Reading reading;
    reading.today = window_.environment().clock->now().date().toString(QStringLiteral("yyyy-MM-dd"));
    QStringList notReported;
    for (int b = 0; b < 4; ++b) {
        reading.shown[b] = window_.bins().total[b]->text();
        reading.reported[b] = core::meterHasReported(reading.shown[b]);
        if (!reading.reported[b])
            notReported << kScaleNames[b];
    }
    std::vector<core::ShiftCode> booked;
    for (auto shift : {core::ShiftCode::First, core::ShiftCode::Second, core::ShiftCode::Third})
        if (due[flagIndex(shift)] == app::kTrue)
            booked.push_back(shift);

    // Every binding a booking re-points, with the source it had, to put back if the database refuses.
    std::vector<std::pair<db::Binding*, QString>> touched;
    for (int n : {7, 2, 5, 6, 3, 4})
        touched.emplace_back(&window_.data(n), window_.data(n).recordSource());

    try {
        const auto database = window_.data(7).database();
        if (!database)
            throw db::DbError(QStringLiteral("没有打开数据库").toUtf8().toStdString());
        // The shift row, cunchu, and for shift 3 the day row and cunchu2: all of them or none.
        db::Transaction transaction(*database);
        run(window_.data(7), QStringLiteral("select * from cunchu"));
        for (auto shift : booked) {
            bookShift(shift, reading);
            if (shift == core::ShiftCode::Third)
                bookDay(reading);
        }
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
        app::showMessage(&window_, QStringLiteral("错误"),
                         QStringLiteral("交班没有完成，本班产量没有记入，各记录保持交班前的内容。\n"
                                        "原因：%1\n排除故障后请再按“交  班”重试。")
                             .arg(e.message()));
        return;
    }

    for (auto shift : booked) {
        ui.Lab_ban->setText(core::shiftName(core::nextShift(shift)));
        due[flagIndex(shift)] = app::kFalse;
    }
    ui.Command4->hide();
    ui.Lab_cheng->show();

    if (!booked.empty() && !notReported.isEmpty())
        app::showMessage(&window_, QStringLiteral("提示"),
                         QStringLiteral("%1开机后还没有读数，本次交班按0记入；\n其产量留在累计量中，到下次交班时一并记入。")
                             .arg(notReported.join(QStringLiteral("、"))));
}

void ShiftAccounting::bookShift(core::ShiftCode shift, const Reading& reading) {
    const ShiftTable t = shiftTable(shift);
    db::Binding& rows = window_.data(t.binding);
    db::Binding& stored = window_.data(7);
    requireRow(stored, QStringLiteral("cunchu"));

    run(rows, QStringLiteral("select * from ") + t.table);
    rows.addNew();
    rows.setField(QStringLiteral("riqi"), db::Value::text(reading.today));
    for (int b = 0; b < 4; ++b)
        rows.setField(t.prefix + kBinSuffixes[b],
                      production(reading.shown[b], reading.reported[b], stored.field(kStoredFields[b])));
    rows.update();
    rows.refresh();

    stored.edit();
    for (int b = 0; b < 4; ++b)
        if (reading.reported[b])
            stored.setField(kStoredFields[b], db::Value::text(reading.shown[b]));
    stored.update();
    stored.refresh();
}

void ShiftAccounting::bookDay(const Reading& reading) {
    db::Binding& days = window_.data(3);
    db::Binding& stored = window_.data(4);
    run(days, QStringLiteral("select * from yuebao"));
    run(stored, QStringLiteral("select * from cunchu2"));
    requireRow(stored, QStringLiteral("cunchu2"));

    days.addNew();
    days.setField(QStringLiteral("riqi"), db::Value::text(reading.today));
    for (int b = 0; b < 4; ++b)
        days.setField(kStoredFields[b],
                      production(reading.shown[b], reading.reported[b], stored.field(kStoredFields[b] + u'L')));
    days.update();
    days.refresh();

    stored.edit();
    for (int b = 0; b < 4; ++b)
        if (reading.reported[b])
            stored.setField(kStoredFields[b] + u'L', db::Value::text(reading.shown[b]));
    stored.update();
    stored.refresh();
}

}  // namespace blend::shift
