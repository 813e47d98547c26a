#pragma once

#include <string>

namespace blend::report::helper {

// The CUPS default destination, asked afresh before every print (CUPS_SERVER, when set, names the
// server). Throws Failure: kNoPrinter when there is none, kRefused when it does not accept jobs.
std::string defaultDestination();

// The highest job id the destination has had (completed jobs included), 0 for none: a print that
// reached CUPS leaves a higher one.
int lastJobId(const std::string& destination);

}  // namespace blend::report::helper
