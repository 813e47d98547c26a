#pragma once

// The line protocol between the station and its report helper (blendstation-report), shared by
// both sides. Plain C++: the helper links no Qt.
//
// One request per line from the station, one reply line from the helper for each, in order. A line
// is UTF-8 fields separated by tabs; a field escapes backslash, tab, newline and carriage return
// as \\, \t, \n, \r. Requests (rows and columns count from 1):
//
//     start                                  the office is running and connected (started if not)
//     open    <path>                         opens the workbook, hidden, for writing
//     sheet   <name>                         looks the worksheet up by name
//     put     <sheet> <row> <col> n <number> writes a number into a cell
//     put     <sheet> <row> <col> s <text>   writes a text (an empty text blanks the cell)
//     range   <sheet> <top> <left> <rows> <cols> <cell>...
//                                            writes a block of cells in one go, rows top down,
//                                            each row left to right; a <cell> is two fields as in
//                                            put: n <number> or s <text>
//     print   <sheet> <title>                prints that one sheet, as PDF, to the default CUPS
//                                            destination in a job named <title>.xls, follows the job
//                                            a short while and replies "ok" <job report>
//     lastjob                                replies "ok" <id>: the highest job id the server has
//                                            had (0 for none); needs no office
//     job     <title> <after>                looks for the newest job named <title>.xls with an id
//                                            above <after> that is not cancelled or aborted:
//                                            "ok none", or follows it as print does and replies
//                                            "ok" <job report>; needs no office
//     pdf     <sheet> <path>                 exports that one sheet as PDF: the very file the last
//                                            print sent, when nothing was written since
//     store                                  saves the workbook under its own name and format
//     close                                  closes the workbook without saving
//     quit                                   ends the office and the helper
//
// Replies: "ok" [<detail>...] or "err" <code> <detail>; the codes are the constants below. A job
// report is <verdict> <job id> <printer> <job name> <job reasons> <printer reasons>, the verdict one
// of the kJob... constants, the reasons CUPS's keywords comma-separated (empty for none).

#include <string>
#include <string_view>
#include <vector>

namespace blend::report::protocol {

// Error codes of "err" replies.
inline constexpr std::string_view kOfficeStart = "office-start";  // the office cannot be started
inline constexpr std::string_view kOfficeLost = "office-lost";    // the office went away mid-way
inline constexpr std::string_view kMissing = "missing";           // no workbook at the path
inline constexpr std::string_view kReadOnly = "read-only";        // the workbook cannot be written
inline constexpr std::string_view kOpen = "open";                 // the file is not a workbook
inline constexpr std::string_view kSheet = "sheet";               // no sheet of that name
inline constexpr std::string_view kNoPrinter = "no-printer";      // no default destination
inline constexpr std::string_view kRefused = "refused";           // the destination refuses jobs
inline constexpr std::string_view kPrint = "print";               // printing failed
inline constexpr std::string_view kPdf = "pdf";                   // the PDF copy failed
inline constexpr std::string_view kStore = "store";               // saving failed
inline constexpr std::string_view kRequest = "request";           // a malformed or out-of-order request
inline constexpr std::string_view kCups = "cups";                 // the print server cannot be asked
inline constexpr std::string_view kCancelled = "cancelled";       // the job was cancelled or aborted

// Job verdicts. The first three count as printed: done, or on its way on a printer that takes it.
inline constexpr std::string_view kJobCompleted = "completed";  // the printer has finished it
inline constexpr std::string_view kJobPrinting = "printing";    // still being printed
inline constexpr std::string_view kJobWaiting = "waiting";      // queued, not started yet
// The rest wait for someone: the report comes out only once the printer or the job is released.
inline constexpr std::string_view kJobHeld = "held";                        // the job is held
inline constexpr std::string_view kJobStopped = "job-stopped";              // the job is stopped
inline constexpr std::string_view kPrinterStopped = "printer-stopped";      // the queue is stopped
inline constexpr std::string_view kPrinterRejecting = "printer-rejecting";  // the queue accepts no jobs
inline constexpr std::string_view kPrinterFault = "printer-fault";          // the printer reports a fault

inline std::string escapeField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (char c : field) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// One line, without its newline.
inline std::string joinLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            line += '\t';
        line += escapeField(fields[i]);
    }
    return line;
}

// The fields of one line (its newline already taken off). An unknown escape keeps the character.
inline std::vector<std::string> splitLine(std::string_view line) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            const char e = line[++i];
            fields.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

}  // namespace blend::report::protocol
