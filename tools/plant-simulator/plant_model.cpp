#include "plant_model.h"

#include "meter_reply.h"

#include <algorithm>
#include <cmath>

namespace blend::sim {

void BinModel::advance(double dt) {
    if (dt <= 0)
        return;
    const double before = flow_;
    const double k = tau_ > 0 ? 1 - std::exp(-dt / tau_) : 1;
    flow_ += (target_ - flow_) * k;
    // A stopped belt settles at zero rather than creeping towards it forever.
    if (target_ <= 0 && flow_ < 0.01)
        flow_ = 0;
    flow_ = std::clamp(flow_, 0.0, kMaxFlowTenths / 10.0);

    pendingThousandths_ += (before + flow_) / 2 * dt / 3600 * 1000;
    const double whole = std::floor(pendingThousandths_);
    pendingThousandths_ -= whole;
    totalThousandths_ = (totalThousandths_ + qint64(whole)) % kTotalModulus;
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
