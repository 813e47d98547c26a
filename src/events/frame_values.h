#pragma once

#include <QByteArray>
#include <QJsonObject>

namespace blend::events {

// What a controller frame sent, as its log entry keeps it: the frame's text, and the bins selected,
// their set flows and their P and I values. The console writes it inside the parameters' save and
// the log after a stop, so both spell a frame alike.
QJsonObject frameValues(const QByteArray& frame);

}  // namespace blend::events
