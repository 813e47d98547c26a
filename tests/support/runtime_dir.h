#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace blend::test {

// Gives the test process a runtime folder of its own (mode 0700, removed at exit) when it has none
// it may use, as under CI as root without a login session; otherwise Qt names the missing folder
// at every start, and the children the test starts (the station, pactl) inherit it. Called before
// the QApplication is made.
inline void providePrivateRuntimeDir() {
    struct stat st;
    const QByteArray given = qgetenv("XDG_RUNTIME_DIR");
    if (!given.isEmpty() && ::stat(given.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 0777) == 0700)
        return;
    static std::unique_ptr<QTemporaryDir> dir;
    dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/runtime-XXXXXX"));
    if (!dir->isValid())
        return;  // Qt then says so itself
    QFile::setPermissions(dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir->path()));
}

}  // namespace blend::test
