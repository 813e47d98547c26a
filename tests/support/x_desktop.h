#pragma once

#include "support/x_session.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <memory>

namespace blend::test {

// The gtest environment of a test program whose windows are real X windows: the display
// (XSession) comes up first, then the program's QApplication on it (xcb), readied by `prepare` as
// the station readies its own. When the display will not come up the program says why under its
// name and exits 1.
//
//     ::testing::AddGlobalTestEnvironment(
//         new blend::test::XDesktop(argc, argv, "kiosk tests", blend::app::prepareApplication));
class XDesktop : public ::testing::Environment {
public:
    XDesktop(int& argc, char** argv, const char* name, void (*prepare)(QApplication&));
    void SetUp() override;
    void TearDown() override;

protected:
    // What runs beside the display: started before the application (throws std::runtime_error
    // when it cannot) and ended after it.
    virtual void startServices(const XSession&) {}
    virtual void endServices() {}
    // The variables the application reads beyond DISPLAY and QT_QPA_PLATFORM: by default no
    // accessibility bridge, as for the other programs on the display.
    virtual void setApplicationEnvironment();

    const char* name() const { return name_; }

private:
    int& argc_;
    char** argv_;
    const char* name_;
    void (*prepare_)(QApplication&);
    std::unique_ptr<XSession> session_;
    std::unique_ptr<QApplication> app_;
};

// The display of the program's XDesktop, while it is set up.
XSession& xSession();

}  // namespace blend::test
