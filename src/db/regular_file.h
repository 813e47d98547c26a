#pragma once

#include <QString>

#include <sys/types.h>

namespace blend::db {

// The station's files (DB1.mdb, blendstation.sqlite, blendstation.ini, the lock and the run marker)
// are only ever opened as regular files at their own path: a symbolic link could make a start as
// root change or write another file, a FIFO would block the start for ever, a device would be read
// as a file.

// What is at path when it is no regular file the station may open, as a message says it after the
// file's name ("是符号链接", "不是普通文件（命名管道）"); empty for a regular file or nothing there.
// Looks with lstat only: nothing is opened.
QString notRegularFile(const QString& path);

// Opens path with flags (O_CLOEXEC added) without following a final link and without blocking on a
// FIFO, then checks the descriptor itself: anything but a regular file is closed again. Returns
// the descriptor (in blocking mode unless flags ask otherwise), or -1 with why set to the reason in
// Chinese: notRegularFile's words, or the system's error text.
int openRegularFile(const QString& path, int flags, mode_t mode, QString& why);

// Every file the SQLite engine opens in this process from now on (databases, journals, temporary
// files) is opened as openRegularFile does; a directory only where the engine asks for one to sync
// it. A check by name before the engine's own open cannot be raced this way. Idempotent.
void guardEngineOpens();

}  // namespace blend::db
