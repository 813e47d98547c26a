#include "office.h"

#include "cups_destination.h"
#include "cups_jobs.h"
#include "failure.h"
#include "report/line_protocol.h"

#include <cups/cups.h>
#include <com/sun/star/awt/AsyncCallback.hpp>
#include <com/sun/star/awt/XCallback.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/util/CloseVetoException.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/implbase1.hxx>
#include <osl/file.hxx>
#include <rtl/ref.hxx>
#include <rtl/ustring.hxx>

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

using namespace com::sun::star;
using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace blend::report::helper {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kConnectTimeout = std::chrono::seconds(90);
constexpr auto kQuitTimeout = std::chrono::seconds(15);
// Longest any one operation may take before the office counts as hung.
constexpr auto kCallTimeout = std::chrono::seconds(80);

// A fresh profile sets explicitly what the office would otherwise take from its defaults: one sheet
// printed at a time, no warning about the .xls format, no lock files beside BOOK.xls.
const char* const kRegistry = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Print/Other"><prop oor:name="AllSheets" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Save/Document"><prop oor:name="WarnAlienFormat" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="UseLocking" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)";

rtl::OUString ou(const std::string& s) {
    return rtl::OUString(s.data(), static_cast<sal_Int32>(s.size()), RTL_TEXTENCODING_UTF8);
}
std::string utf8(const rtl::OUString& s) {
    return rtl::OUStringToOString(s, RTL_TEXTENCODING_UTF8).getStr();
}

