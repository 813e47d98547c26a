#include "app/command_line.h"

#include <gtest/gtest.h>

namespace blend::app {
namespace {

// What the station makes of its command line before Qt starts: Qt's options (and their values)
// pass untouched, anything else is named.
TEST(StationArguments, OwnOptionsQtOptionsAndTheRest) {
    const struct {
        QStringList args;  // after the program
        bool help, gaveUp;
        const char* wrong;
    } cases[] = {
        {{}, false, false, ""},
        {{"--gave-up"}, false, true, ""},
        {{"-h"}, true, false, ""},
        {{"--gave-up", "--help"}, true, true, ""},
        {{"-platform", "offscreen", "-style=fusion", "--display", ":1", "-reverse"}, false, false, ""},
        {{"-platform", "--gave-up"}, false, false, ""},  // the value of -platform, not the option
        {{"--gave-up", "--verbose"}, false, true, "--verbose"},
        {{"DB1.mdb"}, false, false, "DB1.mdb"},
        {{"-reverse=yes"}, false, false, "-reverse=yes"},  // a flag takes no value
        {{"-", "--x"}, false, false, "-"},                 // the first wrong one is named
        // Plugins come from the installed Qt only.
        {{"-platformpluginpath", "/opt/blendstation"}, false, false, "-platformpluginpath"},
        {{"--platformpluginpath=/tmp"}, false, false, "--platformpluginpath=/tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const StationArguments got = readStationArguments(QStringList{QStringLiteral("blendstation")} + c.args);
        EXPECT_EQ(got.help, c.help);
        EXPECT_EQ(got.gaveUp, c.gaveUp);
        EXPECT_EQ(got.wrong, QString::fromLatin1(c.wrong));
    }
}

}  // namespace
}  // namespace blend::app
