// The built programs against what a plant PC's writable program folder may hold in place of the
// station's files: a symbolic link, a FIFO, a folder, a device, another database, a qt.conf and a
// plugin folder. The station refuses each file at start with one message naming it, never waits on
// it and never changes what a link points at; the planted Qt paths and plugins are not used.
#include "support/pty_pair.h"
#include "support/station_folder.h"
#include "support/x_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>

using namespace blend;

namespace {

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// A program folder with the built station in it and both ports on pseudo-terminals.
struct BuiltStation {
    test::StationFolder folder;
    test::PtyPair com1, com2;

    BuiltStation() {
        test::linkComPort(folder.path(), 1, com1.slavePath());
        test::linkComPort(folder.path(), 2, com2.slavePath());
        const QString station = folder.path() + QStringLiteral("/blendstation");
        if (!QFile::copy(QStringLiteral(BLEND_PROGRAM_DIR "/blendstation"), station))
            throw std::runtime_error("cannot copy the station");
    }
    QString file(const QString& name) const { return folder.path() + u'/' + name; }

    // Runs the station until its standard error holds `until` (or for timeoutMs), then ends it (a
    // failed start waits in its message box). What it wrote to standard error.
    QString run(const QString& until, int timeoutMs, const QProcessEnvironment& extra = {}) const {
        QProcess station;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const QString& key : extra.keys())
            env.insert(key, extra.value(key));
        station.setProcessEnvironment(env);
        station.setWorkingDirectory(folder.path());
        station.setStandardErrorFile(file(QStringLiteral("station.err")));
        station.setStandardOutputFile(QProcess::nullDevice());
        station.setChildProcessModifier([] { ::setpgid(0, 0); });
        station.start(file(QStringLiteral("blendstation")), {});
        station.waitForStarted(10000);
        test::processEventsUntil(
            [&] {
                return station.state() == QProcess::NotRunning ||
                       QString::fromUtf8(bytesOf(file(QStringLiteral("station.err")))).contains(until);
            },
            timeoutMs);
        // SIGKILL after a grace: a station stuck in an open may not answer SIGTERM.
        test::endProcessGroup(station, 2000);
        return QString::fromUtf8(bytesOf(file(QStringLiteral("station.err"))));
    }
};

// What is put in a file's place, and how a message names it.
struct Planted {
    const char* what;
    const char* named;
    std::function<bool(const QString& path, const QString& target)> make;  // false: not possible here
};

const Planted kPlanted[] = {
    {"symbolic link", "是符号链接",
     [](const QString& path, const QString& target) { return QFile::link(target, path); }},
    {"FIFO", "不是普通文件（命名管道）",
     [](const QString& path, const QString&) { return ::mkfifo(QFile::encodeName(path).constData(), 0666) == 0; }},
    {"folder", "不是普通文件（文件夹）", [](const QString& path, const QString&) { return QDir().mkdir(path); }},
    // The null device's numbers; a node of its own, so no real device's mode is at stake.
    {"device", "不是普通文件（字符设备）",
     [](const QString& path, const QString&) {
         return ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
     }},
};

}  // namespace

// Each of the station's files replaced by something else: the start stops within seconds with one
// message naming the file and what it is, and a link's target keeps its bytes and its mode.
TEST(StationFiles, AnythingButARegularFileIsRefusedAtStartNamed) {
    // The journals too: the station file's is written at the first start, through a link into its
    // target.
    const char* files[] = {"DB1.mdb",           "blendstation.sqlite", "blendstation.ini",
                           "blendstation.lock", "DB1.mdb-journal",     "blendstation.sqlite-journal"};
    for (const char* name : files) {
        for (const Planted& planted : kPlanted) {
            SCOPED_TRACE(std::string(name) + " as " + planted.what);
            BuiltStation s;
            const QString path = s.file(QString::fromLatin1(name));
            // A link's target: the real DB1.mdb moved aside, or a file of another user's, open to all.
            QTemporaryDir elsewhere;
            const QString target = elsewhere.filePath(QString::fromLatin1(name));
            if (QFileInfo::exists(path))
                ASSERT_TRUE(QFile::rename(path, target));
            else
                ASSERT_TRUE(QFile(target).open(QIODevice::WriteOnly));
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0666), 0);
            const QByteArray before = bytesOf(target);
            if (!planted.make(path, target)) {
                std::printf("  (no %s can be made here: %s)\n", planted.what, std::strerror(errno));
                continue;
            }

            const QString told = s.run(QString::fromUtf8(planted.named), 20000);
            EXPECT_TRUE(told.contains(path + QStringLiteral("：它") + QString::fromUtf8(planted.named)) ||
                        told.contains(path + QStringLiteral("：") + QString::fromUtf8(planted.named)))
                << told.toStdString();
            EXPECT_EQ(bytesOf(target), before);
            EXPECT_EQ(modeOf(target), 0666u) << "the target's mode is left alone";
        }
    }
}

