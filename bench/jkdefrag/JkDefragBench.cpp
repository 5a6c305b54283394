// Prints, for FAT images of several sizes and fragmentation levels, what one
// pass through the library's exports does: fragments before and after,
// clusters moved against the least that could reach the same layout (every
// cluster that ends elsewhere has to move at least once), and throughput.
// Images are made with mkfs.fat and mtools in a temporary folder.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "FatImageFixture.h"
#include "FatVolume.h"
#include "PassRecorder.h"

namespace {

using namespace jkdefrag;
using namespace jkdefrag::test;

struct Case {
  const char* name;
  ImageRecipe recipe;
};

std::vector<FatVolume::LayoutEntry> ReadLayout(const std::filesystem::path& path) {
  MemoryImageFile image(ReadFileBytes(path));
  FatVolume volume(image);
  return volume.Layout();
}

// Clusters (file, vcn) that lie somewhere else after the pass.
std::int64_t ClustersRelocated(const std::vector<FatVolume::LayoutEntry>& before,
                               const std::vector<FatVolume::LayoutEntry>& after) {
  std::int64_t relocated = 0;
  for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
    std::vector<std::int64_t> lcns;
    for (const Extent& e : before[i].extents) {
      for (std::int64_t k = 0; k < e.count; ++k) lcns.push_back(e.lcn + k);
    }
    std::size_t vcn = 0;
    for (const Extent& e : after[i].extents) {
      for (std::int64_t k = 0; k < e.count; ++k, ++vcn) relocated += vcn >= lcns.size() || lcns[vcn] != e.lcn + k;
    }
  }
  return relocated;
}

std::int64_t Fragments(const std::vector<FatVolume::LayoutEntry>& layout) {
  std::int64_t fragments = 0;
  for (const auto& entry : layout) fragments += FragmentCount(entry.extents);
  return fragments;
}

ImageRecipe Recipe(int fatType, int sizeKb, int sectorsPerCluster, int small, int large, int maxLarge) {
  ImageRecipe recipe;
  recipe.fatType = fatType;
  recipe.sizeKb = sizeKb;
  recipe.sectorsPerCluster = sectorsPerCluster;
  recipe.smallFiles = small;
  recipe.largeFiles = large;
  recipe.maxLargeClusters = maxLarge;
  recipe.smallFilesPerFolder = 100;
  recipe.seed = 42;
  return recipe;
}

}  // namespace

int main() {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  std::printf("note: built with AddressSanitizer; figures of a Release build are several times higher\n");
#endif
#endif
  const Case cases[] = {
      {"FAT12 2 MB light", Recipe(12, 2000, 2, 40, 4, 20)},
      {"FAT12 2 MB heavy", Recipe(12, 2000, 2, 200, 20, 30)},
      {"FAT16 16 MB light", Recipe(16, 16000, 4, 200, 10, 60)},
      {"FAT16 16 MB heavy", Recipe(16, 16000, 4, 1200, 60, 80)},
      {"FAT32 64 MB light", Recipe(32, 64000, 1, 400, 20, 200)},
      {"FAT32 64 MB heavy", Recipe(32, 64000, 1, 3000, 120, 300)},
      {"FAT32 256 MB heavy", Recipe(32, 256000, 4, 6000, 200, 400)},
  };
  std::printf("%-20s %8s %8s %10s %10s %10s %10s %8s %9s %8s\n", "image", "clusters", "files", "frag.bef", "frag.aft",
              "moved", "least", "ratio", "seconds", "MB/s");
  for (const Case& c : cases) {
    TempFolder folder;
    FatImage image(folder.Path(), c.recipe);
    const auto before = ReadLayout(image.Path());
    PassRecorder recorder;
    StopDefrag(0);
    recorder.Initialize(&DefragInitialize);
    const std::wstring path = image.Path().wstring();
    const auto start = std::chrono::steady_clock::now();
    RunDefrag(path.c_str(), 2, 100, 1.0, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto after = ReadLayout(image.Path());
    const std::int64_t moved = recorder.ClustersMoved();
    const std::int64_t least = ClustersRelocated(before, after);
    const double megabytes = static_cast<double>(moved) * image.ClusterBytes() / (1024.0 * 1024.0);
    const std::int64_t clusters = recorder.draws.empty() ? 0 : recorder.draws.front().totalClusters;
    std::printf("%-20s %8lld %8zu %10lld %10lld %10lld %10lld %8.2f %9.3f %8.1f\n", c.name,
                static_cast<long long>(clusters), image.Files().size(), static_cast<long long>(Fragments(before)),
                static_cast<long long>(Fragments(after)), static_cast<long long>(moved), static_cast<long long>(least),
                least > 0 ? static_cast<double>(moved) / static_cast<double>(least) : 0.0, seconds,
                seconds > 0 ? megabytes / seconds : 0.0);
    const std::string problems = image.CheckerComplaints() + image.ContentDifferences();
    if (!problems.empty()) {
      std::printf("  PROBLEM: %s\n", problems.c_str());
      return 1;
    }
  }
  return 0;
}