beans::PropertyValue property(const char* name, const Any& value) {
    beans::PropertyValue p;
    p.Name = rtl::OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

Sequence<beans::PropertyValue> properties(std::initializer_list<beans::PropertyValue> list) {
    Sequence<beans::PropertyValue> seq(static_cast<sal_Int32>(list.size()));
    sal_Int32 i = 0;
    for (const auto& p : list)
        seq.getArray()[i++] = p;
    return seq;
}

rtl::OUString fileUrl(const std::string& path) {
    rtl::OUString url;
    if (osl::FileBase::getFileURLFromSystemPath(ou(path), url) != osl::FileBase::E_None)
        throw Failure{protocol::kRequest, "不是有效的文件路径：" + path};
    return url;
}

std::string systemError(int error) {
    return std::strerror(error);
}

// Work handed to the office's main thread. Calls made from notify() go back to the office with the
// identity of the thread that called notify, so the office runs them on its main thread: its own
// event loop (painting, timers, print progress) can then never run beside them, which otherwise
// crashes it now and then in the middle of setting the active sheet or printing.
class MainThreadCall : public cppu::WeakImplHelper1<awt::XCallback> {
public:
    explicit MainThreadCall(std::function<void()> work) : work_(std::move(work)) {}

    void SAL_CALL notify(const Any&) override {
        {
            std::lock_guard lock(mutex_);
            if (cancelled_)
                return;
            started_ = true;
        }
        std::exception_ptr error;
        try {
            work_();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(mutex_);
        error_ = error;
        done_ = true;
        finished_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable finished_;
    bool cancelled_ = false;
    bool started_ = false;
    bool done_ = false;
    std::exception_ptr error_;

private:
    std::function<void()> work_;
};

int removeEntry(const char* path, const struct stat*, int, FTW*) {
    return ::remove(path);
}

void removeTree(const std::string& folder) {
    if (!folder.empty())
        ::nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

Office::Office(std::string soffice, std::string work, Reference<uno::XComponentContext> local)
    : soffice_(std::move(soffice)), work_(std::move(work)), local_(std::move(local)) {}

Office::~Office() {
    shutdown();
}

bool Office::officeAlive() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0)
        return true;
    if (r == pid_)
        endStatus_ = status;
    pid_ = 0;
    return false;
}

void Office::lost(std::string_view during, const std::string& why) {
    // Told on stderr, which reaches the station's log: the office's own last words go with its
    // profile folder.
    std::string how = "still running";
    if (!officeAlive()) {
        if (WIFSIGNALED(endStatus_))
            how = "killed by signal " + std::to_string(WTERMSIG(endStatus_));
        else if (WIFEXITED(endStatus_))
            how = "exit status " + std::to_string(WEXITSTATUS(endStatus_));
    }
    std::fprintf(stderr, "blendstation-report: the office went away during %.*s (%s): %s\n%s\n",
                 static_cast<int>(during.size()), during.data(), how.c_str(), why.c_str(), logTail(20).c_str());
    forget();
}

void Office::forget() {
    printed_.reset();  // in the folder removed below
    sheets_.clear();
    document_.clear();
    desktop_.clear();
    callbacks_.clear();
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    removeTree(folder_);
    folder_.clear();
    // An office that ended itself removes its pipe; one that was killed leaves it behind.
    if (!pipe_.empty())
        ::unlink(("/tmp/OSL_PIPE_" + std::to_string(::getuid()) + "_" + pipe_).c_str());
    pipe_.clear();
}

std::string Office::logTail(std::size_t lines) const {
    std::ifstream log(folder_ + "/office.log");
    std::string line;
    std::vector<std::string> kept;
    while (std::getline(log, line)) {
        if (line.find("javaldx") != std::string::npos || line.empty())
            continue;  // a harmless start-up notice
        kept.push_back(line);
        if (kept.size() > lines)
            kept.erase(kept.begin());
    }
    std::string tail;
    for (const auto& l : kept)
        tail += (tail.empty() ? "" : "\n") + l;
    return tail;
}

pid_t Office::start() {
    if (desktop_.is() && officeAlive()) {
        // An office that died while idle may not have been reaped yet; ask it something cheap.
        try {
            desktop_->getCurrentComponent();
            return pid_;
        } catch (const uno::Exception&) {
        }
    }
    forget();

    std::string pattern = work_ + "/office-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw Failure{protocol::kOfficeStart, "无法建立临时文件夹：" + systemError(errno)};
    folder_ = pattern;
    const std::string profile = folder_ + "/profile";
    ::mkdir(profile.c_str(), 0700);
    ::mkdir((profile + "/user").c_str(), 0700);
    std::ofstream(profile + "/user/registrymodifications.xcu") << kRegistry;

    static int instance = 0;
    pipe_ = "blendstation-report-" + std::to_string(::getpid()) + "-" + std::to_string(++instance);
    const std::string accept = "--accept=pipe,name=" + pipe_ + ";urp;StarOffice.ComponentContext";
    const std::string userInstallation = "-env:UserInstallation=" + utf8(fileUrl(profile));
    const std::string log = folder_ + "/office.log";

    const pid_t pid = ::fork();
    if (pid < 0)
        throw Failure{protocol::kOfficeStart, "fork：" + systemError(errno)};
    if (pid == 0) {
        // Its own process group, ended as one; no descriptor of the helper's pipe: an office that
        // outlives the helper must not hold the station's line open.
        ::setpgid(0, 0);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
        ::execl(soffice_.c_str(), "soffice", "--headless", "--invisible", "--norestore", "--nologo", "--nodefault",
                "--nolockcheck", accept.c_str(), userInstallation.c_str(), static_cast<char*>(nullptr));
        std::fprintf(stderr, "cannot run %s: %s\n", soffice_.c_str(), std::strerror(errno));
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    pid_ = pid;

    Reference<bridge::XUnoUrlResolver> resolver = bridge::UnoUrlResolver::create(local_);
    const rtl::OUString url = ou("uno:pipe,name=" + pipe_ + ";urp;StarOffice.ComponentContext");
    const auto deadline = Clock::now() + kConnectTimeout;
    Reference<uno::XComponentContext> remote;
    for (;;) {
        try {
            remote.set(resolver->resolve(url), UNO_QUERY_THROW);
            break;
        } catch (const connection::NoConnectException&) {
        } catch (const uno::Exception& e) {
            const std::string why = utf8(e.Message);
            forget();
            throw Failure{protocol::kOfficeStart, why};
        }
        if (!officeAlive()) {
            std::string why = logTail(1);
            forget();
            throw Failure{protocol::kOfficeStart, why.empty() ? soffice_ + " 启动后立即退出" : why};
        }
        if (Clock::now() > deadline) {
            forget();
            throw Failure{protocol::kOfficeStart, soffice_ + " 启动后没有响应"};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    try {
        desktop_ = frame::Desktop::create(remote);
        callbacks_ = awt::AsyncCallback::create(remote);
    } catch (const uno::Exception& e) {
        const std::string why = utf8(e.Message);
        forget();
        throw Failure{protocol::kOfficeStart, why};
    }
    return pid_;
}

void Office::shutdown() {
    if (desktop_.is()) {
        try {
            if (document_.is())
                close();
        } catch (...) {
        }
        try {
            desktop_->terminate();
        } catch (...) {
            // The bridge goes down with the office; whatever it says then does not matter.
        }
    }
    sheets_.clear();
    document_.clear();
    desktop_.clear();
    callbacks_.clear();
    const auto deadline = Clock::now() + kQuitTimeout;
    while (officeAlive() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    forget();
}

void Office::onMainThread(const std::function<void()>& work) {
    if (!callbacks_.is())
        throw Failure{protocol::kRequest, "表格程序没有启动"};
    rtl::Reference<MainThreadCall> call(new MainThreadCall(work));
    callbacks_->addCallback(Reference<awt::XCallback>(call.get()), Any());
    const auto deadline = Clock::now() + kCallTimeout;
    std::unique_lock lock(call->mutex_);
    while (!call->finished_.wait_for(lock, std::chrono::milliseconds(100), [&] { return call->done_; })) {
        const bool hung = Clock::now() > deadline;
        if (officeAlive() && !hung)
            continue;
        if (!call->started_) {
            call->cancelled_ = true;
            lock.unlock();
            if (hung) {
                lost("a call", "no answer");
                throw Failure{protocol::kOfficeLost, "表格程序没有响应"};
            }
            throw lang::DisposedException(ou("the office ended"), Reference<uno::XInterface>());
        }
        // Running in notify: once the office is gone its calls fail at once and it returns.
        if (hung) {
            lock.unlock();
            ::kill(-pid_, SIGKILL);
            lock.lock();
        }
        call->finished_.wait(lock, [&] { return call->done_; });
    }
    if (call->error_)
        std::rethrow_exception(call->error_);
}

[[noreturn]] void Office::rethrow(std::string_view code) {
    try {
        throw;
    } catch (const Failure&) {
        throw;
    } catch (const lang::DisposedException& e) {
        // The bridge to the office is gone.
        const std::string why = utf8(e.Message);
        lost(code, why);
        throw Failure{protocol::kOfficeLost, why};
    } catch (const uno::Exception& e) {
        const std::string why = utf8(e.Message);
        if (!officeAlive()) {
            lost(code, why);
            throw Failure{protocol::kOfficeLost, why};
        }
        throw Failure{code, why};
    }
}

Reference<sheet::XSpreadsheet> Office::sheetRef(const std::string& name) const {
    const auto it = sheets_.find(name);
    if (it == sheets_.end())
        throw Failure{protocol::kRequest, "工作表没有取得：" + name};
    return it->second;
}

void Office::open(const std::string& path) {
    if (!desktop_.is())
        throw Failure{protocol::kRequest, "表格程序没有启动"};
    if (document_.is())
        close();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw Failure{errno == ENOENT ? protocol::kMissing : protocol::kOpen, systemError(errno)};
    if (!S_ISREG(st.st_mode))
        throw Failure{protocol::kOpen, "不是文件"};
    if (::access(path.c_str(), R_OK | W_OK) != 0)
        throw Failure{protocol::kReadOnly, systemError(errno)};
    const rtl::OUString url = fileUrl(path);
    bool spreadsheet = false, readOnly = false;
    try {
        onMainThread([&] {
            Reference<frame::XComponentLoader> loader(desktop_, UNO_QUERY_THROW);
            document_ = loader->loadComponentFromURL(url, ou("_blank"), 0, properties({property("Hidden", Any(true))}));
            Reference<frame::XStorable> storable(document_, UNO_QUERY);
            spreadsheet = Reference<sheet::XSpreadsheetDocument>(document_, UNO_QUERY).is() && storable.is();
            readOnly = storable.is() && storable->isReadonly();
        });
    } catch (...) {
        rethrow(protocol::kOpen);
    }
    if (!document_.is())
        throw Failure{protocol::kOpen, "表格程序无法读取这个文件"};
    if (!spreadsheet) {
        close();
        throw Failure{protocol::kOpen, "不是电子表格"};
    }
    if (readOnly) {
        close();
        throw Failure{protocol::kReadOnly, "表格程序只能以只读方式打开"};
    }
}

void Office::sheet(const std::string& name) {
    if (!document_.is())
        throw Failure{protocol::kRequest, "报表文件没有打开"};
    try {
        onMainThread([&] {
            Reference<sheet::XSpreadsheetDocument> spreadsheet(document_, UNO_QUERY_THROW);
            Reference<container::XNameAccess> sheets(spreadsheet->getSheets(), UNO_QUERY_THROW);
            if (!sheets->hasByName(ou(name)))
                throw Failure{protocol::kSheet, name};
            sheets_[name].set(sheets->getByName(ou(name)), UNO_QUERY_THROW);
        });
    } catch (...) {
        rethrow(protocol::kSheet);
    }
}

void Office::putRange(const std::string& sheet, int top, int left, int rows, int columns,
                      const std::vector<CellValue>& cells) {
    auto s = sheetRef(sheet);
    dropPrinted();
    if (rows < 1 || columns < 1 || cells.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns))
        throw Failure{protocol::kRequest, "单元格区域的大小不对"};
    // One data array for the whole block: a call into the office per cell costs far more than the
    // writing itself.
    Sequence<Sequence<Any>> data(rows);
    auto cell = cells.begin();
    for (sal_Int32 r = 0; r < rows; ++r) {
        Sequence<Any> line(columns);
        Any* values = line.getArray();
        for (sal_Int32 c = 0; c < columns; ++c, ++cell) {
            if (const auto* number = std::get_if<double>(&*cell))
                values[c] <<= *number;
            else
                values[c] <<= ou(std::get<std::string>(*cell));
        }
        data.getArray()[r] = line;
    }
    try {
        onMainThread([&] {
            Reference<sheet::XCellRangeData> range(
                s->getCellRangeByPosition(left - 1, top - 1, left + columns - 2, top + rows - 2), UNO_QUERY_THROW);
            range->setDataArray(data);
        });
    } catch (...) {
        rethrow(protocol::kRequest);
    }
}

JobReport Office::print(const std::string& sheet, const std::string& title) {
    auto s = sheetRef(sheet);  // taken by a sheet request first, as for every other use
    if (title.empty() || title.find('/') != std::string::npos || title.front() == '.')
        throw Failure{protocol::kRequest, "打印任务名称不对：" + title};
    const std::string destination = defaultDestination();
    // The printer gets the sheet as PDF, the file the kept copy is then made from, in a job of the
    // report's name. The office's own print path costs several times that: it had to save the
    // workbook as a copy of that name (it names a job after its file), load it and render it again.
    dropPrinted();
    const std::string pdf = folder_ + "/print.pdf";
    writePdf(s, pdf, protocol::kPrint);
    printed_ = PrintedPdf{sheet, pdf};
    // ".xls" as the office's jobs had it: a job from before is found by the same name.
    const std::string jobName = title + ".xls";
    const int id = cupsPrintFile(destination.c_str(), pdf.c_str(), jobName.c_str(), 0, nullptr);
    if (id <= 0) {
        if (cupsLastError() == IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS)
            throw Failure{protocol::kRefused, destination};
        throw Failure{protocol::kPrint, cupsLastErrorString() ? cupsLastErrorString() : "CUPS"};
    }
    return followJob(id, kFollowWindow);
}

void Office::exportPdf(const std::string& sheet, const std::string& path) {
    auto s = sheetRef(sheet);
    // Written aside and renamed: a kept copy is whole or not there.
    const std::string part = path + ".part";
    if (printed_ && printed_->sheet == sheet) {
        // Nothing was written since the print: the copy is the very file the printer got.
        std::error_code error;
        std::filesystem::copy_file(printed_->path, part, std::filesystem::copy_options::overwrite_existing, error);
        if (error) {
            ::remove(part.c_str());
            throw Failure{protocol::kPdf, error.message()};
        }
    } else {
        writePdf(s, part, protocol::kPdf);
    }
    if (::rename(part.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::remove(part.c_str());
        throw Failure{protocol::kPdf, systemError(error)};
    }
}

void Office::writePdf(const Reference<sheet::XSpreadsheet>& sheet, const std::string& path, std::string_view code) {
    try {
        const rtl::OUString url = fileUrl(path);
        onMainThread([&] {
            Reference<frame::XStorable> storable(document_, UNO_QUERY_THROW);
            const auto filterData = properties({property("Selection", Any(sheet))});
            storable->storeToURL(url, properties({property("FilterName", Any(ou("calc_pdf_Export"))),
                                                  property("FilterData", Any(filterData))}));
        });
    } catch (...) {
        ::remove(path.c_str());
        rethrow(code);
    }
}

void Office::dropPrinted() {
    if (printed_)
        ::remove(printed_->path.c_str());
    printed_.reset();
}

void Office::store() {
    if (!document_.is())
        throw Failure{protocol::kRequest, "报表文件没有打开"};
    try {
        onMainThread([&] { Reference<frame::XStorable>(document_, UNO_QUERY_THROW)->store(); });
    } catch (...) {
        rethrow(protocol::kStore);
    }
}

void Office::close() {
    dropPrinted();
    sheets_.clear();
    if (!document_.is())
        return;
    Reference<lang::XComponent> document = document_;
    document_.clear();
    try {
        onMainThread([&] {
            Reference<util::XCloseable> closeable(document, UNO_QUERY);
            if (closeable.is())
                closeable->close(true);
            else
                document->dispose();
        });
    } catch (const util::CloseVetoException&) {
        // Kept open by something inside the office; the office owns it from here.
    } catch (...) {
        rethrow(protocol::kRequest);
    }
}

}  // namespace blend::report::helper
