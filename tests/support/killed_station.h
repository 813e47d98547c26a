#pragma once

#include <QString>

namespace blend::test {

// Runs the console driver (tests/uplink/crash_driver.cpp, its path in driver) on the program folder
// until it has booked shift 2, then kills it with SIGKILL, as a power cut would. Returns what went
// wrong, or an empty text.
QString bookThenKill(const QString& driver, const QString& folder);

}  // namespace blend::test
