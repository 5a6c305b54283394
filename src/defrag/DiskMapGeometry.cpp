#include "defrag/DiskMapGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kx {

std::int64_t RoundHalfEven(double x) {
  if (std::isnan(x)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (x >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (x < -kLimit) return std::numeric_limits<std::int64_t>::min();
  // Halves go to the even neighbour regardless of the FPU rounding mode.
  double lower = std::floor(x);
  double diff = x - lower;
  double rounded = lower;
  if (diff > 0.5) {
    rounded = lower + 1.0;
  } else if (diff == 0.5) {
    rounded = std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
  }
  if (rounded >= kLimit) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(rounded);
}

double MapPosition(std::int64_t cluster, const DiskMapShape& shape) {
  // Unsigned arithmetic wraps where a signed overflow would be undefined.
  const auto product =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(cluster) * static_cast<std::uint64_t>(shape.width) *
                                static_cast<std::uint64_t>(shape.height));
  return static_cast<double>(product) / static_cast<double>(shape.totalClusters);
}

MapCell LocateCluster(std::int64_t cluster, const DiskMapShape& shape) {
  const double p = MapPosition(cluster, shape);
  MapCell cell;
  cell.column = RoundHalfEven(p) % shape.width;
  cell.row = RoundHalfEven(p / shape.width);
  return cell;
}

namespace {

// GDI coordinates stay far inside int; anything beyond is off the bitmap anyway.
int ClampCoordinate(std::int64_t v) {
  constexpr std::int64_t kBound = 1 << 24;
  return static_cast<int>(std::clamp<std::int64_t>(v, -kBound, kBound));
}

}  // namespace

std::vector<MapSegment> MapSegments(std::int64_t first, std::int64_t end, const DiskMapShape& shape) {
  std::vector<MapSegment> segments;
  if (shape.totalClusters == 0 || shape.width <= 0 || shape.height <= 0) return segments;

  const MapCell from = LocateCluster(first, shape);
  const MapCell to = LocateCluster(end, shape);
  const std::int64_t h = shape.height;

  std::int64_t x = from.column;
  std::int64_t r = from.row;
  if (r < to.row && r < 0) {
    // Rows below 0 lie under the bitmap: every line there is invisible, and
    // each of them would have reset x to the left edge.
    x = 0;
    r = std::min<std::int64_t>(0, to.row);
  }
  while (r < to.row) {
    if (r > h) return segments;  // this line and every later one lie above the bitmap
    segments.push_back({ClampCoordinate(x), ClampCoordinate(h - r), shape.width, ClampCoordinate(h - r)});
    x = 0;
    ++r;
  }
  const bool bothAbove = r > h && to.row > h;
  const bool bothBelow = r < 0 && to.row < 0;
  if (!bothAbove && !bothBelow) {
    segments.push_back(
        {ClampCoordinate(x), ClampCoordinate(h - r), ClampCoordinate(to.column), ClampCoordinate(h - to.row)});
  }
  return segments;
}

}  // namespace kx
