#include "cups_jobs.h"

#include "failure.h"
#include "report/line_protocol.h"

#include <cups/cups.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace blend::report::helper {

namespace {

using Clock = std::chrono::steady_clock;
// A job on a queue that takes it at once is done a few milliseconds after it was sent: the first
// looks come soon after one another, then every 100 ms.
constexpr auto kFirstPoll = std::chrono::milliseconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(100);

struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// Sends a request to the server CUPS_SERVER names (the local one by default); throws Failure kCups
// when there is no answer or the server refuses the request. notFoundIsEmpty: an answer "not found"
// is an empty answer, not a failure.
Ipp ask(ipp_t* request, bool notFoundIsEmpty = false) {
    Ipp response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    const ipp_status_t status = cupsLastError();
    if (notFoundIsEmpty && status == IPP_STATUS_ERROR_NOT_FOUND)
        return Ipp(ippNew());
    if (!response || status > IPP_STATUS_OK_CONFLICTING)
        throw Failure{protocol::kCups, cupsLastErrorString() ? cupsLastErrorString() : "no answer"};
    return response;
}

ipp_t* newRequest(ipp_op_t op, const char* uriName, const std::string& uri) {
    ipp_t* request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, uriName, nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return request;
}

void requestAttributes(ipp_t* request, std::initializer_list<const char*> names) {
    const std::vector<const char*> list(names);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(list.size()),
                  nullptr, list.data());
}

// The keywords of a 1setOf keyword attribute, comma-separated, without "none".
std::string keywords(ipp_attribute_t* attr) {
    std::string out;
    for (int i = 0; attr && i < ippGetCount(attr); ++i) {
        const char* k = ippGetString(attr, i, nullptr);
        if (!k || std::string_view(k) == "none")
            continue;
        if (!out.empty())
            out += ',';
        out += k;
    }
    return out;
}

std::string lastSegment(const char* uri) {
    const std::string s = uri ? uri : "";
    return s.substr(s.find_last_of('/') + 1);
}

void readJobAttribute(Job& job, ipp_attribute_t* attr) {
    const std::string_view name = ippGetName(attr);
    if (name == "job-id")
        job.id = ippGetInteger(attr, 0);
    else if (name == "job-name")
        job.name = ippGetString(attr, 0, nullptr);
    else if (name == "job-state")
        job.state = ippGetInteger(attr, 0);
    else if (name == "job-state-reasons")
        job.reasons = keywords(attr);
    else if (name == "job-printer-uri")
        job.printer = lastSegment(ippGetString(attr, 0, nullptr));
}

constexpr std::initializer_list<const char*> kJobAttributes = {"job-id", "job-name", "job-state", "job-state-reasons",
                                                               "job-printer-uri"};

std::vector<Job> allJobs() {
    ipp_t* request = newRequest(IPP_OP_GET_JOBS, "printer-uri", "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    requestAttributes(request, kJobAttributes);
    const Ipp response = ask(request, true);
    std::vector<Job> jobs;
    Job job;
    // One group of job attributes per job, the groups separated by an attribute without a name.
    for (ipp_attribute_t* attr = ippFirstAttribute(response.get()); attr; attr = ippNextAttribute(response.get())) {
        if (!ippGetName(attr) || ippGetGroupTag(attr) != IPP_TAG_JOB) {
            if (job.id > 0)
                jobs.push_back(job);
            job = Job{};
            continue;
        }
        readJobAttribute(job, attr);
    }
    if (job.id > 0)
        jobs.push_back(job);
    return jobs;
}

Job jobById(int id) {
    ipp_t* request = newRequest(IPP_OP_GET_JOB_ATTRIBUTES, "job-uri", "ipp://localhost/jobs/" + std::to_string(id));
    requestAttributes(request, kJobAttributes);
    const Ipp response = ask(request);
    Job job;
    for (ipp_attribute_t* attr = ippFirstAttribute(response.get()); attr; attr = ippNextAttribute(response.get()))
        if (ippGetName(attr) && ippGetGroupTag(attr) == IPP_TAG_JOB)
            readJobAttribute(job, attr);
    job.id = id;
    return job;
}

struct Printer {
    bool known = false;
    int state = IPP_PSTATE_IDLE;
    bool accepting = true;
    std::string reasons;  // printer-state-reasons
    std::string message;  // printer-state-message
};

Printer printerOf(const std::string& name) {
    Printer p;
    if (name.empty())
        return p;
    ipp_t* request = newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, "printer-uri", "ipp://localhost/printers/" + name);
    requestAttributes(request,
                      {"printer-state", "printer-is-accepting-jobs", "printer-state-reasons", "printer-state-message"});
    Ipp response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING)
        return p;  // a queue deleted meanwhile: judged by the job alone
    p.known = true;
    if (auto* a = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM))
        p.state = ippGetInteger(a, 0);
    if (auto* a = ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
        p.accepting = ippGetBoolean(a, 0);
    p.reasons = keywords(ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_KEYWORD));
    if (auto* a = ippFindAttribute(response.get(), "printer-state-message", IPP_TAG_TEXT))
        p.message = ippGetString(a, 0, nullptr) ? ippGetString(a, 0, nullptr) : "";
    return p;
}

