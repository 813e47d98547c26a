/*
 * Turns a controller frame into the JSON object of a log entry: its text, then four arrays with
 * one element per bin. A frame that cannot be read keeps its text alone.
 */
#include "events/frame_values.h"

#include "core/controller_frame.h"

#include <QJsonArray>
#include <QString>

namespace blend::events {

QJsonObject frameValues(const QByteArray& frame) {
    QJsonObject out{{QStringLiteral("frame"), QString::fromLatin1(frame)}};
    const auto values = core::readControllerFrame(frame);
    if (!values)
        return out;
    QJsonArray selected, setFlow, p, i;
    for (int b = 0; b < 4; ++b) {
        selected.append(values->runCode[b] == 1);
        setFlow.append(values->setFlow[b]);
        // Gains are carried in tenths: 25 becomes 2.5.
        p.append(values->gainP[b] / 10.0);
        i.append(values->gainI[b] / 10.0);
    }
    out.insert(QStringLiteral("selected"), selected);
    out.insert(QStringLiteral("set_flow"), setFlow);
    out.insert(QStringLiteral("p"), p);
    out.insert(QStringLiteral("i"), i);
    return out;
}

}  // namespace blend::events
