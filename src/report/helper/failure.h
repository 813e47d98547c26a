#pragma once

#include <string>
#include <string_view>

namespace blend::report::helper {

// A request that failed: one of the protocol's error codes and a detail text for the operator's
// message (UTF-8).
struct Failure {
    std::string_view code;
    std::string detail;
};

}  // namespace blend::report::helper
