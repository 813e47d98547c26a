#pragma once

#include <QString>

namespace blend::app {

// What the user service's failure unit shows once the service manager has stopped restarting the
// station after repeated abnormal ends. The last end is read from the MONITOR_* variables the
// service manager hands that unit. Returns 0 when the operator asks for another start, 1 otherwise.
int showGaveUpNotice();

// The text of that notice for an end as the service manager reports it (MONITOR_SERVICE_RESULT,
// MONITOR_EXIT_CODE, MONITOR_EXIT_STATUS); empty values where it gave none.
QString gaveUpText(const QString& result, const QString& exitCode, const QString& exitStatus);

}  // namespace blend::app
