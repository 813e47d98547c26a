#pragma once

#include "app/environment.h"
#include "app/form_zhu.h"
#include "support/manual_clock.h"
#include "support/pty_pair.h"
#include "support/qt_print.h"
#include "support/station_folder.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QString>
#include <memory>

namespace blend::test {

// A program folder with a fresh DB1.mdb and both port links on pseudo-terminals, and the
// environment a console is built with.
struct StationFixture {
    StationFolder folder;
    PtyPair com1;  // the meters' side of port 1
    PtyPair com2;  // the controller's side of port 2
    ManualClock clock;
    app::Environment env;

    StationFixture() {
        linkComPort(folder.path(), 1, com1.slavePath());
        linkComPort(folder.path(), 2, com2.slavePath());
        env.programFolder = folder.path();
        env.clock = &clock;
    }

    void sql(const QString& statement) const { folder.openDatabase()->exec(statement); }

    // A console that has run its load step and start; fails the test when start-up fails.
    std::unique_ptr<app::FormZhu> startedConsole() {
        auto window = std::make_unique<app::FormZhu>(env);
        try {
            window->load();
            window->start();
        } catch (const app::StartupFailure& f) {
            ADD_FAILURE() << "start-up failed: " << f.message().toStdString();
        }
        return window;
    }
};

// The load step and the start of a console, and the check of DB1.mdb that runs on after them: the
// start-up failure's message, empty when it started.
inline QString startupFailure(app::FormZhu& window) {
    try {
        window.load();
        window.start();
        window.finishStartupChecks();
    } catch (const app::StartupFailure& f) {
        return f.message();
    }
    return {};
}
inline QString startupFailure(const app::Environment& env) {
    app::FormZhu window(env);
    return startupFailure(window);
}

// Runs a timer's tick now, as its timeout would.
inline void fireTimer(QObject& window, const char* name) {
    auto* timer = window.findChild<QObject*>(QString::fromLatin1(name));
    ASSERT_NE(timer, nullptr) << name;
    ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout"));
}

}  // namespace blend::test
