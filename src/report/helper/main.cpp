// blendstation-report: the station's report helper. Reads requests from stdin and answers each on
// stdout (report/line_protocol.h); drives one LibreOffice Calc through UNO. It is the only program
// of the station that links the LibreOffice libraries, so that the station starts without them and
// an office that crashes takes nothing but this helper's current request with it.
//
//     blendstation-report [--office <soffice>] [--work <folder>]
//
// The office's profile and log go into a new folder under --work (default: $TMPDIR or /tmp).
// Ends the office and itself at "quit" or when stdin closes (the station went away).
#include "cups_jobs.h"
#include "failure.h"
#include "office.h"
#include "report/line_protocol.h"

#include <cppuhelper/bootstrap.hxx>
#include <rtl/bootstrap.hxx>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace blend::report;
using helper::Failure;

namespace {

const std::string kProgramDir = LIBREOFFICE_PROGRAM_DIR;

const char* const kUsage =
    "usage: blendstation-report [--office <soffice>] [--work <folder>]\n"
    "The station's report helper: the station starts it at the first print and talks to it on\n"
    "stdin and stdout, one request a line. Not meant to be run by hand.\n"
    "  --office <soffice>  the office to start (default " LIBREOFFICE_PROGRAM_DIR
    "/soffice)\n"
    "  --work <folder>     where the office's profile and log go (default $TMPDIR or /tmp)\n"
    "  -h, --help          this text\n";

rtl::OUString ascii(const std::string& s) {
    return rtl::OUString::createFromAscii(s.c_str());
}

int toInt(const std::string& text) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < 1 || v > 1048576)
        throw Failure{protocol::kRequest, "行号或列号不对：" + text};
    return v;
}

int toJobId(const std::string& text) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < 0)
        throw Failure{protocol::kRequest, "打印任务号不对：" + text};
    return v;
}

double toDouble(const std::string& text) {
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
        throw Failure{protocol::kRequest, "不是数值：" + text};
    return v;
}

// The cells of a put or range request from field first on: pairs of "n" <number> or "s" <text>.
// All are read before any is written, so that a malformed request writes nothing.
std::vector<helper::CellValue> cellValues(const std::vector<std::string>& f, std::size_t first) {
    std::vector<helper::CellValue> cells;
    cells.reserve((f.size() - first) / 2);
    for (std::size_t i = first; i + 1 < f.size(); i += 2) {
        if (f[i] == "n")
            cells.emplace_back(toDouble(f[i + 1]));
        else if (f[i] == "s")
            cells.emplace_back(f[i + 1]);
        else
            throw Failure{protocol::kRequest, "未知的值类型：" + f[i]};
    }
    return cells;
}

std::vector<std::string> reportFields(const helper::JobReport& r) {
    return {r.verdict, std::to_string(r.job.id), r.job.printer, r.job.name, r.job.reasons, r.printerReasons};
}

void need(const std::vector<std::string>& f, std::size_t n) {
    if (f.size() != n)
        throw Failure{protocol::kRequest, "请求的字段数不对：" + protocol::joinLine(f)};
}

struct Helper {
    std::string soffice = kProgramDir + "/soffice";
    std::string work;
    std::optional<std::string> bootstrapError;
    std::unique_ptr<helper::Office> office;

    void bootstrap() {
        try {
            // The bootstrap values come from the installed office only: by default the runtime would
            // also read blendstation-reportrc beside this program, in the program folder the station's
            // user may write, and load the components a services file named there lists.
            rtl::Bootstrap::setIniFilename(ascii("file://" + kProgramDir + "/fundamentalrc"));
            // The URE of the installed office, and its office types, which the local registry lacks.
            rtl::Bootstrap::set(ascii("URE_BOOTSTRAP"),
                                ascii("vnd.sun.star.pathname:" + kProgramDir + "/fundamentalrc"));
            rtl::Bootstrap::set(ascii("URE_MORE_TYPES"), ascii("file://" + kProgramDir + "/types/offapi.rdb"));
            office = std::make_unique<helper::Office>(soffice, work, cppu::defaultBootstrap_InitialComponentContext());
        } catch (const css::uno::Exception& e) {
            bootstrapError = rtl::OUStringToOString(e.Message, RTL_TEXTENCODING_UTF8).getStr();
        }
    }

