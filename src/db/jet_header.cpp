#include "db/jet_header.h"

#include "db/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace blend::db {

bool isJetFile(const QString& path) {
    // Never a FIFO, a device or a link's target: the open that follows refuses those by name.
    QString why;
    const int fd = openRegularFile(path, O_RDONLY, 0, why);
    if (fd < 0)
        return false;
    // Page 0 of every Jet file: 00 01 00 00, then the engine's name.
    char head[19];
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    return got == sizeof head && QByteArray(head, sizeof head) == QByteArrayLiteral("\x00\x01\x00\x00Standard Jet DB");
}

}  // namespace blend::db
