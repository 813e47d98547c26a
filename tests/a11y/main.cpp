// Test main of the assistive-technology tests: a display (Xvfb with xfwm4) and a session bus of the
// test's own, on which the accessibility bus is started on demand, then a QApplication on that
// display with Qt's AT-SPI bridge on. What the tests read of the station's windows they read as a
// screen reader does, over AT-SPI, from a second process (atspi_tree.py).
#include "app/station.h"
#include "atspi.h"
#include "support/session_bus.h"
#include "support/x_desktop.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace blend::test {

namespace {

class AccessibleDesktop : public XDesktop {
public:
    AccessibleDesktop(int& argc, char** argv) : XDesktop(argc, argv, "accessibility tests", app::prepareApplication) {}

    void SetUp() override {
        QProcess probe;
        probe.start(QStringLiteral(BLEND_SYSTEM_PYTHON), {QStringLiteral("-c"), QStringLiteral("import pyatspi")});
        if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
            std::fprintf(stderr, "%s: %s cannot import pyatspi (scripts/install-deps): %s\n", name(),
                         BLEND_SYSTEM_PYTHON, probe.readAllStandardError().constData());
            std::exit(1);
        }
        XDesktop::SetUp();
    }

protected:
    void startServices(const XSession& session) override { bus_ = std::make_unique<SessionBus>(session.display()); }
    void endServices() override { bus_.reset(); }
    void setApplicationEnvironment() override {
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        qunsetenv("AT_SPI_BUS_ADDRESS");
    }

private:
    std::unique_ptr<SessionBus> bus_;
};

}  // namespace

}  // namespace blend::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new blend::test::AccessibleDesktop(argc, argv));
    return RUN_ALL_TESTS();
}
