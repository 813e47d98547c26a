#pragma once

class QObject;

namespace blend::app {

// SIGTERM (the session or the service manager stopping the station, as at a shutdown through the
// exit dialog), SIGINT and SIGHUP end the event loop with status 0 instead of killing the process,
// so the station ends as cleanly as at any other stop. Call once, with the application.
void quitOnTerminationSignals(QObject* application);

}  // namespace blend::app
