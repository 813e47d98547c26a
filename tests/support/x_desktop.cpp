/*
 * Brings up an X display, the services beside it and then the QApplication, takes them down in
 * reverse, and lends the session to tests through a file-level pointer.
 */
#include "support/x_desktop.h"

#include "support/runtime_dir.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace blend::test {

namespace {

XSession* running = nullptr;

}  // namespace

// QApplication keeps a reference to argc, so the caller's variable must outlive it.
XDesktop::XDesktop(int& argc, char** argv, const char* name, void (*prepare)(QApplication&))
    : argc_(argc), argv_(argv), name_(name), prepare_(prepare) {}

void XDesktop::SetUp() {
    try {
        session_ = std::make_unique<XSession>();
        running = session_.get();
        startServices(*session_);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name_, e.what());
        std::exit(1);
    }
    // Qt reads these while constructing the QApplication, so they must be set before it.
    qputenv("DISPLAY", session_->display().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    setApplicationEnvironment();
    providePrivateRuntimeDir();
    app_ = std::make_unique<QApplication>(argc_, argv_);
    prepare_(*app_);
}

void XDesktop::TearDown() {
    // Goes first because its xcb connection needs the server still running.
    app_.reset();
    endServices();
    running = nullptr;
    session_.reset();
}

void XDesktop::setApplicationEnvironment() {
    qputenv("NO_AT_BRIDGE", "1");
}

XSession& xSession() {
    return *running;
}

}  // namespace blend::test
