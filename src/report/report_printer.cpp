#include "report/report_printer.h"

#include "report/report_session.h"

#include "core/blend_math.h"

#include <QDir>
#include <QFileInfo>

namespace blend::report {

namespace {

const QString kMonthSheet = QStringLiteral("sheet1");
const QString kDaySheet = QStringLiteral("sheet2");

// How long one request may take. The first start includes the office's own start-up, which a
// loaded machine stretches to several seconds.
constexpr int kStartMs = 90000;
constexpr int kPrintMs = 90000;
constexpr int kRequestMs = 30000;

QString numberField(double v) {
    return QString::number(v, 'g', 17);
}

// The two fields of one cell in a put or range request: numbers go as numbers, anything else as
// its text.
void addCell(QStringList& fields, const db::Value& value) {
    const auto& raw = value.raw();
    if (std::holds_alternative<std::int64_t>(raw) || std::holds_alternative<double>(raw))
        fields << QStringLiteral("n") << numberField(value.toNumber());
    else
        fields << QStringLiteral("s") << value.toText();
}

// What an unbooked shift shows in its cells, and the marks of a figure booked 0 for a reason: ※ set
// aside (to be written by hand), △ its meter not read (its tonnes come with the next booking, so
// writing them in as well would count them twice). All are texts, so the workbook's totals and shares
// pass them by; the workbook's note cells explain the marks, and a workbook without them still prints
// the cells.
const QString kNotBooked = QStringLiteral("—");

db::Value marked(const db::Value& value, db::ZeroKind kind) {
    if (kind == db::ZeroKind::None)
        return value;
    const auto& raw = value.raw();
    const bool number = std::holds_alternative<std::int64_t>(raw) || std::holds_alternative<double>(raw);
    return db::Value::text((number ? core::formatDecimal(value.toNumber(), 1) : value.toText()) +
                           (kind == db::ZeroKind::SetAside ? u'※' : u'△'));
}

QString cupsPage(const QString& printer) {
    return QStringLiteral("http://localhost:631/printers/") + printer;
}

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
        return QStringLiteral(
                   "打印机 %1 拒绝接受打印任务，报表没有送出。\n请在 CUPS 管理页面 %2 让它重新接受任务，"
                   "或执行 cupsaccept %1。")
            .arg(r.detail, cupsPage(r.detail));
    if (c == QStringLiteral("cups"))
        return QStringLiteral("无法向打印服务 CUPS 查询打印任务%1").arg(detail);
    if (c == QStringLiteral("cancelled"))
        return QStringLiteral("打印任务被取消或中止，报表没有打印出来（%1）").arg(r.detail);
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

// What became of a job, from the fields of the helper's job report (line_protocol.h).
ReportPrinter::Outcome jobOutcome(const QStringList& f, bool earlier) {
    using Result = ReportPrinter::Outcome::Result;
    const QString verdict = f.value(0), id = f.value(1), printer = f.value(2), name = f.value(3);
    const QString jobReasons = f.value(4).isEmpty() ? QString() : QStringLiteral("（%1）").arg(f.value(4));
    const QString printerReasons = f.value(5).isEmpty() ? QString() : QStringLiteral("（%1）").arg(f.value(5));
    const QString job = QStringLiteral("打印任务 %1-%2“%3”").arg(printer, id, name);
    // A printer that cannot be reached says so only in words (its state message), not in a reason
    // keyword: those words go to the operator.
    const QString fine = f.value(5).isEmpty() ? QStringLiteral("打印机接受任务，没有报告故障")
                                              : QStringLiteral("打印机报告：%1").arg(f.value(5));

    ReportPrinter::Outcome o;
    o.result = Result::Printed;
    if (verdict == QStringLiteral("completed")) {
        o.text = QStringLiteral("%1已在打印机 %2 上打印完毕。").arg(job, printer);
    } else if (verdict == QStringLiteral("printing")) {
        o.text = QStringLiteral("%1已送到打印机 %2，正在打印（%3）。").arg(job, printer, fine);
    } else if (verdict == QStringLiteral("waiting")) {
        o.text = QStringLiteral("%1已送到打印机 %2，在队列中等待打印（%3）。").arg(job, printer, fine);
    } else {
        o.result = Result::Queued;
        const QString jobs = QStringLiteral("http://localhost:631/jobs/");
        if (verdict == QStringLiteral("held"))
            o.text = QStringLiteral(
                         "%1在打印机 %2 的队列中被挂起%3，放行后才会打印出来。\n"
                         "请在 CUPS 管理页面 %4 放行该任务（Release Job），或执行 lp -i %5 -H resume。")
                         .arg(job, printer, jobReasons, jobs, id);
        else if (verdict == QStringLiteral("job-stopped"))
            o.text = QStringLiteral(
                         "%1在打印机 %2 的队列中已停止%3，恢复后才会打印出来。\n"
                         "请检查打印机 %2，然后在 CUPS 管理页面 %4 恢复打印机和该任务，或执行 cupsenable %2。")
                         .arg(job, printer, jobReasons, cupsPage(printer));
        else if (verdict == QStringLiteral("printer-stopped"))
            o.text = QStringLiteral(
                         "%1已在打印机 %2 的队列中，但打印机已停用%3，打印机恢复后才会打印出来。\n"
                         "请排除打印机的故障，然后在 CUPS 管理页面 %4 恢复打印机（Resume Printer），"
                         "或执行 cupsenable %2。")
                         .arg(job, printer, printerReasons, cupsPage(printer));
        else if (verdict == QStringLiteral("printer-rejecting"))
            o.text = QStringLiteral(
                         "%1已在打印机 %2 的队列中，但打印机已设为拒绝接受任务（可能正在维护），"
                         "维护结束后才会打印出来。\n请在 CUPS 管理页面 %3 让它重新接受任务，或执行 cupsaccept %2。")
                         .arg(job, printer, cupsPage(printer));
        else if (verdict == QStringLiteral("printer-fault"))
            o.text = QStringLiteral(
                         "%1已在打印机 %2 的队列中，但打印机报告故障%3，排除故障后才会打印出来。\n"
                         "请检查打印机（电源、网线、纸张、墨粉），或在 CUPS 管理页面 %4 查看。")
                         .arg(job, printer, printerReasons, cupsPage(printer));
        else
            o.text = QStringLiteral("%1在打印机 %2 的队列中，状态不明（%3）。").arg(job, printer, verdict);
    }
    if (earlier)
        o.text = QStringLiteral("上次按“打  印”时已送出，这次没有再打印一份。") + o.text;
    return o;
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
        written_ = true;
        call(putRequest(sheet, row, column, value));
    }

