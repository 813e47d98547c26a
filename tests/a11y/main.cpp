// Test main of the assistive-technology tests: a display (Xvfb with xfwm4) and a session bus of the
// test's own, on which the accessibility bus is started on demand, then a QApplication on that
// display with Qt's AT-SPI bridge on. What the tests read of the station's windows they read as a
// screen reader does, over AT-SPI, from a second process (atspi_tree.py).
#include "app/station.h"
#include "atspi.h"
#include "support/session_bus.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QProcess>
#include <cstdio>

namespace blend::test {

namespace {

XSession* session = nullptr;
SessionBus* bus = nullptr;

class AccessibleDesktop : public ::testing::Environment {
public:
    AccessibleDesktop(int& argc, char** argv) : argc_(argc), argv_(argv) {}

    void SetUp() override {
        QProcess probe;
        probe.start(QStringLiteral(BLEND_SYSTEM_PYTHON), {QStringLiteral("-c"), QStringLiteral("import pyatspi")});
        if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
            std::fprintf(stderr, "accessibility tests: %s cannot import pyatspi (scripts/install-deps): %s\n",
                         BLEND_SYSTEM_PYTHON, probe.readAllStandardError().constData());
            std::exit(1);
        }
        try {
            session = new XSession;
            bus = new SessionBus(session->display());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "accessibility tests: %s\n", e.what());
            std::exit(1);
        }
        qputenv("DISPLAY", session->display().toUtf8());
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        qunsetenv("AT_SPI_BUS_ADDRESS");
        app_ = std::make_unique<QApplication>(argc_, argv_);
        app::prepareApplication(*app_);
    }
    void TearDown() override {
        app_.reset();
        delete bus;
        bus = nullptr;
        delete session;
        session = nullptr;
    }

private:
    int& argc_;
    char** argv_;
    std::unique_ptr<QApplication> app_;
};

}  // namespace

XSession& xSession() {
    return *session;
}

}  // namespace blend::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new blend::test::AccessibleDesktop(argc, argv));
    return RUN_ALL_TESTS();
}
