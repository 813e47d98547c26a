#pragma once

#include "cups_jobs.h"

#include <com/sun/star/awt/XRequestCallback.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>

#include <sys/types.h>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace blend::report::helper {

// What one cell gets: a number or a text.
using CellValue = std::variant<double, std::string>;

// One LibreOffice Calc, headless and invisible, on a private pipe with a profile of its own, and the
// one workbook open in it. Every operation throws Failure; one that finds the office gone reports
// kOfficeLost and forgets it, so the next start() starts a new one.
class Office {
public:
    // work: the folder that takes the office's profile and log.
    Office(std::string soffice, std::string work, css::uno::Reference<css::uno::XComponentContext> local);
    ~Office();  // ends the office
    Office(const Office&) = delete;
    Office& operator=(const Office&) = delete;

    // Starts and connects the office unless it is running; returns its process group.
    pid_t start();
    // Asks the office to end, waits for it, kills it if it will not; removes its profile.
    void shutdown();

    void open(const std::string& path);
    void sheet(const std::string& name);
    // Writes a block of rows × columns cells from its top left cell, cells given row by row:
    // numbers stay numbers, texts stay texts (never read as numbers or dates), an empty text
    // blanks its cell.
    void putRange(const std::string& sheet, int top, int left, int rows, int columns,
                  const std::vector<CellValue>& cells);
    // Prints the sheet as a job named title + ".xls" and follows the job (cups_jobs.h).
    JobReport print(const std::string& sheet, const std::string& title);
    // The sheet as PDF at path: the file last printed when the sheet has not changed since.
    void exportPdf(const std::string& sheet, const std::string& path);
    void store();
    void close();

private:
    bool officeAlive();
    void forget();
    std::string logTail(std::size_t lines) const;
    void lost(std::string_view during, const std::string& why);
    css::uno::Reference<css::sheet::XSpreadsheet> sheetRef(const std::string& name) const;
    [[noreturn]] void rethrow(std::string_view code);
    // Exports the sheet as PDF to path; a failure throws code and leaves no file.
    void writePdf(const css::uno::Reference<css::sheet::XSpreadsheet>& sheet, const std::string& path,
                  std::string_view code);
    void dropPrinted();
    // Runs work on the office's main thread and waits for it; rethrows what it threw.
    void onMainThread(const std::function<void()>& work);

    std::string soffice_;
    std::string work_;
    css::uno::Reference<css::uno::XComponentContext> local_;
    css::uno::Reference<css::frame::XDesktop2> desktop_;
    css::uno::Reference<css::awt::XRequestCallback> callbacks_;
    css::uno::Reference<css::lang::XComponent> document_;
    std::map<std::string, css::uno::Reference<css::sheet::XSpreadsheet>> sheets_;
    pid_t pid_ = 0;
    int endStatus_ = 0;
    std::string folder_;  // profile and log of the running office
    std::string pipe_;    // the name of its UNO pipe
    // The PDF the last print sent, in folder_, while the workbook stays as it was printed.
    struct PrintedPdf {
        std::string sheet;
        std::string path;
    };
    std::optional<PrintedPdf> printed_;
};

}  // namespace blend::report::helper
