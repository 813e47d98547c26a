#include "report/record_queries.h"

#include "app/form_zhu.h"
#include "app/message_box.h"
#include "db/binding.h"
#include "report/report_printer.h"
#include "report/report_session.h"
#include "ui_form_zhu.h"

#include <QProgressDialog>

namespace blend::report {

namespace {

const QString kInfo = QStringLiteral("提示");

QString pickerDate(const QDateEdit* picker) { return picker->date().toString(QStringLiteral("yyyy-MM-dd")); }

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
    if (state.reportReady[0] != app::kFalse) {
        if (!armedDay_)
            armedDay_ = dayReportFrom(ui.DTPicker1->date(), {&window_.data(2), &window_.data(5), &window_.data(6)});
        progress.setLabelText(QStringLiteral("正在打印日报表，请稍候……"));
        progress.show();
        const auto outcome = printer.printDay(*armedDay_);
        if (outcome.printed) {
            ui.Command9->setEnabled(false);
            state.reportReady[0] = app::kFalse;
            armedDay_.reset();
            if (!outcome.warning.isEmpty())
                notes << QStringLiteral("日报表已打印，但：\n%1").arg(outcome.warning);
        } else {
            failed = true;
            notes << QStringLiteral("日报表没有打印：\n%1").arg(outcome.error);
        }
    }
    if (!failed && state.reportReady[1] != app::kFalse) {
        if (!armedMonth_)
            armedMonth_ = monthReportFrom(ui.DTPicker1->date(), window_.data(3));
        progress.setLabelText(QStringLiteral("正在打印月报表，请稍候……"));
        progress.show();
        const auto outcome = printer.printMonth(*armedMonth_);
        if (outcome.printed) {
            state.reportReady[1] = app::kFalse;
            ui.Command9->setEnabled(false);
            armedMonth_.reset();
            if (!outcome.warning.isEmpty())
                notes << QStringLiteral("月报表已打印，但：\n%1").arg(outcome.warning);
        } else {
            failed = true;
            notes << QStringLiteral("月报表没有打印：\n%1").arg(outcome.error);
        }
    }
    progress.close();

    if (failed) {
        // The report stays armed: once the fault is mended the same press prints it.
        ui.Command9->setEnabled(true);
        notes << QStringLiteral("排除故障后可再按“打  印”重新打印。");
    }
    if (!notes.isEmpty())
        app::showMessage(&window_, failed ? QStringLiteral("打印失败") : kInfo, notes.join(QStringLiteral("\n\n")));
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
        app::showMessage(&window_, QStringLiteral("错误"), QStringLiteral("查询失败：%1").arg(e.message()));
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
        state.dayShiftFound[s] = found.shiftFound[s] ? app::kTrue : app::kFalse;
        if (!found.shiftFound[s])
            app::showMessage(&window_, kInfo, messages[s]);
    }
    if (found.shiftFound[0] || found.shiftFound[1] || found.shiftFound[2]) {
        ui.Command9->setEnabled(true);
        state.reportReady[0] = app::kTrue;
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
        app::showMessage(&window_, kInfo, QStringLiteral("当月没有记录"));
        return;
    }
    armedMonth_ = monthReportFrom(date, data3);
    ui.Command9->setEnabled(true);
    window_.state().reportReady[1] = app::kTrue;
}

void RecordQueries::rangeQuery() {
    auto& ui = window_.ui();
    const QString d1 = pickerDate(ui.DTPicker1);
    const QString d2 = pickerDate(ui.DTPicker2);
    if (d1 > d2) {
        app::showMessage(&window_, QStringLiteral("错误"), QStringLiteral("日期上下范围选择错误，请重新输入"));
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
