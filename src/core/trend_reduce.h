#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace blend::core {

// One minute of one trended value: its time (epoch seconds) and the value, none when it is not known
// (a meter that sent nothing in the minute).
struct TrendSample {
    std::int64_t t = 0;
    std::optional<double> value;
};

struct TrendPoint {
    std::int64_t t = 0;
    double value = 0;
    friend bool operator==(const TrendPoint&, const TrendPoint&) = default;
};

// A stretch of the line without a gap; the chart draws each as a line of its own.
using TrendSegment = std::vector<TrendPoint>;

// Reduces samples (in time order) to what columns pixel columns over [from, to) can show: per column
// and per segment its first, lowest, highest and last point, in time order, so the drawn line joins
// where the data does and every peak and dip stays, however short. A sample without a value, or
// more than `step` seconds after the one before it (a minute without a row), ends a segment: a gap
// stays a gap. A column holding four points or fewer keeps them all, so a span with fewer minutes
// than columns comes back unchanged. Samples outside [from, to) are left out.
std::vector<TrendSegment> reduceTrend(std::span<const TrendSample> samples, std::int64_t from, std::int64_t to,
                                      int columns, std::int64_t step = 60);

// Where a drawn line (segments in time order) stands at time t: between two of its points, the
// value the straight stroke between them passes; in a gap, or past either end, the nearest end of a
// stretch (so a mark at the moment a meter fell silent sits where its line stops). None for a line
// with no points.
std::optional<double> valueOnLine(std::span<const TrendSegment> segments, std::int64_t t);

// The same, a sample at a time, holding no more than the reduced points: a year of minutes need not
// be in memory at once.
class TrendReducer {
public:
    TrendReducer(std::int64_t from, std::int64_t to, int columns, std::int64_t step = 60);
    // The next sample, in time order.
    void add(const TrendSample& sample);
    // The reduction of the samples added; the reducer starts empty again.
    std::vector<TrendSegment> take();

private:
    // The points of the current column of the current segment, gathered as the samples pass.
    struct Column {
        int index = -1;
        std::size_t count = 0;
        TrendPoint first, low, high, last;
        void add(const TrendPoint& p);
        void flushInto(TrendSegment& segment) const;
    };
    void endSegment();

    std::int64_t from_;
    std::int64_t to_;
    int columns_;
    std::int64_t step_;
    std::vector<TrendSegment> segments_;
    TrendSegment current_;
    Column column_;
    std::optional<std::int64_t> previous_;
};

}  // namespace blend::core
