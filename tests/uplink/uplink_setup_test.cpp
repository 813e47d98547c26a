// The link as blendstation.ini sets it up: off unless a host is named, off with a warning rather
// than a guess when a value is wrong, and the password read from its file, shown nowhere.
#include "app/settings_file.h"
#include "uplink/uplink_config.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

using namespace blend;

namespace {

// The setup test expects this text back exactly, although read() writes it to the file with a
// newline after it; the failure test searches every warning for it.
const QByteArray kPassword = "s3cret-Kohle";

// Each read() rewrites both files in the same folder, since WriteOnly truncates, and replaces
// warnings, so one instance can serve several setups in a row.
struct IniFolder {
    QTemporaryDir dir;
    uplink::UplinkSetup read(const QByteArray& uplinkGroup) {
        QFile pw(dir.filePath("password"));
        EXPECT_TRUE(pw.open(QIODevice::WriteOnly));
        pw.write(kPassword + "\n");
        pw.close();
        QFile ini(dir.filePath("blendstation.ini"));
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        // The folder's path exists only at run time, so the groups write $DIR for it.
        ini.write("[uplink]\n" + QByteArray(uplinkGroup).replace("$DIR", dir.path().toUtf8()));
        // Closing flushes the text to disk before the settings reader opens the file by its path.
        ini.close();
        const core::SettingValues values = app::readSettingsFile(dir.filePath("blendstation.ini"));
        warnings = values.warnings;
        // The second argument is the station name used when the group has no station key.
        return uplink::uplinkSetup(values, QStringLiteral("pc07"));
    }
    QStringList warnings;  // those of the settings reader
};

}  // namespace

TEST(UplinkSetup, DefaultsFollowTheStationAndTheTransport) {
    IniFolder s;
    EXPECT_FALSE(s.read("port=1884\n").config) << "no host, no link";
    EXPECT_TRUE(s.warnings.isEmpty());

    const auto plain = s.read("host=historian.plant\nuser=line3\npassword_file=$DIR/password\n");
    ASSERT_TRUE(plain.config);
    EXPECT_EQ(plain.config->mqtt.port, 1883);
    EXPECT_EQ(plain.config->mqtt.clientId, QStringLiteral("blendstation-pc07"));
    EXPECT_EQ(plain.config->station, QStringLiteral("pc07"));
    EXPECT_EQ(plain.config->topicPrefix, QStringLiteral("plant/blending/pc07"));
    EXPECT_EQ(plain.config->mqtt.password, QString::fromUtf8(kPassword));
    EXPECT_EQ(plain.config->outboxLimit, 100000);

    // With no port given, tls=1 moves it from 1883 to 8883, and the station key replaces pc07 in
    // the topic prefix. The password file stands in as ca_file: setup accepts a file that holds no
    // certificate.
    const auto tls = s.read("host=historian.plant\ntls=1\nstation=coke-b\nca_file=$DIR/password\n");
    ASSERT_TRUE(tls.config);
    EXPECT_EQ(tls.config->mqtt.port, 8883);
    EXPECT_EQ(tls.config->topicPrefix, QStringLiteral("plant/blending/coke-b"));
}

TEST(UplinkSetup, AWrongValueKeepsTheLinkOffAndSaysWhy) {
    struct Case {
        const char* group;
        const char* named;  // what the warning names
    };
    // Each group has a single fault, because the loop expects exactly one warning. A missing file
    // given by its full path is named by that path, the other faults by their key.
    const Case cases[] = {
        {"host=historian.plant\nport=70000\n", "uplink/port"},
        {"host=historian.plant\ntls=2\n", "uplink/tls"},
        {"host=historian plant\n", "uplink/host"},
        {"host=historian.plant\nca_file=ca.pem\ntls=1\n", "uplink/ca_file"},
        {"host=historian.plant\ntopic_prefix=plant/#\n", "uplink/topic_prefix"},
        {"host=historian.plant\npassword_file=$DIR/missing\n", "$DIR/missing"},
        {"host=historian.plant\ntls=1\ncert_file=$DIR/password\n", "uplink/key_file"},
        {"host=historian.plant\ntls=1\nca_file=$DIR/none.pem\n", "$DIR/none.pem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        IniFolder s;
        const auto setup = s.read(c.group);
        EXPECT_FALSE(setup.config);
        // ASSERT stops here on an empty list, on which front() below would be invalid.
        ASSERT_EQ(setup.warnings.size(), 1);
        EXPECT_TRUE(setup.warnings.front().startsWith(QStringLiteral("数据上传未开启")));
        // Expanded with the same folder that read() put into the group, or the paths would not
        // match.
        const QString named = QString::fromUtf8(c.named).replace(QStringLiteral("$DIR"), s.dir.path());
        EXPECT_TRUE(setup.warnings.front().contains(named)) << setup.warnings.front().toStdString();
        for (const QString& w : s.warnings + setup.warnings)
            EXPECT_FALSE(w.contains(QString::fromUtf8(kPassword)));
    }
}
