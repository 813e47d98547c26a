#pragma once

#include <QtGlobal>
#include <optional>

namespace blend::sim {

// One feeder with its belt scale: the flow follows the target as a first-order lag, the total
// integrates the flow over time. Faults of the plant act on what the feeder delivers; the set flow
// stays what the station asked for.
class BinModel {
public:
    void setTarget(double tonnesPerHour) { target_ = tonnesPerHour; }
    double target() const { return target_; }
    void setTimeConstant(double seconds) { tau_ = seconds; }

    // Moves the model on by dt seconds of real time.
    void advance(double dt);

    // The bin runs empty: the flow falls to 0 within kEmptySeconds and stays there until refill().
    void setEmpty(bool empty);
    bool empty() const { return empty_; }
    // The feeder delivers at most this much (nullopt: no limit).
    void setLimit(std::optional<double> tonnesPerHour) { limit_ = tonnesPerHour; }
    std::optional<double> limit() const { return limit_; }
    // What the feeder delivers moves away from the set flow by this share of it per minute.
    void setDrift(double percentPerMinute) { driftRate_ = percentPerMinute; }
    double drift() const { return driftRate_; }
    double driftOffset() const { return driftOffset_; }  // share of the set flow, drifted so far
    // All faults off, the drift undone.
    void clearFaults();

    static constexpr double kEmptySeconds = 3;

    double flow() const { return flow_; }  // t/h
    void setTotal(double tonnes);
    double total() const;  // t
    qint64 totalThousandths() const { return totalThousandths_; }

private:
    double target_ = 0;
    double tau_ = 5;
    double flow_ = 0;
    bool empty_ = false;
    double drainRate_ = 0;  // t/h per second while emptying
    std::optional<double> limit_;
    double driftRate_ = 0;    // percent per minute
    double driftOffset_ = 0;  // share of the target
    qint64 totalThousandths_ = 0;
    // Thousandths not yet counted, so that short steps do not lose mass to rounding.
    double pendingThousandths_ = 0;
};

}  // namespace blend::sim
