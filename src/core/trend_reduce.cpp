/*
 * Thins a time series to a few points per pixel column and reads values back off the thinned line.
 * Each accepted value gathers in column_, which is written to current_ when the column changes; a
 * gap moves current_ on to segments_. take() must come last, since the open column and segment
 * reach the result only through it. valueOnLine needs no reducer, just finished segments.
 */
#include "core/trend_reduce.h"

#include <algorithm>
#include <array>

namespace blend::core {

void TrendReducer::Column::add(const TrendPoint& p) {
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

void TrendReducer::Column::flushInto(TrendSegment& segment) const {
    if (count == 0)
        return;
    std::array<TrendPoint, 4> points = {first, low, high, last};
    // low and high can fall in either order, hence the sort; a column of one sample holds it four
    // times and yields one point.
    std::sort(points.begin(), points.end(), [](const TrendPoint& a, const TrendPoint& b) { return a.t < b.t; });
    // Samples are one per time, so equal times are the same sample taken twice.
    for (std::size_t i = 0; i < points.size(); ++i)
        if (i == 0 || points[i].t != points[i - 1].t)
            segment.push_back(points[i]);
}

TrendReducer::TrendReducer(std::int64_t from, std::int64_t to, int columns, std::int64_t step)
    : from_(from), to_(to), columns_(columns), step_(step) {}

void TrendReducer::endSegment() {
    column_.flushInto(current_);
    // The fresh index of -1 matches no real column, so the next value starts a new one even within
    // the same pixel.
    column_ = Column{};
    if (!current_.empty())
        segments_.push_back(std::move(current_));
    current_ = TrendSegment{};
}

void TrendReducer::add(const TrendSample& s) {
    if (to_ <= from_ || columns_ <= 0 || s.t < from_ || s.t >= to_)
        return;
    // With a step of 60, samples at 0 and 60 join, while 0 and 61 do not.
    const bool joins = s.value && previous_ && s.t - *previous_ <= step_;
    if (!joins)
        endSegment();
    if (!s.value) {
        previous_.reset();
        return;
    }
    previous_ = s.t;
    // Seconds times a pixel width stays far below 2^63.
    const int index = static_cast<int>((s.t - from_) * columns_ / (to_ - from_));
    // s.t < to_ keeps index below columns_: over [0, 600) with 5 columns, t = 130 gives 650 / 600
    // = 1.
    if (index != column_.index) {
        column_.flushInto(current_);
        column_ = Column{};
        column_.index = index;
    }
    column_.add({s.t, *s.value});
}

std::vector<TrendSegment> TrendReducer::take() {
    endSegment();
    previous_.reset();
    return std::move(segments_);
}

std::vector<TrendSegment> reduceTrend(std::span<const TrendSample> samples, std::int64_t from, std::int64_t to,
                                      int columns, std::int64_t step) {
    TrendReducer reducer(from, to, columns, step);
    for (const TrendSample& s : samples)
        reducer.add(s);
    return reducer.take();
}

std::optional<double> valueOnLine(std::span<const TrendSegment> segments, std::int64_t t) {
    std::optional<TrendPoint> nearest;
    std::int64_t distance = 0;
    for (const TrendSegment& segment : segments) {
        if (segment.empty())
            continue;
        if (t >= segment.front().t && t <= segment.back().t) {
            const auto after = std::lower_bound(segment.begin(), segment.end(), t,
                                                [](const TrendPoint& p, std::int64_t at) { return p.t < at; });
            // t is at most the last point's time, so after is never end(). Between (0, 10) and
            // (60, 40), t = 20 gives 10 + 30 * 20 / 60 = 20.
            if (after->t == t || after == segment.begin())
                return after->value;
            const TrendPoint& before = *(after - 1);
            return before.value + (after->value - before.value) * static_cast<double>(t - before.t) /
                                      static_cast<double>(after->t - before.t);
        }
        for (const TrendPoint& end : {segment.front(), segment.back()}) {
            const std::int64_t d = end.t > t ? end.t - t : t - end.t;
            // On a tie the earlier end stays.
            if (!nearest || d < distance)
                nearest = end, distance = d;
        }
    }
    if (!nearest)
        return std::nullopt;
    return nearest->value;
}

}  // namespace blend::core
