// What one defragmentation pass costs and achieves.
//
// FAT images (made with mkfs.fat and mtools in a temporary folder), one pass
// through the library's exports: fragments and fragmented files before and
// after, clusters moved against two lower bounds (the clusters the final
// layout put somewhere else, each of which has to move at least once; and the
// clusters defragmentation alone has to move, for every fragmented file its
// size less its largest piece), the calls of the back end that moved them
// (each one a seek and a metadata update on a real disk), and throughput.
//
// Generated in-memory volumes of growing size (the engine's volume interface,
// no file system, moves are instant): analysis time, planning and moving time,
// the engine's peak heap memory and what it comes to per file.
//
//   bench_jkdefrag [images|volumes|ntfs|smoke]   (default: images, volumes and ntfs)
//   bench_jkdefrag images WORD   only the images whose name holds WORD (e.g. tight)
//   bench_jkdefrag volumes FILES            (one generated volume, 10 clusters a file,
//                                            run once: small enough for callgrind)
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "Engine.h"
#include "FatImageFixture.h"
#include "FatVolume.h"
#include "GeneratedVolume.h"
#include "PassRecorder.h"

// ---- Heap use, counted by replacing the global allocation functions ----

namespace {
std::size_t g_heapNow = 0;
std::size_t g_heapPeak = 0;

void* Allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  g_heapNow += malloc_usable_size(p);
  if (g_heapNow > g_heapPeak) g_heapPeak = g_heapNow;
  return p;
}

void Free(void* p) {
  if (p == nullptr) return;
  g_heapNow -= malloc_usable_size(p);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }

