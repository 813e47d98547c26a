#include "link/meter_poll.h"

#include "link/port_link.h"

namespace blend::link {

MeterPoll::MeterPoll(PortLink& port, const std::array<QString, 4>& letters, std::int16_t& index, QObject* parent)
    : QObject(parent), port_(port), letters_(letters), index_(index) {
    connect(&port_, &PortLink::readyRead, this, &MeterPoll::onReadyRead);
    port_.setWakeSize(core::kMeterReplyLength);
}

void MeterPoll::poll() {
    const int bin = index_ + 1;
    port_.write(letters_[index_].toLatin1());
    index_ = static_cast<std::int16_t>((index_ + 1) % 4);
    ++unanswered_[bin - 1];
    noteAge(bin);

    const bool turnedBad = watch_.endInterval();
    ++interval_;
    if (!turnedBad)
        return;
    std::array<bool, 4> refused{};
    for (int i = 0; i < 4; ++i)
        refused[i] = lastRejectedIn_[i] >= 0 && interval_ - lastRejectedIn_[i] <= core::LineWatch::kWindowIntervals;
    emit lineTurnedBad(refused);
}

void MeterPoll::onReadyRead() {
    const core::MeterFeed fed = receiver_.feed(QString::fromLatin1(port_.readAll()));
    // Wake again once the fewest characters that could complete a reply are there: one event per
    // reply at 4800 Bd instead of one per character, and never later than a reply could be shown.
    port_.setWakeSize(core::kMeterReplyLength - static_cast<int>(receiver_.buffer().size()));
    if (fed.garbage()) {
        watch_.noteGarbage();
        for (int i = 0; i < 4; ++i)
            if (fed.rejected[i] > 0)
                lastRejectedIn_[i] = interval_;
    }
    // A refused reply leaves the shown values and the unanswered count as they are.
    const auto& reading = fed.reading;
    if (!reading)
        return;
    unanswered_[reading->bin - 1] = 0;
    emit readingArrived(*reading);
    noteAge(reading->bin);
}

void MeterPoll::noteAge(int bin) {
    const bool stale = isStale(bin);
    if (stale_[bin - 1] == stale)
        return;
    stale_[bin - 1] = stale;
    emit staleChanged(bin, stale);
}

}  // namespace blend::link
