#include "db/jet_header.h"

#include <QFile>

namespace blend::db {

bool isJetFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Page 0 of every Jet file: 00 01 00 00, then the engine's name.
    const QByteArray head = file.read(19);
    return head == QByteArrayLiteral("\x00\x01\x00\x00Standard Jet DB");
}

}  // namespace blend::db
