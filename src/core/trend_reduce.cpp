#include "core/trend_reduce.h"

#include <algorithm>
#include <array>

namespace blend::core {

namespace {

// The points of one column of one segment, gathered as the samples pass.
struct Column {
    int index = -1;
    std::size_t count = 0;
    TrendPoint first, low, high, last;

    void add(const TrendPoint& p) {
        if (count++ == 0) {
            first = low = high = last = p;
            return;
        }
        if (p.value < low.value)
            low = p;
        if (p.value > high.value)
            high = p;
        last = p;
    }

    void flushInto(TrendSegment& segment) const {
        if (count == 0)
            return;
        std::array<TrendPoint, 4> points = {first, low, high, last};
        std::sort(points.begin(), points.end(), [](const TrendPoint& a, const TrendPoint& b) { return a.t < b.t; });
        // Samples are one per time, so equal times are the same sample taken twice.
        for (std::size_t i = 0; i < points.size(); ++i)
            if (i == 0 || points[i].t != points[i - 1].t)
                segment.push_back(points[i]);
    }
};

}  // namespace

std::vector<TrendSegment> reduceTrend(std::span<const TrendSample> samples, std::int64_t from, std::int64_t to,
                                      int columns, std::int64_t step) {
    std::vector<TrendSegment> segments;
    if (to <= from || columns <= 0)
        return segments;
    const std::int64_t span = to - from;
    TrendSegment current;
    Column column;
    std::optional<std::int64_t> previous;
    auto endSegment = [&] {
        column.flushInto(current);
        column = Column{};
        if (!current.empty())
            segments.push_back(std::move(current));
        current = TrendSegment{};
    };
    for (const TrendSample& s : samples) {
        if (s.t < from || s.t >= to)
            continue;
        const bool joins = s.value && previous && s.t - *previous <= step;
        if (!joins)
            endSegment();
        if (!s.value) {
            previous.reset();
            continue;
        }
        previous = s.t;
        // Seconds times a pixel width stays far below 2^63.
        const int index = static_cast<int>((s.t - from) * columns / span);
        if (index != column.index) {
            column.flushInto(current);
            column = Column{};
            column.index = index;
        }
        column.add({s.t, *s.value});
    }
    endSegment();
    return segments;
}

}  // namespace blend::core
