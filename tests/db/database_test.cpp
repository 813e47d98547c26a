#include "db/database.h"

#include "support/station_folder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace blend::db {
namespace {

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Opening never makes a file: a missing or foreign DB1.mdb stays as it was.
TEST(Database, OpenFailsWithoutCreatingAnything) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("DB1.mdb");
    EXPECT_THROW(Database::open(missing), DbError);
    EXPECT_TRUE(entries(dir.path()).isEmpty());

    const QString text = dir.filePath("text.mdb");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("Standard Jet DB, or anything else that is not SQLite\n").repeated(200));
    f.close();
    try {
        Database::open(text);
        ADD_FAILURE() << "a text file opened as a database";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(text)) << e.what();
    }
    EXPECT_EQ(entries(dir.path()), QStringList{"text.mdb"});

    EXPECT_THROW(Database::open(dir.path()), DbError);  // a folder in the file's place
}

// What the open of a read-only DB1.mdb reports, run in a child that drops root when needed: root
// writes any file whatever its mode.
TEST(Database, ReadOnlyFileFailsAtOpen) {
    test::StationFolder folder;
    ASSERT_EQ(::chmod(QFile::encodeName(folder.dbPath()).constData(), 0444), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    const QStringList before = entries(folder.path());

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        try {
            Database::open(folder.dbPath());
            ::_exit(1);
        } catch (const DbError& e) {
            ::_exit(e.message().contains(QStringLiteral("只读")) ? 0 : 3);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "running as root and cannot drop to an unprivileged user to make the file read-only";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened read-only without a word; 3: failed for another reason";
    EXPECT_EQ(entries(folder.path()), before);
}

}  // namespace
}  // namespace blend::db
