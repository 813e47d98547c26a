#pragma once

#include <QByteArray>
#include <QString>
#include <cstdio>

namespace blend::core {

// A program's message on standard output or error: UTF-8 whatever the locale, flushed at once so
// that it stands whole in a service's journal even when the program ends right after.
inline void writeText(std::FILE* to, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), to);
    std::fflush(to);
}

}  // namespace blend::core
