/*
 * Lets files be opened only when they turn out to be regular ones, for callers of openRegularFile
 * and for the SQLite engine alike. Both paths open first and then judge the descriptor with fstat,
 * so the file checked is the file used. For the engine, guardEngineOpens swaps the default VFS's
 * open call for guardedOpen, which passes on to the original kept in engineOpen.
 */
#include "db/regular_file.h"

#include <sqlite3.h>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace blend::db {

namespace {

QString kindOf(mode_t mode) {
    if (S_ISLNK(mode))
        return QStringLiteral("是符号链接");
    if (S_ISFIFO(mode))
        return QStringLiteral("不是普通文件（命名管道）");
    if (S_ISCHR(mode))
        return QStringLiteral("不是普通文件（字符设备）");
    if (S_ISBLK(mode))
        return QStringLiteral("不是普通文件（块设备）");
    if (S_ISDIR(mode))
        return QStringLiteral("不是普通文件（文件夹）");
    if (S_ISSOCK(mode))
        return QStringLiteral("不是普通文件（套接字）");
    return S_ISREG(mode) ? QString() : QStringLiteral("不是普通文件");
}

// Clears the O_NONBLOCK that was only there for the open, unless the caller asked for it.
void restoreBlocking(int fd, int flags) {
    if (flags & O_NONBLOCK)
        return;
    const int now = ::fcntl(fd, F_GETFL);
    if (now >= 0)
        ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
}

using OpenCall = int (*)(const char*, int, int);
// Set before guardedOpen is installed, so guardedOpen always has a call to pass on to.
OpenCall engineOpen = nullptr;

int guardedOpen(const char* path, int flags, int mode) {
    // The engine seeds its random numbers (randomblob, the file's instance name) from this device.
    if (std::strcmp(path, "/dev/urandom") == 0)
        return engineOpen(path, flags, mode);
    // O_NOFOLLOW makes a link at the end of the path fail with ELOOP; O_NONBLOCK keeps a FIFO
    // without a writer from holding up the open.
    int fd = engineOpen(path, flags | O_NOFOLLOW | O_NONBLOCK, mode);
    // The engine opens the folder of a database (read-only, nothing else) to sync it; that folder
    // may be reached through a link of the plant's.
    if (fd < 0 && errno == ELOOP && (flags & O_ACCMODE) == O_RDONLY && !(flags & O_CREAT)) {
        // This retry follows the link, so O_DIRECTORY must refuse any target but a folder. ELOOP
        // is then put back, and the caller sees the first refusal.
        fd = engineOpen(path, flags | O_NONBLOCK | O_DIRECTORY, mode);
        if (fd < 0)
            errno = ELOOP;
    }
    if (fd < 0)
        return fd;
    struct stat st;
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || !(S_ISREG(st.st_mode) || (S_ISDIR(st.st_mode) && (flags & O_ACCMODE) == O_RDONLY))) {
        ::close(fd);
        // Set after close, which may change errno itself.
        errno = statted && S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        return -1;
    }
    restoreBlocking(fd, flags);
    return fd;
}

}  // namespace

QString notRegularFile(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return kindOf(st.st_mode);
}

int openRegularFile(const QString& path, int flags, mode_t mode, QString& why) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        // Saved first, because the lstat in notRegularFile can overwrite errno. A link gets its
        // own wording there; a missing file gives an empty text and falls back to the system's
        // error.
        const int err = errno;
        why = notRegularFile(path);
        if (why.isEmpty())
            why = QString::fromLocal8Bit(std::strerror(err));
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        why = kindOf(st.st_mode);
        ::close(fd);
        return -1;
    }
    restoreBlocking(fd, flags);
    return fd;
}

void guardEngineOpens() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
        // The system call hooks belong to version 3 of the VFS structure, so the version is tested
        // before those pointers are read.
        if (!vfs || vfs->iVersion < 3 || !vfs->xGetSystemCall || !vfs->xSetSystemCall)
            return;
        engineOpen = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
        if (engineOpen)
            vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&guardedOpen));
    });
}

}  // namespace blend::db
