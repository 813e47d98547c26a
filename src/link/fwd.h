#pragma once

// The links' classes by name, for headers that only pass them by pointer or reference.
namespace blend::link {
class MeterPoll;
class PortLink;
}  // namespace blend::link
