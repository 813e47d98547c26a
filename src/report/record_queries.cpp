#include "report/record_queries.h"

#include "app/form_zhu.h"
#include "widgets/message_box.h"
#include "db/binding.h"
#include "report/report_printer.h"
#include "report/report_session.h"
#include "ui_form_zhu.h"

#include <QProgressDialog>
#include <QRandomGenerator>

namespace blend::report {

namespace {

const QString kInfo = QStringLiteral("提示");

QString pickerDate(const QDateEdit* picker) { return picker->date().toString(QStringLiteral("yyyy-MM-dd")); }

// What makes two armed reports the same report: its kind, date and every figure. A press on the
// same report (re-armed by the same query, say) reuses the job title of the press before.
QString reportKey(const DayReport& r) {
    QString key = QStringLiteral("day ") + r.date.toString(Qt::ISODate);
    for (const auto& shift : r.bins)
        for (const db::Value& v : shift)
            key += u' ' + v.toText();
    return key;
}
QString reportKey(const MonthReport& r) {
    QString key = QStringLiteral("month ") + r.date.toString(QStringLiteral("yyyy-MM"));
    for (const MonthLine& line : r.lines) {
        key += u'|' + line.riqi;
        for (const db::Value& v : line.bins)
            key += u' ' + v.toText();
    }
    return key;
}

// Six letters and digits that cannot be mistaken for one another on a printer's panel.
QString newTag() {
    static const QString alphabet = QStringLiteral("ABCDEFGHJKMNPQRSTUVWXYZ23456789");
    QString tag;
    for (int i = 0; i < 6; ++i)
        tag += alphabet[QRandomGenerator::global()->bounded(alphabet.size())];
    return tag;
}

}  // namespace

RecordQueries::RecordQueries(app::FormZhu& window)
    : QObject(&window), window_(window),
      helperProgram_(window.environment().programFolder + QStringLiteral("/blendstation-report")) {
    auto& ui = window_.ui();
    for (QRadioButton* option : {ui.Option1, ui.Option2, ui.Option3})
        connect(option, &QRadioButton::clicked, this, &RecordQueries::onOptionClicked);
    connect(ui.Command6, &QPushButton::clicked, this, &RecordQueries::onQuery);
    connect(ui.Command9, &QPushButton::clicked, this, &RecordQueries::onPrint);
}

RecordQueries::~RecordQueries() = default;

void RecordQueries::onPrint() {
    if (printing_)
        return;
    printing_ = true;
    auto& ui = window_.ui();
    auto& state = window_.state();
    if (!session_)
        session_ = std::make_unique<ReportSession>(helperProgram_, helperArguments_);
    state.reportSessionStarted = true;
    ReportPrinter printer(*session_, window_.environment().programFolder);

    // The office works in the helper; the console keeps polling and ticking meanwhile, and this
    // dialog keeps the operator from starting anything else.
    QProgressDialog progress(&window_);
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
        if (!o.warning.isEmpty())
            notes.back() += QStringLiteral("\n但是：%1").arg(o.warning);
        failed = failed || o.result == Result::Failed;
        queued = queued || o.result == Result::Queued;
        return o.result == Result::Printed;
    };

    if (state.reportReady[0] != core::kFalse) {
        if (!armedDay_)
            armedDay_ = dayReportFrom(ui.DTPicker1->date(), {&window_.data(2), &window_.data(5), &window_.data(6)});
        const QString key = reportKey(*armedDay_);
        const QString title = jobTitles_.value(key, dayJobTitle(armedDay_->date, newTag()));
        jobTitles_.insert(key, title);
        progress.setLabelText(QStringLiteral("正在打印日报表，请稍候……"));
        progress.show();
        if (tell(QStringLiteral("日报表"), printer.printDay(*armedDay_, title))) {
            ui.Command9->setEnabled(false);
            state.reportReady[0] = core::kFalse;
            armedDay_.reset();
            jobTitles_.remove(key);
        }
    }
    if (!failed && !queued && state.reportReady[1] != core::kFalse) {
        if (!armedMonth_)
            armedMonth_ = monthReportFrom(ui.DTPicker1->date(), window_.data(3));
        const QString key = reportKey(*armedMonth_);
        const QString title = jobTitles_.value(key, monthJobTitle(armedMonth_->date, newTag()));
        jobTitles_.insert(key, title);
        progress.setLabelText(QStringLiteral("正在打印月报表，请稍候……"));
        progress.show();
        if (tell(QStringLiteral("月报表"), printer.printMonth(*armedMonth_, title))) {
            state.reportReady[1] = core::kFalse;
            ui.Command9->setEnabled(false);
            armedMonth_.reset();
            jobTitles_.remove(key);
        }
    }
    progress.close();

    // A report not printed stays armed: once the fault is mended or the printer released, the same
    // press prints it, or finds the job it sent and tells what became of it.
    if (failed || queued)
        ui.Command9->setEnabled(true);
    if (failed)
        notes << QStringLiteral("排除故障后可再按“打  印”重新打印。");
    else if (queued)
        notes << QStringLiteral(
            "报表仍在等待打印：打印机或任务恢复后会自动打印出来。之后再按“打  印”只核对这个任务，"
            "不会再打印一份。");
    const QString title = failed   ? QStringLiteral("打印失败")
                          : queued ? QStringLiteral("等待打印")
                                   : QStringLiteral("打印");
    if (!notes.isEmpty())
        widgets::showMessage(&window_, title, notes.join(QStringLiteral("\n\n")));
    printing_ = false;
}

