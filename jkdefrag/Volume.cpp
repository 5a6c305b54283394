#include "Volume.h"

namespace jkdefrag {

std::int64_t AllocatedClusters(std::span<const Extent> extents) {
  std::int64_t clusters = 0;
  for (const Extent& extent : extents) {
    if (extent.lcn != kVirtualLcn) clusters += extent.count;
  }
  return clusters;
}

std::int64_t FragmentCount(std::span<const Extent> extents) {
  std::int64_t fragments = 0;
  std::int64_t expectedLcn = kVirtualLcn;
  for (const Extent& extent : extents) {
    if (extent.lcn == kVirtualLcn || extent.count <= 0) continue;
    // A run that starts where the previous one ended continues the same piece,
    // also across a hole of a sparse file.
    if (extent.lcn != expectedLcn) ++fragments;
    expectedLcn = extent.lcn + extent.count;
  }
  return fragments;
}

}  // namespace jkdefrag
