#include "plant_model.h"

#include "meter_reply.h"

#include <algorithm>
#include <cmath>

namespace blend::sim {

void BinModel::advance(double dt) {
    if (dt <= 0)
        return;
    const double before = flow_;
    // A drift of -100 % or more has stopped the feeder; it never runs backwards.
    driftOffset_ = std::max(driftOffset_ + driftRate_ / 100 * dt / 60, -1.0);
    double delivered = target_ * (1 + driftOffset_);
    if (limit_)
        delivered = std::min(delivered, *limit_);
    if (empty_) {
        // Coal stops coming at a steady pace as the last of it leaves the bin.
        flow_ = std::max(flow_ - drainRate_ * dt, 0.0);
    } else {
        const double k = tau_ > 0 ? 1 - std::exp(-dt / tau_) : 1;
        flow_ += (delivered - flow_) * k;
    }
    // A stopped belt settles at zero rather than creeping towards it forever.
    if (delivered <= 0 && flow_ < 0.01)
        flow_ = 0;
    flow_ = std::clamp(flow_, 0.0, kMaxFlowTenths / 10.0);

    pendingThousandths_ += (before + flow_) / 2 * dt / 3600 * 1000;
    const double whole = std::floor(pendingThousandths_);
    pendingThousandths_ -= whole;
    totalThousandths_ = (totalThousandths_ + qint64(whole)) % kTotalModulus;
}

void BinModel::setEmpty(bool empty) {
    if (empty && !empty_)
        drainRate_ = std::max(flow_, 1.0) / kEmptySeconds;
    empty_ = empty;
}

void BinModel::clearFaults() {
    empty_ = false;
    limit_.reset();
    driftRate_ = 0;
    driftOffset_ = 0;
}

void BinModel::setTotal(double tonnes) {
    const qint64 t = std::llround(tonnes * 1000);
    totalThousandths_ = ((t % kTotalModulus) + kTotalModulus) % kTotalModulus;
    pendingThousandths_ = 0;
}

double BinModel::total() const {
    return totalThousandths_ / 1000.0;
}

}  // namespace blend::sim
