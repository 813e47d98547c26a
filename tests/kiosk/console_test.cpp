// The built station's console under xfwm4: whatever the window manager is asked to do, the station
// stays running, full screen, in its place.
#include "kiosk.h"
#include "support/pty_pair.h"
#include "support/station_folder.h"

#include <gtest/gtest.h>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace blend::test {
namespace {

const QString kConsoleTitle = QStringLiteral("澄岱焦化厂备煤系统");

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Geometry&) const = default;
};

// The window's place as the window manager reports it (wmctrl -lG: frame position, client size).
Geometry geometryOf(unsigned long window) {
    const QString listing = QString::fromUtf8(xSession().run("wmctrl", {"-lG"}).out);
    for (const QString& line : listing.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList p = line.split(u' ', Qt::SkipEmptyParts);
        if (p.size() >= 6 && p[0].toULong(nullptr, 16) == window)
            return {p[2].toInt(), p[3].toInt(), p[4].toInt(), p[5].toInt()};
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, const Geometry& g) {
    return os << g.x << "," << g.y << " " << g.width << "x" << g.height;
}

unsigned long waitForWindow(const QString& title, int timeoutMs = 20000) {
    unsigned long id = 0;
    processEventsUntil([&] { return (id = xSession().windowByTitle(title)) != 0; }, timeoutMs);
    return id;
}

QString hex(unsigned long window) {
    return QStringLiteral("0x%1").arg(window, 0, 16);
}

// What a desktop user, a shortcut or another program can ask the window manager to do to a window.
struct Attack {
    const char* name;
    std::function<void(unsigned long window)> run;
};

const std::vector<Attack>& attacks() {
    static const std::vector<Attack> list = {
        {"Alt+F4",
         [](unsigned long w) {
             xSession().run("xdotool", {"windowactivate", "--sync", QString::number(w)});
             xSession().run("xdotool", {"key", "--clearmodifiers", "alt+F4"});
         }},
        {"wmctrl -c",
         [](unsigned long w) {
             xSession().run("wmctrl", {"-i", "-c", hex(w)});
         }},
        {"minimise",
         [](unsigned long w) {
             xSession().run("xdotool", {"windowminimize", QString::number(w)});
         }},
        {"move",
         [](unsigned long w) {
             xSession().run("xdotool", {"windowmove", QString::number(w), "150", "120"});
         }},
        {"move and resize",
         [](unsigned long w) {
             xSession().run("wmctrl", {"-i", "-r", hex(w), "-e", "0,60,40,700,500"});
         }},
    };
    return list;
}

bool hidden(unsigned long window) {
    return xSession().atoms(window, "_NET_WM_STATE").contains(QStringLiteral("_NET_WM_STATE_HIDDEN"));
}

// Every attack works on an ordinary window: the test would show nothing if one did not.
TEST(KioskConsole, AttacksWorkOnAnOrdinaryWindow) {
    for (const Attack& attack : attacks()) {
        SCOPED_TRACE(attack.name);
        QProcess other;
        other.setProcessEnvironment(xSession().environment());
        other.setChildProcessModifier([] { setpgid(0, 0); });
        const QString title = QStringLiteral("control-%1").arg(attack.name);
        other.start("xmessage", {"-title", title, "-geometry", "300x100+400+300", "an ordinary window"});
        const unsigned long w = waitForWindow(title);
        ASSERT_NE(w, 0u);
        settle(300);
        const Geometry before = geometryOf(w);
        attack.run(w);
        settle(500);
        const bool affected = other.state() == QProcess::NotRunning || hidden(w) || !(geometryOf(w) == before);
        EXPECT_TRUE(affected) << "still " << geometryOf(w);
        endProcessGroup(other);
    }
}

TEST(KioskConsole, WindowManagerCannotCloseMinimiseOrMoveIt) {
    StationFolder folder;
    PtyPair com1, com2;
    linkComPort(folder.path(), 1, com1.slavePath());
    linkComPort(folder.path(), 2, com2.slavePath());
    installStation(folder.path());
    QTemporaryDir runtime;
    StationProcess station(folder.path(), runtime.path());

    const unsigned long console = waitForWindow(kConsoleTitle);
    ASSERT_NE(console, 0u) << station.errorOutput().toStdString();
    settle();
    const Geometry screen{0, 0, 1280, 1024};
    ASSERT_EQ(geometryOf(console), screen);
    const QStringList allowed = xSession().atoms(console, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_FALSE(allowed.contains("_NET_WM_ACTION_MINIMIZE")) << allowed.join(' ').toStdString();
    EXPECT_FALSE(allowed.contains("_NET_WM_ACTION_MAXIMIZE_HORZ")) << allowed.join(' ').toStdString();
    // No taskbar button: nothing on a panel to minimise it with or switch away to.
    const QStringList state = xSession().atoms(console, "_NET_WM_STATE");
    EXPECT_TRUE(state.contains("_NET_WM_STATE_SKIP_TASKBAR")) << state.join(' ').toStdString();
    EXPECT_TRUE(state.contains("_NET_WM_STATE_SKIP_PAGER")) << state.join(' ').toStdString();
    EXPECT_TRUE(state.contains("_NET_WM_STATE_FULLSCREEN")) << state.join(' ').toStdString();

    for (const Attack& attack : attacks()) {
        SCOPED_TRACE(attack.name);
        attack.run(console);
        settle();
        ASSERT_TRUE(station.running()) << station.errorOutput().toStdString();
        EXPECT_EQ(xSession().windowByTitle(kConsoleTitle), console);
        EXPECT_FALSE(hidden(console));
        EXPECT_EQ(geometryOf(console), screen);
    }
    // And it still works: it polls the meters.
    EXPECT_FALSE(com1.readMaster(3000, 1).isEmpty());
}

}  // namespace
}  // namespace blend::test