void RecordQueries::setReportHelper(const QString& program, const QStringList& arguments) {
    helperProgram_ = program;
    helperArguments_ = arguments;
    session_.reset();
}

void RecordQueries::onOptionClicked() {
    auto& ui = window_.ui();
    // Each option acts only when it is the one selected after the click.
    if (ui.Option1->isChecked() || ui.Option2->isChecked()) {
        ui.DTPicker1->setEnabled(true);
        ui.DTPicker2->setEnabled(false);
        ui.Command6->setEnabled(true);
    } else if (ui.Option3->isChecked()) {
        ui.DTPicker1->setEnabled(true);
        ui.DTPicker2->setEnabled(true);
        ui.Command6->setEnabled(true);
        ui.Command9->setEnabled(false);
    }
}

void RecordQueries::onQuery() {
    auto& ui = window_.ui();
    try {
        if (ui.Option2->isChecked())
            dayQuery();
        else if (ui.Option1->isChecked())
            monthQuery();
        else if (ui.Option3->isChecked())
            rangeQuery();
    } catch (const db::DbError& e) {
        widgets::showMessage(&window_, QStringLiteral("错误"), QStringLiteral("查询失败：%1").arg(e.message()));
    }
}

void RecordQueries::dayQuery() {
    auto& ui = window_.ui();
    auto& state = window_.state();
    const QDate date = ui.DTPicker1->date();
    const QString d = pickerDate(ui.DTPicker1);
    const std::array<db::Binding*, 3> shifts = {&window_.data(2), &window_.data(5), &window_.data(6)};
    const std::array<QString, 3> tables = {QStringLiteral("banchan1"), QStringLiteral("banchan2"),
                                           QStringLiteral("banchan3")};
    for (int s = 0; s < 3; ++s) {
        shifts[s]->setRecordSource(QStringLiteral("select * from %1 where riqi='%2'").arg(tables[s], d));
        shifts[s]->refresh();
    }
    // Read before the first message box: while a box waits, a handover may re-point a binding.
    const DayReport found = dayReportFrom(date, {shifts[0], shifts[1], shifts[2]});

    const std::array<QString, 3> messages = {QStringLiteral("所查询日期没有一班记录"),
                                             QStringLiteral("所查询日期没有二班记录"),
                                             QStringLiteral("所查询日期没有三班记录")};
    for (int s = 0; s < 3; ++s) {
        state.dayShiftFound[s] = found.shiftFound[s] ? core::kTrue : core::kFalse;
        if (!found.shiftFound[s])
            widgets::showMessage(&window_, kInfo, messages[s]);
    }
    if (found.shiftFound[0] || found.shiftFound[1] || found.shiftFound[2]) {
        ui.Command9->setEnabled(true);
        state.reportReady[0] = core::kTrue;
        armedDay_ = found;
    } else {
        ui.Command9->setEnabled(false);
    }
}

void RecordQueries::monthQuery() {
    auto& ui = window_.ui();
    const QDate date = ui.DTPicker1->date();
    db::Binding& data3 = window_.data(3);
    // Every month runs to "-31": text comparison takes in each of its days and nothing of the next.
    data3.setRecordSource(QStringLiteral("select * from yuebao where riqi>='") +
                          date.toString(QStringLiteral("yyyy-MM-01")) + QStringLiteral("'") +
                          QStringLiteral(" and riqi<=") + QStringLiteral("'") +
                          date.toString(QStringLiteral("yyyy-MM")) + QStringLiteral("-31' "));
    data3.refresh();
    if (data3.atEnd()) {
        widgets::showMessage(&window_, kInfo, QStringLiteral("当月没有记录"));
        return;
    }
    armedMonth_ = monthReportFrom(date, data3);
    ui.Command9->setEnabled(true);
    window_.state().reportReady[1] = core::kTrue;
}

void RecordQueries::rangeQuery() {
    auto& ui = window_.ui();
    const QString d1 = pickerDate(ui.DTPicker1);
    const QString d2 = pickerDate(ui.DTPicker2);
    if (d1 > d2) {
        widgets::showMessage(&window_, QStringLiteral("错误"), QStringLiteral("日期上下范围选择错误，请重新输入"));
        return;
    }
    const std::array<std::pair<int, QString>, 3> shifts = {std::pair{2, QStringLiteral("banchan1")},
                                                           std::pair{5, QStringLiteral("banchan2")},
                                                           std::pair{6, QStringLiteral("banchan3")}};
    for (const auto& [n, table] : shifts) {
        db::Binding& b = window_.data(n);
        b.setRecordSource(QStringLiteral("select * from %1 where riqi>='%2'").arg(table, d1) +
                          QStringLiteral(" and riqi<=") + QStringLiteral("'%1'").arg(d2));
        b.refresh();
    }
}

}  // namespace blend::report