    // Writes a block of cells in one request: cells holds its rows one after the other.
    void putRange(const QString& sheet, int top, int left, int columns, const std::vector<db::Value>& cells) {
        if (!error_.isEmpty() || cells.empty())
            return;
        written_ = true;
        call(rangeRequest(sheet, top, left, columns, cells));
    }

    void print(const QString& sheet, const QString& title, const QString& pdfFolder, const QString& pdfStem) {
        if (!error_.isEmpty())
            return;
        const auto sent = session_.call({QStringLiteral("print"), sheet, title}, kPrintMs);
        if (!sent.ok) {
            note(sent, sheet);
            return;
        }
        job_ = jobOutcome(sent.fields, false);
        if (!QDir().mkpath(pdfFolder)) {
            warnings_ << QStringLiteral("PDF 副本没有保存：无法建立文件夹 %1").arg(pdfFolder);
            return;
        }
        const QString path = ReportPrinter::freePdfPath(pdfFolder, pdfStem);
        const auto r = session_.call({QStringLiteral("pdf"), sheet, path}, kPrintMs);
        if (r.ok)
            pdfCopy_ = path;
        else
            warnings_ << describe(r, book_, sheet);
    }

    // Blanks the written cells of a block: runs after a failed fill or print too, as long as the
    // workbook is open in a live office, so that what is saved is the blank workbook.
    void blank(const QString& sheet, int top, int left, int rows, int columns) {
        if (!usable() || blankFailed_)
            return;
        const std::vector<db::Value> empty(static_cast<std::size_t>(rows) * columns, db::Value::text(QString()));
        const auto r = session_.call(
            empty.size() == 1 ? putRequest(sheet, top, left, empty[0]) : rangeRequest(sheet, top, left, columns, empty),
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
        if (job_) {
            // At the printer already: what failed after the print is told, and the job decides.
            ReportPrinter::Outcome o = *job_;
            if (!error_.isEmpty())
                warnings_.prepend(error_);
            o.warning = warnings_.join(u'\n');
            o.pdfCopy = pdfCopy_;
            return o;
        }
        ReportPrinter::Outcome o;
        o.text = error_;
        return o;
    }

private:
    bool usable() const { return open_ && !lost_; }

    static QStringList putRequest(const QString& sheet, int row, int column, const db::Value& value) {
        QStringList fields{QStringLiteral("put"), sheet, QString::number(row), QString::number(column)};
        addCell(fields, value);
        return fields;
    }

    static QStringList rangeRequest(const QString& sheet, int top, int left, int columns,
                                    const std::vector<db::Value>& cells) {
        const auto rows = static_cast<int>(cells.size()) / columns;
        QStringList fields{QStringLiteral("range"), sheet, QString::number(top), QString::number(left)};
        fields << QString::number(rows) << QString::number(columns);
        for (const db::Value& cell : cells)
            addCell(fields, cell);
        return fields;
    }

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
    std::optional<ReportPrinter::Outcome> job_;  // set once the job reached the print server
    bool blankFailed_ = false;
    bool written_ = false;  // nothing written, nothing to save
    QString error_;
    QStringList warnings_;
    QString pdfCopy_;
};

}  // namespace

ReportPrinter::ReportPrinter(ReportSession& session, QString programFolder)
    : session_(session), programFolder_(std::move(programFolder)) {}

QString ReportPrinter::freePdfPath(const QString& folder, const QString& stem) {
    const auto taken = [](const QString& path) {
        const QFileInfo file(path);
        return file.exists() || file.isSymLink();  // a dangling link is someone's name too
    };
    QString path = QStringLiteral("%1/%2.pdf").arg(folder, stem);
    for (int n = 2; taken(path); ++n)
        path = QStringLiteral("%1/%2-%3.pdf").arg(folder, stem).arg(n);
    return path;
}

std::optional<ReportPrinter::Outcome> ReportPrinter::earlierJob(const QString& title) {
    const std::optional<int> floor = session_.jobFloor(title);
    if (!floor) {
        // A title's first press: no job can carry it yet. Where the server's jobs stand now is what
        // a later press of the same title looks above.
        const auto r = session_.call({QStringLiteral("lastjob")}, kRequestMs);
        bool number = false;
        const int last = r.fields.value(0).toInt(&number);
        if (!r.ok || !number) {
            Outcome o;
            o.text = describe(r, bookPath(), {});
            return o;
        }
        session_.setJobFloor(title, last);
        return std::nullopt;
    }
    const auto r = session_.call({QStringLiteral("job"), title, QString::number(*floor)}, kPrintMs);
    if (!r.ok) {
        // Not knowing whether it went out already, printing it again could make a second copy.
        Outcome o;
        o.text = describe(r, bookPath(), {});
        return o;
    }
    if (r.fields.value(0) == QStringLiteral("none"))
        return std::nullopt;
    return jobOutcome(r.fields, true);
}

ReportPrinter::Outcome ReportPrinter::printDay(const DayReport& report, const QString& title) {
    if (auto earlier = earlierJob(title))
        return *earlier;
    Cycle cycle(session_, bookPath());
    if (cycle.begin()) {
        cycle.put(kDaySheet, 2, 1, db::Value::text(dayTitle(report.date)));
        // C5:E8, a row per bin, a column per shift.
        std::vector<db::Value> cells;
        for (int bin = 0; bin < 4; ++bin)
            for (int shift = 0; shift < 3; ++shift)
                cells.push_back(report.shiftFound[shift]
                                    ? marked(report.bins[shift][bin], report.zeroBooked[shift][bin])
                                    : db::Value::text(kNotBooked));
        cycle.putRange(kDaySheet, 5, 3, 3, cells);
        cycle.print(kDaySheet, title, reportsFolder(),
                    QStringLiteral("day-%1").arg(report.date.toString(QStringLiteral("yyyy-MM-dd"))));
        // The title stays: the workbook keeps the last day printed.
        cycle.blank(kDaySheet, 5, 3, 4, 3);
    }
    return cycle.finish();
}

ReportPrinter::Outcome ReportPrinter::printMonth(const MonthReport& report, const QString& title) {
    if (auto earlier = earlierJob(title))
        return *earlier;
    Cycle cycle(session_, bookPath());
    if (cycle.begin()) {
        cycle.put(kMonthSheet, 2, 1, db::Value::text(monthTitle(report.date)));
        // From A4 down, a row per date: the date, then a column per bin; 31 rows at most (A4:E34).
        std::vector<db::Value> cells;
        for (const MonthLine& line : report.lines) {
            if (cells.size() == 31 * 5)
                break;
            cells.push_back(db::Value::text(line.riqi));
            for (int bin = 0; bin < 4; ++bin)
                cells.push_back(marked(line.bins[bin], line.zeroBooked[bin]));
        }
        cycle.putRange(kMonthSheet, 4, 1, 5, cells);
        cycle.print(kMonthSheet, title, reportsFolder(),
                    QStringLiteral("month-%1").arg(report.date.toString(QStringLiteral("yyyy-MM"))));
        cycle.blank(kMonthSheet, 2, 1, 1, 1);
        cycle.blank(kMonthSheet, 4, 1, 31, 5);
    }
    return cycle.finish();
}

}  // namespace blend::report
