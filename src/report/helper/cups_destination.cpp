#include "cups_destination.h"

#include "failure.h"
#include "report/line_protocol.h"

#include <cups/cups.h>

#include <cstring>

namespace blend::report::helper {

std::string defaultDestination() {
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (!dest) {
        std::string why = cupsLastErrorString() ? cupsLastErrorString() : "";
        throw Failure{protocol::kNoPrinter, why};
    }
    const std::string name = dest->name;
    const char* accepting = cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
    const char* reason = cupsGetOption("printer-state-reasons", dest->num_options, dest->options);
    const bool refuses = accepting && std::strcmp(accepting, "false") == 0;
    std::string detail = name;
    if (reason && std::strcmp(reason, "none") != 0)
        detail += std::string("（") + reason + "）";
    cupsFreeDests(1, dest);
    if (refuses)
        throw Failure{protocol::kRefused, detail};
    return name;
}

int lastJobId(const std::string& destination) {
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, destination.c_str(), 0, CUPS_WHICHJOBS_ALL);
    int last = 0;
    for (int i = 0; i < n; ++i)
        last = std::max(last, jobs[i].id);
    cupsFreeJobs(n, jobs);
    return last;
}

}  // namespace blend::report::helper
