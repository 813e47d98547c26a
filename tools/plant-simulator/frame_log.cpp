/*
 * Writes each frame it is given, valid or not, as one compact JSON line stamped with the local
 * time of writing.
 */
#include "frame_log.h"

#include <QDateTime>
#include <QJsonDocument>

#include <cstdio>

namespace blend::sim {

bool FrameLog::open(const QString& path, QString* error) {
    bool ok = false;
    if (path.isEmpty() || path == QStringLiteral("-")) {
        ok = file_.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
    } else {
        file_.setFileName(path);
        // Append keeps the records of earlier runs, and Unbuffered stops QFile from holding back
        // part of a record.
        ok = file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    }
    if (!ok && error)
        *error = QStringLiteral("%1: %2").arg(path, file_.errorString());
    return ok;
}

void FrameLog::write(const ControllerFrame& frame) {
    QJsonObject o = frame.toJson();
    o["time"] = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    file_.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
    file_.flush();
}

}  // namespace blend::sim
