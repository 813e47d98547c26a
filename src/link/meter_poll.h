#pragma once

#include "core/line_watch.h"
#include "core/meter_reply.h"

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>

namespace blend::link {

class PortLink;

// The poll of the four flow meters on port 1: each tick asks the next meter for its reply (the
// letters a, c, e, g in turn), and whatever the line brings is fed to the receiver. A meter whose
// last few polls brought no good reply is stale: its values shown are old. The line itself is
// watched for garbage over the poll's intervals.
class MeterPoll : public QObject {
    Q_OBJECT
public:
    // More unanswered polls than this make a meter stale. A reply refused for a bad character
    // counts as no answer.
    static constexpr int kStalePolls = 3;

    // letters and index: the poll's values in StationState, which the poll alone writes.
    MeterPoll(PortLink& port, const std::array<QString, 4>& letters, std::int16_t& index, QObject* parent = nullptr);

    // One tick of the poll timer (Timer2, 500 ms): asks the next meter and ends one interval of the
    // line watch.
    void poll();

    // The line watch's thresholds from blendstation.ini; set before the first poll.
    void setLineWatch(const core::LineWatch& watch) { watch_ = watch; }

    bool isStale(int bin) const { return unanswered_.at(bin - 1) > kStalePolls; }
    const QString& receiveBuffer() const { return receiver_.buffer(); }

signals:
    // A good reply, to be shown.
    void readingArrived(const blend::core::MeterReading& reading);
    // A meter turned stale, or fresh again.
    void staleChanged(int bin, bool stale);
    // The line has just turned bad (core::LineWatch); refused: the meters whose replies were
    // refused within the watch's window, bins 1 to 4 at index 0 to 3.
    void lineTurnedBad(const std::array<bool, 4>& refused);

private:
    void onReadyRead();
    void noteAge(int bin);

    PortLink& port_;
    const std::array<QString, 4>& letters_;
    std::int16_t& index_;
    core::MeterReceiver receiver_;
    std::array<int, 4> unanswered_{};
    std::array<bool, 4> stale_{};
    core::LineWatch watch_;
    qint64 interval_ = 0;
    std::array<qint64, 4> lastRejectedIn_{-1, -1, -1, -1};  // interval of each bin's last refused reply
};

}  // namespace blend::link
