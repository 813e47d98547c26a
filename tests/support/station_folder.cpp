#include "support/station_folder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <stdexcept>

namespace blend::test {

namespace {

// The builder's file, made on first use and removed at the end of the test process.
QString templateDatabase() {
    static QTemporaryDir dir;
    static const QString path = [] {
        if (!dir.isValid())
            throw std::runtime_error("no temporary folder for the template DB1.mdb");
        const QString target = dir.filePath(QStringLiteral("DB1.mdb"));
        QProcess builder;
        builder.start(QStringLiteral(BLEND_NEWDB), {target});
        if (!builder.waitForStarted())
            throw std::runtime_error("cannot start " BLEND_NEWDB);
        for (const QString& p : StationFolder::passwords())
            builder.write((p + u'\n').toUtf8());
        builder.closeWriteChannel();
        builder.waitForFinished(60000);
        if (builder.exitStatus() != QProcess::NormalExit || builder.exitCode() != 0)
            throw std::runtime_error("blendstation-newdb failed: " + builder.readAllStandardError().toStdString());
        return target;
    }();
    return path;
}

}  // namespace

StationFolder::StationFolder() {
    if (!dir_.isValid())
        throw std::runtime_error("no temporary program folder");
    if (!QFile::copy(templateDatabase(), dbPath()))
        throw std::runtime_error("cannot copy the template DB1.mdb");
}

QString StationFolder::path() const {
    return dir_.path();
}

QString StationFolder::dbPath() const {
    return dir_.filePath(QStringLiteral("DB1.mdb"));
}

const std::array<QString, 4>& StationFolder::passwords() {
    // Non-ASCII and an inner blank, so the UTF-8 path and "only the line end is stripped" are used.
    static const std::array<QString, 4> p = {QStringLiteral("yiban-1"), QStringLiteral("erban-2"),
                                             QStringLiteral("sanban-3"), QStringLiteral("管理员 密码")};
    return p;
}

}  // namespace blend::test
