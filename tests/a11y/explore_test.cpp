/*
 * Prints the accessibility tree of a started console to standard output, one line per object,
 * indented by two spaces a level, and then requires that a window described as form_zhu was found.
 */
#include "app/station.h"
#include "atspi.h"
#include "support/station_fixture.h"
#include <gtest/gtest.h>
#include <cstdio>
namespace blend::test {
namespace {
void print(const AtObject& a, int depth) {
    std::printf("%*s%s | %s | %s | lb=%s | act=%s | %s\n", depth * 2, "", qPrintable(a.role), qPrintable(a.name),
                qPrintable(a.description), qPrintable(a.labelledBy.join(',')), qPrintable(a.actions.join(',')),
                qPrintable(a.states.join(',')));
    for (auto& c : a.children) print(c, depth + 1);
}
TEST(Explore, Console) {
    StationFixture station;
    auto console = station.startedConsole();
    app::showConsole(*console);
    auto w = waitForWindow([](const AtObject& w) { return w.description == "form_zhu"; });
    QString err;
    auto all = accessibleWindows(&err);
    std::printf("err: %s\n", qPrintable(err));
    for (auto& x : all) print(x, 0);
    // Checked last, so that the dump and the script's error text are printed even when the window
    // never came.
    ASSERT_TRUE(w);
}
}
}
