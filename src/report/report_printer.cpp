#include "report/report_printer.h"

#include "report/report_session.h"

#include <QDir>

namespace blend::report {

namespace {

const QString kMonthSheet = QStringLiteral("sheet1");
const QString kDaySheet = QStringLiteral("sheet2");

// How long one request may take. The first start includes the office's own start-up, which a
// loaded machine stretches to several seconds.
constexpr int kStartMs = 90000;
constexpr int kPrintMs = 90000;
constexpr int kRequestMs = 30000;

QString numberField(double v) { return QString::number(v, 'g', 17); }

// The operator's message for a failed request.
QString describe(const ReportSession::Reply& r, const QString& book, const QString& sheet) {
    const QString& c = r.code;
    const QString detail = r.detail.isEmpty() ? QString() : QStringLiteral("（%1）").arg(r.detail);
    if (c == QStringLiteral("office-start"))
        return QStringLiteral("无法启动表格程序 LibreOffice%1").arg(detail);
    if (c == QStringLiteral("office-lost"))
        return QStringLiteral("表格程序 LibreOffice 意外退出%1").arg(detail);
    if (c == QStringLiteral("missing"))
        return QStringLiteral("找不到报表文件 %1").arg(book);
    if (c == QStringLiteral("read-only"))
        return QStringLiteral("报表文件 %1 是只读的，无法写入%2").arg(book, detail);
    if (c == QStringLiteral("open"))
        return QStringLiteral("无法打开报表文件 %1%2").arg(book, detail);
    if (c == QStringLiteral("sheet"))
        return QStringLiteral("报表文件 %1 中没有工作表“%2”").arg(book, sheet);
    if (c == QStringLiteral("no-printer"))
        return QStringLiteral("没有设置默认打印机");
    if (c == QStringLiteral("refused"))
        return QStringLiteral("打印机 %1 拒绝接受打印任务").arg(r.detail);
    if (c == QStringLiteral("print"))
        return QStringLiteral("打印失败%1").arg(detail);
    if (c == QStringLiteral("store"))
        return QStringLiteral("报表文件 %1 保存失败%2").arg(book, detail);
    if (c == QStringLiteral("pdf"))
        return QStringLiteral("PDF 副本保存失败%1").arg(detail);
    if (c == ReportSession::kHelper)
        return r.detail;
    return QStringLiteral("报表程序出错%1").arg(detail);
}

// The state of one open-fill-print-blank-save-close cycle.
class Cycle {
public:
    Cycle(ReportSession& session, QString book) : session_(session), book_(std::move(book)) {}

    // Obtains the office, opens the workbook and takes both sheets.
    bool begin() {
        if (!call({QStringLiteral("start")}, kStartMs))
            return false;
        if (!call({QStringLiteral("open"), book_}))
            return false;
        open_ = true;
        return call({QStringLiteral("sheet"), kMonthSheet}, kRequestMs, kMonthSheet) &&
               call({QStringLiteral("sheet"), kDaySheet}, kRequestMs, kDaySheet);
    }

    void put(const QString& sheet, int row, int column, const db::Value& value) {
        if (!error_.isEmpty())
            return;
        const auto& raw = value.raw();
        if (!std::holds_alternative<std::int64_t>(raw) && !std::holds_alternative<double>(raw)) {
            putText(sheet, row, column, value.toText());
            return;
        }
        written_ = true;
        call({QStringLiteral("put"), sheet, QString::number(row), QString::number(column), QStringLiteral("n"),
              numberField(value.toNumber())});
    }
    void putText(const QString& sheet, int row, int column, const QString& text) {
        if (!error_.isEmpty())
            return;
        written_ = true;
        call({QStringLiteral("put"), sheet, QString::number(row), QString::number(column), QStringLiteral("s"), text});
    }

    void print(const QString& sheet, const QString& pdfFolder, const QString& pdfName) {
        if (!error_.isEmpty())
            return;
        if (!call({QStringLiteral("print"), sheet}, kPrintMs))
            return;
        printed_ = true;
        if (!QDir().mkpath(pdfFolder)) {
            warnings_ << QStringLiteral("PDF 副本没有保存：无法建立文件夹 %1").arg(pdfFolder);
            return;
        }
        const auto r = session_.call({QStringLiteral("pdf"), sheet, pdfFolder + u'/' + pdfName}, kPrintMs);
        if (!r.ok)
            warnings_ << describe(r, book_, sheet);
    }