    helper::Office& theOffice() {
        if (!office)
            throw Failure{protocol::kOfficeStart, "UNO：" + bootstrapError.value_or(std::string())};
        return *office;
    }

    // Runs one request; returns the fields of its "ok" after the "ok".
    std::vector<std::string> run(const std::vector<std::string>& f) {
        const std::string& op = f[0];
        if (op == "start") {
            need(f, 1);
            return {std::to_string(theOffice().start())};
        }
        if (op == "lastjob") {
            need(f, 1);
            return {std::to_string(helper::lastJobId())};
        }
        if (op == "job") {
            need(f, 3);
            // A job found here went out at an earlier press, which may have been cut short (the
            // helper or the office killed after the job reached the server).
            const auto job = helper::liveJobNamed(f[1] + ".xls", toJobId(f[2]));
            if (!job)
                return {"none"};
            return reportFields(helper::followJob(job->id, helper::kFollowWindow));
        }
        if (op == "open") {
            need(f, 2);
            theOffice().open(f[1]);
        } else if (op == "sheet") {
            need(f, 2);
            theOffice().sheet(f[1]);
        } else if (op == "put") {
            need(f, 6);
            theOffice().putRange(f[1], toInt(f[2]), toInt(f[3]), 1, 1, cellValues(f, 4));
        } else if (op == "range") {
            if (f.size() < 6)
                need(f, 6);
            const int rows = toInt(f[4]), columns = toInt(f[5]);
            need(f, 6 + 2 * static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
            theOffice().putRange(f[1], toInt(f[2]), toInt(f[3]), rows, columns, cellValues(f, 6));
        } else if (op == "print") {
            need(f, 3);
            return reportFields(theOffice().print(f[1], f[2]));
        } else if (op == "pdf") {
            need(f, 3);
            theOffice().exportPdf(f[1], f[2]);
        } else if (op == "store") {
            need(f, 1);
            theOffice().store();
        } else if (op == "close") {
            need(f, 1);
            theOffice().close();
        } else {
            throw Failure{protocol::kRequest, "未知的请求：" + op};
        }
        return {};
    }
};

void reply(const std::vector<std::string>& fields) {
    std::cout << protocol::joinLine(fields) << '\n' << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
    // A station that went away shows as the end of stdin; a write to it must not kill the helper
    // before it has ended its office.
    std::signal(SIGPIPE, SIG_IGN);

    Helper h;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--office" && i + 1 < argc) {
            h.soffice = argv[++i];
        } else if (arg == "--work" && i + 1 < argc) {
            h.work = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "blendstation-report: unknown or incomplete argument %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    if (h.work.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        h.work = tmp && *tmp ? tmp : "/tmp";
    }
    h.bootstrap();

    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto fields = protocol::splitLine(line);
        if (fields[0] == "quit") {
            reply({"ok"});
            break;
        }
        try {
            std::vector<std::string> answer{"ok"};
            for (auto& field : h.run(fields))
                answer.push_back(std::move(field));
            reply(answer);
        } catch (const Failure& f) {
            reply({"err", std::string(f.code), f.detail});
        } catch (const css::uno::Exception& e) {
            reply({"err", std::string(protocol::kOfficeLost),
                   rtl::OUStringToOString(e.Message, RTL_TEXTENCODING_UTF8).getStr()});
        } catch (const std::exception& e) {
            reply({"err", std::string(protocol::kRequest), e.what()});
        }
    }
    if (h.office)
        h.office->shutdown();
    return 0;
}