namespace {

using namespace jkdefrag;
using namespace jkdefrag::test;

std::vector<std::vector<Extent>> Extents(const std::vector<FatVolume::LayoutEntry>& layout) {
  std::vector<std::vector<Extent>> extents;
  for (const auto& entry : layout) extents.push_back(entry.extents);
  return extents;
}

std::vector<std::vector<Extent>> ReadLayout(const std::filesystem::path& path) {
  MemoryImageFile image(ReadFileBytes(path));
  FatVolume volume(image);
  return Extents(volume.Layout());
}

std::int64_t Fragments(const std::vector<std::vector<Extent>>& layout) {
  std::int64_t fragments = 0;
  for (const auto& extents : layout) fragments += FragmentCount(extents);
  return fragments;
}

std::int64_t FragmentedFiles(const std::vector<std::vector<Extent>>& layout) {
  std::int64_t files = 0;
  for (const auto& extents : layout) files += FragmentCount(extents) > 1;
  return files;
}

double Ratio(std::int64_t a, std::int64_t b) { return b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0.0; }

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

// 4 KB clusters, 21 % free in gaps of 1-4 clusters, large files written
// across them (see ImageRecipe::tightFreePercent).
ImageRecipe Tight(int sizeKb, unsigned seed) {
  ImageRecipe recipe;
  recipe.fatType = 16;
  recipe.sizeKb = sizeKb;
  recipe.sectorsPerCluster = 8;
  recipe.fragmentedDirectories = false;
  recipe.tightFreePercent = 21;
  recipe.seed = seed;
  return recipe;
}

int BenchImages(bool smoke, const std::string& only) {
  struct Case {
    const char* name;
    ImageRecipe recipe;
  };
  const std::vector<Case> cases = {
      {"FAT12 2 MB light", Recipe(12, 2000, 2, 40, 4, 20)},
      {"FAT12 2 MB heavy", Recipe(12, 2000, 2, 200, 20, 30)},
      {"FAT16 16 MB light", Recipe(16, 16000, 4, 200, 10, 60)},
      {"FAT16 16 MB heavy", Recipe(16, 16000, 4, 1200, 60, 80)},
      {"FAT32 64 MB light", Recipe(32, 64000, 1, 400, 20, 200)},
      {"FAT32 64 MB heavy", Recipe(32, 64000, 1, 3000, 120, 300)},
      {"FAT32 256 MB heavy", Recipe(32, 256000, 4, 6000, 200, 400)},
      {"FAT16 32 MB tight", Tight(32 * 1024, 32)},
      {"FAT16 96 MB tight", Tight(96 * 1024, 96)},
  };
  std::printf("FAT images, one pass through the library's exports\n");
  std::printf("%-19s %7s %6s %14s %11s %8s %8s %8s %6s %6s %6s %7s %6s\n", "image", "clusters", "files", "fragments",
              "frag.files", "moved", "reloc.", "defrag", "/rel.", "/def.", "moves", "seconds", "MB/s");
  for (std::size_t i = 0; i < (smoke ? 1 : cases.size()); ++i) {
    const Case& c = cases[i];
    if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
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
    const std::int64_t relocated = ClustersRelocated(before, after);
    const std::int64_t defragmentation = DefragmentationBound(before);
    const double megabytes = static_cast<double>(moved) * image.ClusterBytes() / (1024.0 * 1024.0);
    const std::int64_t clusters = recorder.draws.empty() ? 0 : recorder.draws.front().totalClusters;
    const std::string fragments = std::to_string(Fragments(before)) + " -> " + std::to_string(Fragments(after));
    const std::string files = std::to_string(FragmentedFiles(before)) + " -> " + std::to_string(FragmentedFiles(after));
    std::printf("%-19s %7lld %6zu %14s %11s %8lld %8lld %8lld %6.2f %6.2f %6zu %7.3f %6.1f\n", c.name,
                static_cast<long long>(clusters), image.Files().size(), fragments.c_str(), files.c_str(),
                static_cast<long long>(moved), static_cast<long long>(relocated),
                static_cast<long long>(defragmentation), Ratio(moved, relocated), Ratio(moved, defragmentation),
                recorder.moves.size(), seconds, seconds > 0 ? megabytes / seconds : 0.0);
    std::string problems = image.CheckerComplaints() + image.ContentDifferences();
    for (const std::string& name : image.NeedlesslyFragmented()) problems += " needlessly fragmented: " + name;
    if (!problems.empty()) {
      std::printf("  PROBLEM: %s\n", problems.c_str());
      return 1;
    }
  }
  return 0;
}

// Time stamps of the phases of the pass under way (the phase callback is a
// plain function).
struct PhaseClock {
  std::chrono::steady_clock::time_point start, analysed, planned, end;
  bool sawPlanEnd = false;
};
PhaseClock g_clock;

void JKDEFRAG_STDCALL OnPhase(DefragVolumeData* data) {
  const auto now = std::chrono::steady_clock::now();
  if (data->Phase == 2) g_clock.analysed = now;
  if (data->Phase >= 4 && !g_clock.sawPlanEnd) {
    g_clock.planned = now;
    g_clock.sawPlanEnd = true;
  }
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

int BenchVolumes(bool smoke, std::int64_t onlyFiles) {
  struct Size {
    std::int64_t clusters, files;
  };
  std::vector<Size> sizes = {{100'000, 10'000}, {1'000'000, 100'000}, {3'000'000, 300'000}, {10'000'000, 1'000'000}};
  if (smoke) sizes = {{20'000, 2'000}, {100'000, 10'000}};
  if (onlyFiles > 0) sizes = {{10 * onlyFiles, onlyFiles}};
  std::printf("\nGenerated in-memory volumes (70%% full, 10%% of the files in pieces; moves are instant)\n");
  // Every size runs the same number of times on freshly generated volumes,
  // and the run in the middle is shown, with the fastest and the slowest of
  // the same runs: the ratio between sizes then compares like with like. The
  // last column is the figure this bench used to show, the fastest of at
  // least three runs and a second (up to 100): that favours the small sizes,
  // which get many more tries at a quiet moment.
  const bool once = smoke || onlyFiles > 0;
  const int runs = once ? 1 : 7;
  const int oldLeastRuns = once ? 1 : 3;
  const double oldLeastSeconds = once ? 0.0 : 1.0;
  std::printf("%d runs a size; us/file is their median, then their fastest and slowest, then the old figure\n", runs);
  std::printf("%9s %8s %8s %8s %8s %6s %6s %8s %8s %8s %8s %8s %7s %8s %8s %8s %8s\n", "clusters", "files", "frag.",
              "after", "moved", "/rel.", "/def.", "analyse", "plan", "move", "us/file", "peak MB", "B/file", "maxrss",
              "fastest", "slowest", "old way");
  struct Timing {
    double analyse = 0, plan = 0, move = 0;
    double Total() const { return analyse + plan + move; }
  };
  int mostOldRuns = 0;
  std::vector<double> medians, fastest, oldWay;
  for (const Size& size : sizes) {
    VolumeRecipe recipe;
    recipe.clusters = size.clusters;
    recipe.files = size.files;
    recipe.seed = 7;
    std::vector<Timing> timings;
    std::size_t peak = 0;
    EngineStats stats;
    std::int64_t relocated = 0, defragmentation = 0, fragmentedBefore = 0, fragmentedAfter = 0;
    double spent = 0;
    double oldBest = 0;
    int oldRuns = 0;
    for (int run = 0;; ++run) {
      const bool oldWants = run < oldLeastRuns || (spent < oldLeastSeconds && run < 100);
      if (run >= runs && !oldWants) break;
      GeneratedVolume volume(recipe);
      std::vector<std::vector<Extent>> before;
      before.reserve(volume.FileCount());
      for (std::size_t f = 0; f < volume.FileCount(); ++f) before.push_back(volume.FileExtents(f));

      Callbacks callbacks;
      callbacks.phase = OnPhase;
      Reporter reporter(callbacks, [] { return false; });
      g_clock = PhaseClock{};
      const std::size_t heapBefore = g_heapNow;
      g_heapPeak = g_heapNow;
      g_clock.start = std::chrono::steady_clock::now();
      {
        Engine engine(volume, reporter);
        engine.Run("generated");
        stats = engine.Stats();
      }
      g_clock.end = std::chrono::steady_clock::now();
      peak = std::max(peak, g_heapPeak - heapBefore);
      const Timing timing{Seconds(g_clock.start, g_clock.analysed), Seconds(g_clock.analysed, g_clock.planned),
                          Seconds(g_clock.planned, g_clock.end)};
      if (run < runs) timings.push_back(timing);
      if (oldWants) {
        spent += timing.Total();
        oldBest = oldRuns == 0 ? timing.Total() : std::min(oldBest, timing.Total());
        ++oldRuns;
      }

      std::vector<std::vector<Extent>> after;
      after.reserve(volume.FileCount());
      for (std::size_t f = 0; f < volume.FileCount(); ++f) after.push_back(volume.FileExtents(f));
      relocated = ClustersRelocated(before, after);
      defragmentation = DefragmentationBound(before);
      fragmentedBefore = FragmentedFiles(before);
      fragmentedAfter = FragmentedFiles(after);
    }
    mostOldRuns = std::max(mostOldRuns, oldRuns);
    std::sort(timings.begin(), timings.end(), [](const Timing& a, const Timing& b) { return a.Total() < b.Total(); });
    const Timing& middle = timings[timings.size() / 2];
    const double files = static_cast<double>(size.files);
    medians.push_back(1e6 * middle.Total() / files);
    fastest.push_back(1e6 * timings.front().Total() / files);
    oldWay.push_back(1e6 * oldBest / files);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "%9lld %8lld %8lld %8lld %8lld %6.2f %6.2f %8.3f %8.3f %8.3f %8.2f %8.1f %7.0f %5ld MB %8.2f %8.2f %8.2f\n",
        static_cast<long long>(size.clusters), static_cast<long long>(size.files),
        static_cast<long long>(fragmentedBefore), static_cast<long long>(fragmentedAfter),
        static_cast<long long>(stats.clustersMoved), Ratio(stats.clustersMoved, relocated),
        Ratio(stats.clustersMoved, defragmentation), middle.analyse, middle.plan, middle.move, medians.back(),
        static_cast<double>(peak) / (1024.0 * 1024.0), static_cast<double>(peak) / files, usage.ru_maxrss / 1024,
        fastest.back(), 1e6 * timings.back().Total() / files, oldWay.back());
    if (stats.failed || stats.clustersMoved != relocated + stats.clustersParked) {
      std::printf("  PROBLEM: the pass failed or a cluster moved twice\n");
      return 1;
    }
  }
  if (medians.size() > 1) {
    std::printf(
        "time per file, largest volume against smallest: %.2f (medians of %d runs); fastest of the same runs "
        "%.2f; the old way (fastest of %d to %d runs) %.2f\n",
        medians.back() / medians.front(), runs, fastest.back() / fastest.front(), oldLeastRuns, mostOldRuns,
        oldWay.back() / oldWay.front());
  }
  return 0;
}

}  // namespace

namespace jkdefrag::bench {
int BenchNtfs();
}

int main(int argc, char** argv) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  std::printf("note: built with AddressSanitizer (sanitizer build); a Release build is several times faster\n");
#endif
#endif
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool smoke = mode == "smoke";
  int status = 0;
  if (mode.empty() || mode == "images" || smoke)
    status |= BenchImages(smoke, mode == "images" && argc > 2 ? argv[2] : "");
  const std::int64_t onlyFiles = argc > 2 ? std::atoll(argv[2]) : 0;
  if (mode.empty() || mode == "volumes" || smoke) status |= BenchVolumes(smoke, onlyFiles);
  if (mode.empty() || mode == "ntfs") status |= jkdefrag::bench::BenchNtfs();
  return status;
}