// Another database in the station file's place (a copy of DB1.mdb) is refused, not made over.
TEST(StationFiles, AnotherDatabaseAsTheStationFileIsRefusedUnchanged) {
    BuiltStation s;
    const QString store = s.file(QStringLiteral("blendstation.sqlite"));
    ASSERT_TRUE(QFile::copy(s.folder.dbPath(), store));
    const QByteArray before = bytesOf(store);
    const QString told = s.run(QStringLiteral("不是操作站数据文件"), 20000);
    EXPECT_TRUE(told.contains(store + QStringLiteral(" 不是操作站数据文件"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("canshu"))) << told.toStdString();
    EXPECT_EQ(bytesOf(store), before);
}

// The tools that open these files refuse them the same way: the builder the settings file and the
// station file beside a new DB1.mdb, the verifier a link or a FIFO in the station file's place.
TEST(StationFiles, TheToolsRefuseLinksAndFifos) {
    struct Case {
        const char* what;
        const char* planted;  // beside DB1.mdb
        bool fifo;            // else a link to a file open to all
        const char* tool;
        const char* named;
        int status;
    };
    const Case cases[] = {
        {"builder, settings file as FIFO", "blendstation.ini", true, "newdb", "命名管道", 1},
        {"builder, station file as link", "blendstation.sqlite", false, "newdb", "是符号链接", 1},
        {"verifier, station file as link", "blendstation.sqlite", false, "verify", "是符号链接", 3},
        {"verifier, station file as FIFO", "blendstation.sqlite", true, "verify", "命名管道", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        QTemporaryDir elsewhere;
        const QString path = folder.filePath(QString::fromLatin1(c.planted));
        const QString target = elsewhere.filePath(QStringLiteral("target"));
        ASSERT_TRUE(QFile(target).open(QIODevice::WriteOnly));
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0666), 0);
        if (c.fifo)
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0666), 0);
        else
            ASSERT_TRUE(QFile::link(target, path));
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        if (QLatin1String(c.tool) == QLatin1String("newdb")) {
            tool.start(QStringLiteral(BLEND_NEWDB), {QStringLiteral("--generate"), folder.filePath("DB1.mdb")});
        } else {
            tool.start(QStringLiteral(BLEND_PROGRAM_DIR "/blendstation-verify-log"), {folder.path()});
        }
        ASSERT_TRUE(tool.waitForStarted());
        const bool ended = tool.waitForFinished(30000);
        if (!ended)
            tool.kill();
        const QString told = QString::fromUtf8(tool.readAll());
        EXPECT_TRUE(ended) << "it waits on the file";
        EXPECT_EQ(tool.exitCode(), c.status) << told.toStdString();
        EXPECT_TRUE(told.contains(path)) << told.toStdString();
        EXPECT_TRUE(told.contains(QString::fromUtf8(c.named))) << told.toStdString();
        EXPECT_EQ(bytesOf(target), QByteArray());
        EXPECT_EQ(modeOf(target), 0666u);
    }
}

