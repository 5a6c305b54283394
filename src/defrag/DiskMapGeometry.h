// Where a cluster range lands on the disk map. The map is one run of W x H
// pixel positions, left to right within a row and row after row from the
// bottom up; row r is drawn on the line y = H - r, so row 0 falls just below
// the bitmap and row H is its top line.
#pragma once

#include <cstdint>
#include <vector>

namespace kx {

// x taken to the nearest integer, a half going to the even neighbour. NaN gives
// 0 and values beyond the 64-bit range saturate.
std::int64_t RoundHalfEven(double x);

struct DiskMapShape {
  int width = 0;                   // W, pixels
  int height = 0;                  // H, pixels
  std::int64_t totalClusters = 0;  // T, the volume's cluster count
};

struct MapCell {
  std::int64_t column = 0;
  std::int64_t row = 0;
};

// A line drawn with move-to / line-to: from (x1, y1) up to, but not
// including, (x2, y2).
struct MapSegment {
  int x1 = 0;
  int y1 = 0;
  int x2 = 0;
  int y2 = 0;
  bool operator==(const MapSegment&) const = default;
};

// p(n) = n * W * H / T: the product in 64-bit integers (wrapping, as the
// library's counters never get near it), the quotient in floating point.
// T must not be 0.
double MapPosition(std::int64_t cluster, const DiskMapShape& shape);

// Column N(p) mod W and row N(p / W); the row is rounded, not truncated.
MapCell LocateCluster(std::int64_t cluster, const DiskMapShape& shape);

// The lines one draw call paints for the clusters first..end: from the first
// cluster's cell to the right edge of its row, whole rows up to the end
// cluster's row, then to the end cluster's cell. Lines that lie wholly above
// or below the bitmap are left out (except row 0, which the range walk passes
// through), so a wild range costs at most H + 2 lines. Empty when T is 0 or
// the map has no area.
std::vector<MapSegment> MapSegments(std::int64_t first, std::int64_t end, const DiskMapShape& shape);

}  // namespace kx
