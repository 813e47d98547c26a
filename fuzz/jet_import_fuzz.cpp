// An old station's Jet file, any bytes, through the import's guarded reading: the Jet library reads
// it in a child process, this process takes the child's answer.
//
// Checked for every input: this process never crashes, whatever the child met; a refusal is one
// Chinese text that names the file; contents taken hold the eight tables, each row as wide as its
// table, canshu with 4 rows and cunchu and cunchu2 with one.
//
// The child's coverage does not reach the fuzzer (it ends with the child), so the mutations are
// guided by the answer's handling only; the seeds are whole and damaged files.

#include "db/database.h"
#include "db/jet_read.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what, const QString& context) {
    std::fprintf(stderr, "invariant broken: %s [%s]\n", what, context.toUtf8().constData());
    std::abort();
}

const QString& inputPath() {
    static const QString path = [] {
        QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/jet_import_fuzz.XXXXXX";
        if (!::mkdtemp(pattern.data()))
            fail("no temporary folder", QString());
        return QString::fromLocal8Bit(pattern) + QStringLiteral("/DB1.mdb");
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString& path = inputPath();
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            fail("input not written", path);
    }
    const blend::db::JetReadLimits limits{.memoryBytes = 512LL << 20, .cpuSeconds = 10, .wallSeconds = 20};
    try {
        const blend::db::OldStationContents c = blend::db::readOldStation(path, 936, limits);
        if (c.jetVersion != 3 && c.jetVersion != 4)
            fail("version", QString::number(c.jetVersion));
        for (const auto& shape : blend::db::oldStationTables()) {
            const auto found = c.tables.find(shape.name);
            if (found == c.tables.end())
                fail("table missing", QString::fromLatin1(shape.name));
            for (const auto& row : found->second)
                if (row.size() != shape.fields.size())
                    fail("row width", QString::fromLatin1(shape.name));
        }
        if (c.tables.at("canshu").size() != 4 || c.tables.at("cunchu").size() != 1 ||
            c.tables.at("cunchu2").size() != 1)
            fail("fixed rows", QString());
    } catch (const blend::db::DbError& e) {
        const QString text = e.message();
        if (!text.contains(path))
            fail("refusal does not name the file", text);
    }
    return 0;
}