// A qt.conf and plugin folders in the program folder, with a plugin that leaves a mark when it is
// loaded: the station starts on the installed Qt's own platform plugin, and the mark never appears.
TEST(StationFiles, QtConfAndPluginsInTheProgramFolderAreNotUsed) {
    struct Case {
        const char* what;
        const char* qtConf;    // with %1 for the program folder; nullptr: none
        const char* platform;  // QT_QPA_PLATFORM
        bool environment;      // QT_PLUGIN_PATH and QT_QPA_PLATFORM_PLUGIN_PATH name the planted folder
    };
    const Case cases[] = {
        {"qt.conf naming a plugin folder", "[Paths]\nPlugins=%1/planted\n", "offscreen", false},
        {"qt.conf as a prefix", "[Paths]\nPrefix=%1/planted\n", "offscreen", false},
        {"plugin folder beside the station", nullptr, "planted", false},
        {"plugin paths in the environment", nullptr, "planted", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuiltStation s;
        const QString mark = s.file(QStringLiteral("planted-plugin-was-loaded"));
        for (const QString& dir : {s.file(QStringLiteral("planted/platforms")), s.file(QStringLiteral("platforms")),
                                   s.file(QStringLiteral("planted/plugins/platforms"))}) {
            ASSERT_TRUE(QDir().mkpath(dir));
            ASSERT_TRUE(QFile::copy(QStringLiteral(BLEND_PLANTED_PLUGIN), dir + QStringLiteral("/libplanted.so")));
        }
        if (c.qtConf) {
            QFile conf(s.file(QStringLiteral("qt.conf")));
            ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
            conf.write(QString::fromLatin1(c.qtConf).arg(s.folder.path()).toUtf8());
        }
        QProcessEnvironment env;
        env.insert(QStringLiteral("BLEND_PLANTED_MARK"), mark);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(c.platform));
        if (c.environment) {
            env.insert(QStringLiteral("QT_PLUGIN_PATH"), s.file(QStringLiteral("planted")));
            env.insert(QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH"), s.file(QStringLiteral("planted/platforms")));
        }
        const bool offscreen = QLatin1String(c.platform) == QLatin1String("offscreen");
        // The station's console up (it says the alarm tone is missing, after the settings), or Qt's
        // refusal of a platform it does not have.
        const QString told =
            s.run(offscreen ? QStringLiteral("报警声音") : QStringLiteral("platform plugin"), 20000, env);
        EXPECT_FALSE(QFileInfo::exists(mark)) << told.toStdString();
        if (offscreen) {
            EXPECT_TRUE(told.contains(QStringLiteral("报警声音"))) << "it started: " << told.toStdString();
        }
    }
}

// The report helper beside the station: an ini of the office runtime planted under its name
// (blendstation-reportrc) names a services file, which would have components loaded. The file is a
// FIFO, so opening it shows: the test's writer end opens only while the helper has it open.
TEST(StationFiles, AnOfficeIniBesideTheReportHelperIsNotRead) {
    const QString built = QStringLiteral(BLEND_PROGRAM_DIR "/blendstation-report");
    if (!QFileInfo::exists(built))
        GTEST_SKIP() << "no report helper in this build (no LibreOffice)";
    QTemporaryDir folder;
    const QString helper = folder.filePath(QStringLiteral("blendstation-report"));
    ASSERT_TRUE(QFile::copy(built, helper));
    const QString services = folder.filePath(QStringLiteral("planted.rdb"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(services).constData(), 0600), 0);
    {
        QFile ini(folder.filePath(QStringLiteral("blendstation-reportrc")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Bootstrap]\nUNO_SERVICES=file://" + QFile::encodeName(services) + "\nURE_MORE_SERVICES=file://" +
                  QFile::encodeName(services) + "\n");
    }
    QProcess report;
    report.setChildProcessModifier([] { ::setpgid(0, 0); });
    report.start(helper, {QStringLiteral("--work"), folder.path()});
    ASSERT_TRUE(report.waitForStarted());
    report.write("quit\n");
    bool opened = false;
    test::processEventsUntil(
        [&] {
            const int fd = ::open(QFile::encodeName(services).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                opened = true;
                ::close(fd);  // the helper reads an empty file and goes on
            }
            return opened || report.state() == QProcess::NotRunning;
        },
        30000);
    report.waitForFinished(30000);
    test::endProcessGroup(report, 2000);
    EXPECT_FALSE(opened) << "the helper opened the services file its planted ini names";
    EXPECT_EQ(report.readAllStandardOutput().trimmed(), QByteArray("ok"));
}
