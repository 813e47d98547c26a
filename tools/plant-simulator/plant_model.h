#pragma once

#include <QtGlobal>

namespace blend::sim {

// One feeder with its belt scale: the flow follows the target as a first-order lag, the total
// integrates the flow over time.
class BinModel {
public:
    void setTarget(double tonnesPerHour) { target_ = tonnesPerHour; }
    double target() const { return target_; }
    void setTimeConstant(double seconds) { tau_ = seconds; }

    // Moves the model on by dt seconds of real time.
    void advance(double dt);

    double flow() const { return flow_; }  // t/h
    void setTotal(double tonnes);
    double total() const;  // t
    qint64 totalThousandths() const { return totalThousandths_; }

private:
    double target_ = 0;
    double tau_ = 5;
    double flow_ = 0;
    qint64 totalThousandths_ = 0;
    // Thousandths not yet counted, so that short steps do not lose mass to rounding.
    double pendingThousandths_ = 0;
};

}  // namespace blend::sim
