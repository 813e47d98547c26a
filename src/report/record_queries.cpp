#include "report/record_queries.h"

#include "db/binding.h"
#include "db/shift_history.h"
#include "events/station_events.h"
#include "report/report_printer.h"
#include "report/report_session.h"
#include "widgets/message_box.h"

#include <QDateEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>

namespace blend::report {

namespace {

const QString kInfo = QStringLiteral("提示");

// Year first and zero-padded, so text order is date order: "2024-09-30" sorts before "2024-10-01".
// The SQL bounds on riqi and the d1 > d2 check in rangeQuery depend on this.
QString pickerDate(const QDateEdit* picker) {
    return picker->date().toString(QStringLiteral("yyyy-MM-dd"));
}

// What makes two armed reports the same report: its kind, date and every figure. A press on the
// same report (re-armed by the same query, say) reuses the job title of the press before.
QString reportKey(const DayReport& r) {
    QString key = QStringLiteral("day ") + r.date.toString(Qt::ISODate);
    for (int s = 0; s < 3; ++s)
        for (int b = 0; b < 4; ++b)
            key += u' ' + r.bins[s][b].toText() + QString::number(int(r.zeroBooked[s][b]));
    return key;
}
QString reportKey(const MonthReport& r) {
    QString key = QStringLiteral("month ") + r.date.toString(QStringLiteral("yyyy-MM"));
    for (const MonthLine& line : r.lines) {
        key += u'|' + line.riqi;
        for (int b = 0; b < 4; ++b)
            key += u' ' + line.bins[b].toText() + QString::number(int(line.zeroBooked[b]));
    }
    return key;
}

// Six letters and digits that cannot be mistaken for one another on a printer's panel.
QString newTag() {
    static const QString alphabet = QStringLiteral("ABCDEFGHJKMNPQRSTUVWXYZ23456789");
    QString tag;
    // bounded() excludes its argument, so the index stays within the 31 characters. The alphabet
    // leaves out I, L, O, 0 and 1.
    for (int i = 0; i < 6; ++i)
        tag += alphabet[QRandomGenerator::global()->bounded(alphabet.size())];
    return tag;
}

}  // namespace

// helperProgram_ is built from parts_, not from the moved-from parameter; this works because
// parts_ is declared, and so initialised, before it. ui_ relies on the same order.
RecordQueries::RecordQueries(ReportParts parts, QObject* parent)
    : QObject(parent),
      parts_(std::move(parts)),
      helperProgram_(parts_.programFolder + QStringLiteral("/blendstation-report")) {
    // The selection, not the click: assistive technology (AT-SPI's toggle) selects an option without
    // clicking it. Only the option selected acts; the one that lost the selection does not.
    for (QRadioButton* option : {ui_.month, ui_.day, ui_.range})
        connect(option, &QRadioButton::toggled, this, [this](bool selected) {
            if (selected)
                onOptionSelected();
        });
    connect(ui_.query, &QPushButton::clicked, this, &RecordQueries::onQuery);
    connect(ui_.print, &QPushButton::clicked, this, &RecordQueries::onPrint);
}

RecordQueries::~RecordQueries() = default;

std::array<const db::Binding*, 3> RecordQueries::shiftBindings() const {
    return {parts_.shiftRows[core::ShiftCode::First], parts_.shiftRows[core::ShiftCode::Second],
            parts_.shiftRows[core::ShiftCode::Third]};
}

void RecordQueries::onPrint() {
    // The event loop runs while the helper works, so a second press could arrive in the middle of
    // the first.
    if (printing_)
        return;
    printing_ = true;
    auto& state = parts_.state;
    // The session is kept for later presses because earlierJob reads from it the job floor noted
    // for a title.
    if (!session_)
        session_ = std::make_unique<ReportSession>(helperProgram_, helperArguments_);
    state.reportSessionStarted = true;
    ReportPrinter printer(*session_, parts_.programFolder);

    // The office works in the helper; the console keeps polling and ticking meanwhile, and this
    // dialog keeps the operator from starting anything else.
    QProgressDialog progress(parts_.window);
    progress.setWindowTitle(QStringLiteral("打印"));
    progress.setCancelButton(nullptr);
    progress.setRange(0, 0);
    progress.setMinimumDuration(0);
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setAutoClose(false);
    progress.setAutoReset(false);

    QStringList notes;
    bool failed = false;
    bool queued = false;
    // Tells what became of one report; true when it counts as printed.
    const auto tell = [&](const QString& name, const ReportPrinter::Outcome& o) {
        using Result = ReportPrinter::Outcome::Result;
        if (o.result == Result::Printed)
            notes << QStringLiteral("%1已打印：%2").arg(name, o.text);
        else if (o.result == Result::Queued)
            notes << QStringLiteral("%1还没有打印出来：%2").arg(name, o.text);
        else
            notes << QStringLiteral("%1没有打印：\n%2").arg(name, o.text);
        if (!o.pdfCopy.isEmpty())
            notes.back() += QStringLiteral("\nPDF 副本：%1").arg(o.pdfCopy);
        if (!o.warning.isEmpty())
            notes.back() += QStringLiteral("\n但是：%1").arg(o.warning);
        failed = failed || o.result == Result::Failed;
        queued = queued || o.result == Result::Queued;
        return o.result == Result::Printed;
    };

    if (state.reportReady[0] != core::kFalse) {
        // With the flag up but nothing armed, the report is taken from the bindings' present rows
        // and the picker's present date.
        if (!armedDay_)
            armedDay_ = dayReportFrom(ui_.from->date(), shiftBindings());
        const QString key = reportKey(*armedDay_);
        // A known key gives back its old title and the fresh tag is dropped. earlierJob looks for
        // a job under that title, so a new title here could put the report on paper twice.
        const QString title = jobTitles_.value(key, dayJobTitle(armedDay_->date, newTag()));
        // Stored before printing, so that a failed or queued outcome leaves the title for the next
        // press.
        jobTitles_.insert(key, title);
        progress.setLabelText(QStringLiteral("正在打印日报表，请稍候……"));
        progress.show();
        const auto outcome = printer.printDay(*armedDay_, title);
        const bool printed = tell(QStringLiteral("日报表"), outcome);
        if (outcome.result == ReportPrinter::Outcome::Result::Failed)
            emit parts_.events.reportNotPrinted(events::ReportKind::Day, armedDay_->date, notes.back());
        if (printed) {
            ui_.print->setEnabled(false);
            state.reportReady[0] = core::kFalse;
            // Emitted while armedDay_ still holds the date. Dropping the title afterwards means
            // that the same figures, queried and printed again later, go out as a new job.
            emit parts_.events.reportPrinted(events::ReportKind::Day, armedDay_->date, outcome.text);
            armedDay_.reset();
            jobTitles_.remove(key);
        }
    }
    // After a failed or queued day report the month is not tried; it stays armed with its flag up
    // and gets its turn on a later press.
    if (!failed && !queued && state.reportReady[1] != core::kFalse) {
        if (!armedMonth_)
            armedMonth_ = monthReportFrom(ui_.from->date(), parts_.yuebao);
        const QString key = reportKey(*armedMonth_);
        const QString title = jobTitles_.value(key, monthJobTitle(armedMonth_->date, newTag()));
        jobTitles_.insert(key, title);
        progress.setLabelText(QStringLiteral("正在打印月报表，请稍候……"));
        progress.show();
        const auto outcome = printer.printMonth(*armedMonth_, title);
        const bool printed = tell(QStringLiteral("月报表"), outcome);
        if (outcome.result == ReportPrinter::Outcome::Result::Failed)
            emit parts_.events.reportNotPrinted(events::ReportKind::Month, armedMonth_->date, notes.back());
        if (printed) {
            state.reportReady[1] = core::kFalse;
            ui_.print->setEnabled(false);
            emit parts_.events.reportPrinted(events::ReportKind::Month, armedMonth_->date, outcome.text);
            armedMonth_.reset();
            jobTitles_.remove(key);
        }
    }
    progress.close();

    // A report not printed stays armed: once the fault is mended or the printer released, the same
    // press prints it, or finds the job it sent and tells what became of it.
    if (failed || queued)
        ui_.print->setEnabled(true);
    if (failed)
        notes << QStringLiteral("排除故障后可再按“打  印”重新打印。");
    else if (queued)
        notes << QStringLiteral(
            "报表仍在等待打印：打印机或任务恢复后会自动打印出来。之后再按“打  印”只核对这个任务，"
            "不会再打印一份。");
    // At most one of the two is set, because a day report that failed or queued keeps the month
    // from running.
    const QString title = failed   ? QStringLiteral("打印失败")
                          : queued ? QStringLiteral("等待打印")
                                   : QStringLiteral("打印");
    if (!notes.isEmpty())
        widgets::showMessage(parts_.window, title, notes.join(QStringLiteral("\n\n")));
    printing_ = false;
}

// Dropping the session makes the next press build one with the new program. onPrint's printer
// holds a reference to the session, so call this between presses only.
void RecordQueries::setReportHelper(const QString& program, const QStringList& arguments) {
    helperProgram_ = program;
    helperArguments_ = arguments;
    session_.reset();
}

// Day and month need one date, range needs two. Choosing range disables printing but clears
// neither the armed reports nor their flags.
void RecordQueries::onOptionSelected() {
    if (ui_.month->isChecked() || ui_.day->isChecked()) {
        ui_.from->setEnabled(true);
        ui_.to->setEnabled(false);
        ui_.query->setEnabled(true);
    } else if (ui_.range->isChecked()) {
        ui_.from->setEnabled(true);
        ui_.to->setEnabled(true);
        ui_.query->setEnabled(true);
        ui_.print->setEnabled(false);
    }
}

void RecordQueries::onQuery() {
    // column() in report_data.cpp also throws DbError, for a missing field. Both arming queries
    // build the report before touching the flags, so an error there leaves an earlier armed report
    // as it was.
    try {
        if (ui_.day->isChecked())
            dayQuery();
        else if (ui_.month->isChecked())
            monthQuery();
        else if (ui_.range->isChecked())
            rangeQuery();
    } catch (const db::DbError& e) {
        widgets::showMessage(parts_.window, QStringLiteral("错误"), QStringLiteral("查询失败：%1").arg(e.message()));
    }
}

void RecordQueries::dayQuery() {
    auto& state = parts_.state;
    const QDate date = ui_.from->date();
    const QString d = pickerDate(ui_.from);
    for (auto shift : core::kShifts) {
        db::Binding& rows = *parts_.shiftRows[shift];
        rows.setRecordSource(QStringLiteral("select * from %1 where riqi='%2'").arg(core::shiftRecord(shift).table, d));
        rows.refresh();
    }
    // Read before the first message box: while a box waits, a handover may re-point a binding.
    const DayReport found = dayReportFrom(date, shiftBindings());

    // Every shift missing in one message, in shift order.
    QStringList missing;
    for (int s = 0; s < 3; ++s) {
        state.dayShiftFound[s] = found.shiftFound[s] ? core::kTrue : core::kFalse;
        if (!found.shiftFound[s])
            missing << core::shiftName(core::kShifts[s]);
    }
    if (!missing.isEmpty())
        widgets::showMessage(parts_.window, kInfo,
                             QStringLiteral("所查询日期没有%1记录").arg(missing.join(QStringLiteral("、"))));
    if (found.shiftFound[0] || found.shiftFound[1] || found.shiftFound[2]) {
        ui_.print->setEnabled(true);
        state.reportReady[0] = core::kTrue;
        armedDay_ = found;
    } else {
        ui_.print->setEnabled(false);
    }
}

void RecordQueries::monthQuery() {
    const QDate date = ui_.from->date();
    db::Binding& data3 = parts_.yuebao;
    // Every month runs to "-31": text comparison takes in each of its days and nothing of the next.
    data3.setRecordSource(QStringLiteral("select * from yuebao where riqi>='") +
                          date.toString(QStringLiteral("yyyy-MM-01")) + QStringLiteral("'") +
                          QStringLiteral(" and riqi<=") + QStringLiteral("'") +
                          date.toString(QStringLiteral("yyyy-MM")) + QStringLiteral("-31' "));
    data3.refresh();
    if (data3.atEnd()) {
        // Shifts booked this month, but not yet its first shift 3: the day rows come with those.
        const bool shiftsBooked =
            data3.database() && db::hasShiftRows(*data3.database(), date.toString(QStringLiteral("yyyy-MM-01")),
                                                 date.toString(QStringLiteral("yyyy-MM")) + QStringLiteral("-31"));
        widgets::showMessage(parts_.window, kInfo,
                             shiftsBooked ? QStringLiteral("本月还没有日记录（日记录在三班交班时写入）")
                                          : QStringLiteral("当月没有记录"));
        return;
    }
    armedMonth_ = monthReportFrom(date, data3);
    ui_.print->setEnabled(true);
    parts_.state.reportReady[1] = core::kTrue;
}

void RecordQueries::rangeQuery() {
    const QString d1 = pickerDate(ui_.from);
    const QString d2 = pickerDate(ui_.to);
    if (d1 > d2) {
        widgets::showMessage(parts_.window, QStringLiteral("错误"), QStringLiteral("日期上下范围选择错误，请重新输入"));
        return;
    }
    // These are the bindings dayQuery reads, and they may now hold several days. A day report
    // armed earlier is its own copy and keeps its figures.
    for (auto shift : core::kShifts) {
        db::Binding& b = *parts_.shiftRows[shift];
        b.setRecordSource(QStringLiteral("select * from %1 where riqi>='%2'").arg(core::shiftRecord(shift).table, d1) +
                          QStringLiteral(" and riqi<=") + QStringLiteral("'%1'").arg(d2));
        b.refresh();
    }
}

}  // namespace blend::report
