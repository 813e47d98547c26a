#pragma once

#include <string>

namespace blend::report::helper {

// The CUPS default destination, asked afresh before every print (CUPS_SERVER, when set, names the
// server). Throws Failure: kNoPrinter when there is none, kRefused (with its name) when it does not accept
// jobs.
std::string defaultDestination();

}  // namespace blend::report::helper
