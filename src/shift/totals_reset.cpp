/*
 * Overwrites the stored bin totals of cunchu and cunchu2 on the administrator's order, either with
 * zeros or with the readings now on the meter labels. Both actions ask first, then hand four
 * values to writeBoth, which puts both rows, the start of their counting and the log entry into
 * one transaction. A DbError leaves writeBoth after the rollback, and the caller turns it into an
 * actionRefused event and a message. The success events are emitted only after the commit has
 * returned.
 */
#include "shift/totals_reset.h"

#include "core/shift.h"
#include "core/shift_rules.h"
#include "db/binding.h"
#include "db/database.h"
#include "db/total_basis.h"
#include "events/station_events.h"
#include "widgets/message_box.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QStringList>
#include <array>

namespace blend::shift {

namespace {

using core::kScaleNames;

// Bins map to columns by index, so values[0] lands in fields[0]. The caller must hold the
// transaction open: nothing here undoes an update that went through before a later step threw.
void writeRow(db::Binding& binding, const std::array<QString, 4>& fields, const std::array<db::Value, 4>& values,
              const QString& select) {
    // The row opened when the dialog loaded: the same single row of the same table.
    binding.edit();
    for (std::size_t i = 0; i < fields.size(); ++i)
        binding.setField(fields[i], values[i]);
    binding.update();
    // Selecting again inside the transaction means that a failed re-read still undoes the update.
    binding.setRecordSource(select);
    binding.refresh();
}

// The same four values into both rows, in one transaction; on a refusal both are re-read and the
// error is passed on.
// The log entry (action, logged) is written in the same transaction.
void writeBoth(db::Binding& dialogData2, db::Binding& dialogData3, const std::array<db::Value, 4>& values,
               events::StationEvents& events, const QString& action, const QJsonObject& logged, const QDateTime& now) {
    try {
        const auto database = dialogData2.database();
        // The preconditions throw DbError as well, so the callers have one failure path for them
        // and for a refused write.
        if (!database)
            throw db::DbError(QStringLiteral("没有打开数据库"));
        // One transaction covers both tables only on one connection.
        if (dialogData3.database() != database)
            throw db::DbError(QStringLiteral("cunchu 与 cunchu2 不在同一个数据库连接上"));
        // Lives inside the try block, so on an exception it is destroyed, and the work rolled
        // back, before the catch block re-reads the rows.
        db::Transaction transaction(*database);
        writeRow(dialogData2, core::kBinTotalFields, values, QStringLiteral("select * from cunchu "));
        writeRow(dialogData3, core::kBinDayTotalFields, values, QStringLiteral("select * from cunchu2 "));
        // Both stored totals count from now: the next booking's span for each bin starts here.
        for (const auto store : {db::TotalStore::Shift, db::TotalStore::Day})
            db::setTotalBasis(*database, store, {true, true, true, true}, now);
        // Stands before the commit so that neither the totals nor their log entry can be stored
        // without the other.
        events.recordInTransaction(action, logged);
        transaction.commit();
    } catch (const db::DbError&) {
        // Rolled back: re-read so the dialog's bindings do not hold values that were never stored.
        for (db::Binding* binding : {&dialogData2, &dialogData3}) {
            // Each refresh has its own try: if the first fails, the second binding is still
            // re-read, and the error passed on stays the one that stopped the write.
            try {
                binding->refresh();
            } catch (const db::DbError&) {
            }
        }
        throw;
    }
}

}  // namespace

void resetStoredTotals(QWidget* dialog, db::Binding& dialogData2, db::Binding& dialogData3,
                       events::StationEvents& events, const core::Clock& clock) {
    // No is the default button, so confirming the box without choosing changes nothing.
    const auto answer =
        widgets::showMessage(dialog, QStringLiteral("警告"),
                             QStringLiteral("请不要在交班时刻进行数据清零,当数据清零后请务必把仪表累计量也清零"),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    const std::array<db::Value, 4> zeros = {db::Value::integer(0), db::Value::integer(0), db::Value::integer(0),
                                            db::Value::integer(0)};
    try {
        // The clock is read after the answer, so the time the question stood open does not move
        // the start of the count back.
        writeBoth(dialogData2, dialogData3, zeros, events, QStringLiteral("totals_reset"), {}, clock.now());
    } catch (const db::DbError& e) {
        const QString message =
            QStringLiteral("数据清零没有完成，存储的累计量（cunchu 与 cunchu2）都保持原样。\n原因：%1")
                .arg(e.message());
        emit events.actionRefused(QStringLiteral("totals_reset"), {}, message);
        widgets::showMessage(dialog, QStringLiteral("错误"), message);
        return;
    }
    emit events.totalsReset();
    widgets::showMessage(dialog, QStringLiteral("提示"), QStringLiteral("数据清零完毕"));
}

void storePresentTotals(QWidget* dialog, const MeterTotals& meters, db::Binding& dialogData2, db::Binding& dialogData3,
                        events::StationEvents& events, const core::Clock& clock) {
    std::array<QString, 4> shown;
    QStringList notReported, stale;
    // The else keeps a bin on one list only: a meter that has not reported yet is not also called
    // stale. isStale counts bins from 1, the arrays from 0.
    for (int b = 0; b < 4; ++b) {
        shown[b] = meters.labels[b]->text();
        if (!core::meterHasReported(shown[b]))
            notReported << kScaleNames[b];
        else if (meters.isStale(b + 1))
            stale << kScaleNames[b];
    }
    // The readings as the log entry keeps them, whether the action is done or refused.
    QJsonArray totals;
    for (const QString& t : shown)
        totals.append(t);
    const QJsonObject logged{{QStringLiteral("totals"), totals}};
    // One unusable meter refuses all four bins. With bin 2 not reported and bin 4 stale, the
    // message gives both reasons, joined by "；".
    if (!notReported.isEmpty() || !stale.isEmpty()) {
        QStringList why;
        if (!notReported.isEmpty())
            why << notReported.join(QStringLiteral("、")) + QStringLiteral("开机后还没有读数");
        if (!stale.isEmpty())
            why << stale.join(QStringLiteral("、")) + QStringLiteral("多次未应答，显示的读数已过时");
        const QString message = QStringLiteral(
                                    "%1，不能记录各秤当前的累计量，存储的累计量没有改动。\n"
                                    "请等各秤都有读数后再按“累计同步”。")
                                    .arg(why.join(QStringLiteral("；")));
        emit events.actionRefused(QStringLiteral("totals_taken_over"), logged, message);
        widgets::showMessage(dialog, QStringLiteral("提示"), message);
        return;
    }

    // The question lists the texts read above, and the same texts are stored after a Yes, even if
    // the labels move on while the box is open.
    QStringList listed;
    for (int b = 0; b < 4; ++b)
        listed << QStringLiteral("%1 %2").arg(kScaleNames[b], shown[b]);
    const auto answer = widgets::showMessage(
        dialog, QStringLiteral("警告"),
        QStringLiteral("将把各秤当前的累计量记为存储的累计量（cunchu 与 cunchu2），下次交班从这些读数起算：\n%1\n"
                       "请不要在交班时刻进行累计同步。是否继续？")
            .arg(listed.join(QStringLiteral("\n"))),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    // Stored as the label text, as a booking stores it.
    std::array<db::Value, 4> values;
    for (int b = 0; b < 4; ++b)
        values[b] = db::Value::text(shown[b]);
    try {
        writeBoth(dialogData2, dialogData3, values, events, QStringLiteral("totals_taken_over"), logged, clock.now());
    } catch (const db::DbError& e) {
        const QString message =
            QStringLiteral("累计同步没有完成，存储的累计量（cunchu 与 cunchu2）都保持原样。\n原因：%1")
                .arg(e.message());
        emit events.actionRefused(QStringLiteral("totals_taken_over"), logged, message);
        widgets::showMessage(dialog, QStringLiteral("错误"), message);
        return;
    }
    emit events.presentTotalsStored(shown);
    widgets::showMessage(
        dialog, QStringLiteral("提示"),
        QStringLiteral("累计同步完毕，存储的累计量（cunchu 与 cunchu2）已记为：\n%1\n下次交班从这些读数起算。")
            .arg(listed.join(QStringLiteral("\n"))));
}

}  // namespace blend::shift