    // Blanks a written cell: runs after a failed fill or print too, as long as the workbook is open
    // in a live office, so that what is saved is the blank workbook.
    void blank(const QString& sheet, int row, int column) {
        if (!usable() || blankFailed_)
            return;
        const auto r = session_.call({QStringLiteral("put"), sheet, QString::number(row), QString::number(column),
                                      QStringLiteral("s"), QString()},
                                     kRequestMs);
        if (!r.ok) {
            blankFailed_ = true;
            note(r, sheet);
        }
    }

    // Saves (unless blanking failed: a workbook with figures left in it is not saved) and closes.
    ReportPrinter::Outcome finish() {
        if (usable()) {
            if (written_ && !blankFailed_) {
                const auto r = session_.call({QStringLiteral("store")}, kRequestMs);
                if (!r.ok)
                    note(r, {});
            }
            session_.call({QStringLiteral("close")}, kRequestMs);
        }
        ReportPrinter::Outcome o;
        o.printed = printed_;
        if (printed_) {
            // On paper already: what failed after the print is told, and the report counts as printed.
            if (!error_.isEmpty())
                warnings_.prepend(error_);
            o.warning = warnings_.join(u'\n');
        } else {
            o.error = error_;
        }
        return o;
    }

private:
    bool usable() const { return open_ && !lost_; }

    bool call(const QStringList& fields, int timeoutMs = kRequestMs, const QString& sheet = {}) {
        const auto r = session_.call(fields, timeoutMs);
        if (!r.ok)
            note(r, sheet);
        return r.ok;
    }

    void note(const ReportSession::Reply& r, const QString& sheet) {
        if (r.code == QStringLiteral("office-lost") || r.code == ReportSession::kHelper)
            lost_ = true;
        const QString text = describe(r, book_, sheet);
        if (error_.isEmpty())
            error_ = text;
        else if (!error_.contains(text))
            error_ += u'\n' + text;
    }

    ReportSession& session_;
    QString book_;
    bool open_ = false;
    bool lost_ = false;
    bool printed_ = false;
    bool blankFailed_ = false;
    bool written_ = false;  // nothing written, nothing to save
    QString error_;
    QStringList warnings_;
};

}  // namespace

ReportPrinter::ReportPrinter(ReportSession& session, QString programFolder)
    : session_(session), programFolder_(std::move(programFolder)) {}

ReportPrinter::Outcome ReportPrinter::printDay(const DayReport& report) {
    Cycle cycle(session_, bookPath());
    if (cycle.begin()) {
        cycle.putText(kDaySheet, 2, 1, dayTitle(report.date));
        for (int shift = 0; shift < 3; ++shift)
            for (int bin = 0; bin < 4; ++bin)
                cycle.put(kDaySheet, 5 + bin, 3 + shift, report.bins[shift][bin]);
        cycle.print(kDaySheet, reportsFolder(),
                    QStringLiteral("day-%1.pdf").arg(report.date.toString(QStringLiteral("yyyy-MM-dd"))));
        // The title stays: the workbook keeps the last day printed.
        for (int row = 5; row <= 8; ++row)
            for (int column = 3; column <= 5; ++column)
                cycle.blank(kDaySheet, row, column);
    }
    return cycle.finish();
}

ReportPrinter::Outcome ReportPrinter::printMonth(const MonthReport& report) {
    Cycle cycle(session_, bookPath());
    if (cycle.begin()) {
        cycle.putText(kMonthSheet, 2, 1, monthTitle(report.date));
        int row = 4;
        for (const MonthLine& line : report.lines) {
            if (row > 34)
                break;
            cycle.putText(kMonthSheet, row, 1, line.riqi);
            for (int bin = 0; bin < 4; ++bin)
                cycle.put(kMonthSheet, row, 2 + bin, line.bins[bin]);
            ++row;
        }
        cycle.print(kMonthSheet, reportsFolder(),
                    QStringLiteral("month-%1.pdf").arg(report.date.toString(QStringLiteral("yyyy-MM"))));
        cycle.blank(kMonthSheet, 2, 1);
        for (int r = 4; r <= 34; ++r)
            for (int column = 1; column <= 5; ++column)
                cycle.blank(kMonthSheet, r, column);
    }
    return cycle.finish();
}

}  // namespace blend::report
