#pragma once

// The hub and what it carries by name, for headers that only pass them by pointer or reference.
namespace blend::events {
class StationEvents;
struct Booking;
enum class PortState;
}  // namespace blend::events
