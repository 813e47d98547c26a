/*
 * Holds the meters' side of the poll protocol: it maps bins to poll letters and back, and encodes
 * a total and a flow as fixed-width digits.
 */
#include "meter_reply.h"

#include <algorithm>

namespace blend::sim {

namespace {

// Appends `width` decimal digits of value, units first.
void appendDigitsLowFirst(QByteArray& out, qint64 value, int width) {
    for (int i = 0; i < width; ++i) {
        // The value 12345 at width 6 becomes "543210"; digits beyond the width are dropped.
        out.append(char('0' + value % 10));
        value /= 10;
    }
}

}  // namespace

char meterLetter(int bin) {
    static constexpr char letters[kBins] = {'a', 'c', 'e', 'g'};
    return bin >= 1 && bin <= kBins ? letters[bin - 1] : 0;
}

int binForLetter(char letter) {
    for (int bin = 1; bin <= kBins; ++bin) {
        if (meterLetter(bin) == letter)
            return bin;
    }
    return 0;
}

QByteArray encodeMeterReply(int bin, qint64 totalThousandths, qint64 flowTenths) {
    QByteArray reply;
    reply.reserve(kReplyLength);
    reply.append(meterLetter(bin));
    totalThousandths %= kTotalModulus;
    // A remainder takes the sign of the dividend, so -1 is lifted to 99999999999.
    if (totalThousandths < 0)
        totalThousandths += kTotalModulus;
    appendDigitsLowFirst(reply, totalThousandths, 11);
    appendDigitsLowFirst(reply, std::clamp<qint64>(flowTenths, 0, kMaxFlowTenths), 6);
    reply.append('z');
    return reply;
}

}  // namespace blend::sim