bool hasReason(const std::string& reasons, std::string_view reason) {
    std::size_t from = 0;
    while (from <= reasons.size()) {
        const std::size_t end = std::min(reasons.find(',', from), reasons.size());
        if (std::string_view(reasons).substr(from, end - from) == reason)
            return true;
        from = end + 1;
    }
    return false;
}

// A printer that reports a fault (CUPS marks those reasons "-error"; "offline-report" is a
// printer that cannot be reached) does not print what waits for it until someone mends it.
bool reportsFault(const std::string& reasons) {
    std::size_t from = 0;
    while (from < reasons.size()) {
        const std::size_t end = std::min(reasons.find(',', from), reasons.size());
        const std::string_view r = std::string_view(reasons).substr(from, end - from);
        if (r.ends_with("-error") || r.starts_with("offline"))
            return true;
        from = end + 1;
    }
    return false;
}

std::string printerText(const Printer& p) {
    std::string text = p.reasons;
    if (!p.message.empty())
        text += (text.empty() ? "" : "; ") + p.message;
    return text;
}

}  // namespace

int lastJobId() {
    int last = 0;
    for (const Job& job : allJobs())
        last = std::max(last, job.id);
    return last;
}

namespace {

// Every job of that name with an id above after, newest first; a job listed without its name (put
// away by the server) is asked for by id. Only the few jobs since after are asked for.
std::vector<Job> newJobsNamed(const std::string& name, int after) {
    std::vector<Job> jobs = allJobs();
    std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.id > b.id; });
    std::vector<Job> found;
    for (Job& job : jobs) {
        if (job.id <= after)
            break;
        if (job.name.empty()) {
            try {
                job = jobById(job.id);  // asked by id, the server reads the job back in
            } catch (const Failure&) {
                continue;  // gone meanwhile
            }
        }
        if (job.name == name)
            found.push_back(job);
    }
    return found;
}

}  // namespace

std::optional<Job> liveJobNamed(const std::string& name, int after) {
    for (const Job& job : newJobsNamed(name, after)) {
        if (job.state == IPP_JSTATE_CANCELED || job.state == IPP_JSTATE_ABORTED)
            continue;
        if (job.state == IPP_JSTATE_HELD && hasReason(job.reasons, "job-incoming")) {
            cancelJob(job.id);
            continue;
        }
        return job;
    }
    return std::nullopt;
}

void cancelJob(int id) {
    cupsCancelJob2(CUPS_HTTP_DEFAULT, nullptr, id, 0);
}

JobReport followJob(int id, std::chrono::milliseconds window) {
    const auto deadline = Clock::now() + window;
    Clock::duration pause = kFirstPoll;
    for (;;) {
        const Job job = jobById(id);
        const Printer printer = printerOf(job.printer);
        const auto report = [&](std::string_view verdict) {
            return JobReport{std::string(verdict), job, printerText(printer)};
        };
        const bool last = Clock::now() >= deadline;
        switch (job.state) {
            case IPP_JSTATE_COMPLETED:
                return report(protocol::kJobCompleted);
            case IPP_JSTATE_CANCELED:
            case IPP_JSTATE_ABORTED: {
                const std::string how = job.state == IPP_JSTATE_CANCELED ? "canceled" : "aborted";
                throw Failure{protocol::kCancelled, job.printer + "-" + std::to_string(id) + " " + how +
                                                        (job.reasons.empty() ? "" : " (" + job.reasons + ")")};
            }
            case IPP_JSTATE_HELD:
                // Held while its document still comes in: that ends by itself.
                if (!hasReason(job.reasons, "job-incoming") || last)
                    return report(protocol::kJobHeld);
                break;
            case IPP_JSTATE_STOPPED:
                return report(protocol::kJobStopped);
            default:  // pending or processing
                if (printer.known && printer.state == IPP_PSTATE_STOPPED)
                    return report(protocol::kPrinterStopped);
                if (last) {
                    if (printer.known && !printer.accepting)
                        return report(protocol::kPrinterRejecting);
                    if (printer.known && reportsFault(printer.reasons))
                        return report(protocol::kPrinterFault);
                    return report(job.state == IPP_JSTATE_PROCESSING ? protocol::kJobPrinting : protocol::kJobWaiting);
                }
        }
        // The last look comes at the deadline, not a poll interval after it.
        const auto left = deadline - Clock::now();
        std::this_thread::sleep_for(std::clamp(left, Clock::duration::zero(), pause));
        pause = std::min<Clock::duration>(pause * 2, kPollInterval);
    }
}

}  // namespace blend::report::helper
