/*
 * Looks up the default CUPS queue and returns its name, or throws when there is none or it refuses
 * jobs.
 */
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
    // Copied because cupsFreeDests releases the name and the options; accepting must also be
    // evaluated before that call.
    const std::string name = dest->name;
    const char* accepting = cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
    // A destination without this option counts as accepting.
    const bool refuses = accepting && std::strcmp(accepting, "false") == 0;
    cupsFreeDests(1, dest);
    if (refuses)
        throw Failure{protocol::kRefused, name};
    return name;
}

}  // namespace blend::report::helper
