// The engine on a simulated NTFS volume that behaves as real NTFS does where
// the documented answers alone would be kinder: clusters a move empties stay
// in use until a checkpoint (every 64 calls here, or when the engine waits),
// shadow copies (moves counted by whether they go a whole number of 16 KB
// blocks), and compressed files that move in 16-cluster units (a move that
// cuts one succeeds having moved less).
// Tight volumes as a full disk leaves them: a comb of small files with every
// other one deleted, then large files written across the gaps.
//
// Beside it, in the same run, the same engine told nothing of these
// behaviours (the volume reports clusters freed at once, no alignment and no
// compression units): that is how an engine that ignores them meets a live
// volume.
#include <cstdio>
#include <map>

#include "DeviceVolume.h"
#include "Engine.h"
#include "SimulatedDevice.h"

namespace jkdefrag::bench {
namespace {

using test::SimulatedDevice;

// A 7200 rpm disk: 8.5 ms average seek plus half a turn (4.2 ms) before each
// call that moves clusters; 120 MB/s sequential, each moved byte read and
// written once; and each wait for a checkpoint as the engine waits (1 s).
constexpr double kAccessSeconds = 0.0085 + 0.0042;
constexpr double kBytesPerSecond = 120.0 * 1024 * 1024;
constexpr double kCheckpointWaitSeconds = 1.0;
constexpr std::int64_t kClusterBytes = 4096;

// The volume as the engine before this change saw it: no checkpoint delay,
// no alignment, no compression units (nor a look at what a move really did).
class UnawareVolume : public Volume {
 public:
  explicit UnawareVolume(Volume& inner) : inner_(inner) {}
  std::int64_t TotalClusters() const override { return inner_.TotalClusters(); }
  std::int64_t BytesPerCluster() const override { return inner_.BytesPerCluster(); }
  std::string FileSystem() const override { return inner_.FileSystem(); }
  void ReadBitmap(std::vector<bool>& used) override { inner_.ReadBitmap(used); }
  void ListFiles(const FileSink& sink) override {
    inner_.ListFiles([&](FileEntry&& entry) {
      entry.movesInUnits = false;
      return sink(std::move(entry));
    });
  }
  void MoveClusters(std::size_t file, std::int64_t vcn, std::int64_t count, std::int64_t lcn) override {
    inner_.MoveClusters(file, vcn, count, lcn);
  }
  std::vector<Extent> Extents(std::size_t file) override { return inner_.Extents(file); }

 private:
  Volume& inner_;
};

struct Layout {
  std::int64_t clusters;
  std::vector<SimulatedDevice::File> files;
};

Layout TightLayout(std::int64_t clusters, unsigned seed, int compressedEvery = 0) {
  return {clusters, test::TightVolumeFiles(clusters, seed, compressedEvery)};
}

struct Figures {
  std::int64_t fragmentedBefore = 0, fragmentedAfter = 0;
  std::int64_t moved = 0, relocated = 0, relocatedRuns = 0, relocatedPieces = 0;
  std::int64_t moveCalls = 0, refused = 0, partial = 0, unaligned = 0, calls = 0, waits = 0;
  double diskSeconds = 0, referenceSeconds = 0, pieceReferenceSeconds = 0;
};

// Clusters of each file that lie elsewhere after the pass, the runs they form
// after it, and the pieces they form both before and after it (a piece lies
// together where it was and where it went: a run of the file as the file
// system lists it, or the part of one that goes to one place). Virtual
// clusters (the part of a compression unit it saves) lie nowhere; a move
// takes clusters on the volume only, so they end a run.
void CountRelocated(const std::vector<Extent>& before, const std::vector<Extent>& after, Figures& figures) {
  std::map<std::int64_t, std::int64_t> where;  // vcn -> lcn before
  for (const Extent& e : before) {
    if (e.lcn == kVirtualLcn) continue;
    for (std::int64_t i = 0; i < e.count; ++i) where[e.vcn + i] = e.lcn + i;
  }
  std::int64_t lastLcn = -2;
  std::int64_t lastFrom = -2;
  for (const Extent& e : after) {
    if (e.lcn == kVirtualLcn) {
      lastLcn = -2;
      continue;
    }
    for (std::int64_t i = 0; i < e.count; ++i) {
      const std::int64_t from = where[e.vcn + i];
      if (from == e.lcn + i) continue;
      ++figures.relocated;
      if (e.lcn + i != lastLcn + 1) ++figures.relocatedRuns;
      if (e.lcn + i != lastLcn + 1 || from != lastFrom + 1) ++figures.relocatedPieces;
      lastLcn = e.lcn + i;
      lastFrom = from;
    }
  }
}

Figures RunOnce(const Layout& layout, bool aware) {
  auto owned = std::make_unique<SimulatedDevice>(layout.clusters);
  SimulatedDevice& device = *owned;
  device.checkpointAfterCalls = 64;
  device.shadowBlockClusters = 4;
  device.MarkUsed(0, 16);
  Figures figures;
  for (const SimulatedDevice::File& file : layout.files) {
    device.AddFile(file);
    if (FragmentCount(file.runs) > 1) ++figures.fragmentedBefore;
  }
  DeviceGeometry geometry{layout.clusters, kClusterBytes, false, {}};
  geometry.shadowCopies = true;
  DeviceVolume volume(std::move(owned), L"c:\\", geometry);
  UnawareVolume unaware(volume);
  Reporter reporter(Callbacks{}, [] { return false; });
  Engine engine(aware ? static_cast<Volume&>(volume) : unaware, reporter);
  engine.Run("c:\\");
  for (std::size_t i = 0; i < layout.files.size(); ++i) {
    const std::vector<Extent>& after = device.FileAt(i).runs;
    if (FragmentCount(after) > 1) ++figures.fragmentedAfter;
    CountRelocated(layout.files[i].runs, after, figures);
  }
  figures.moved = engine.Stats().clustersMoved;
  figures.moveCalls = device.moveCalls;
  figures.refused = device.movesRefused;
  figures.partial = device.partialMoves;
  figures.unaligned = device.unalignedMoves;
  figures.calls = device.moveCalls + device.bitmapCalls + device.pointerCalls;
  figures.waits = engine.Stats().checkpointWaits;
  const double bytes = static_cast<double>(figures.moved * kClusterBytes) * 2;
  figures.diskSeconds = static_cast<double>(figures.moveCalls) * kAccessSeconds + bytes / kBytesPerSecond +
                        static_cast<double>(figures.waits) * kCheckpointWaitSeconds;
  const double referenceBytes = static_cast<double>(figures.relocated * kClusterBytes) * 2;
  figures.referenceSeconds =
      static_cast<double>(figures.relocatedRuns) * kAccessSeconds + referenceBytes / kBytesPerSecond;
  figures.pieceReferenceSeconds =
      static_cast<double>(figures.relocatedPieces) * kAccessSeconds + referenceBytes / kBytesPerSecond;
  return figures;
}

void Print(const char* engine, const Figures& f) {
  std::printf(
      "  %-8s fragmented %lld -> %lld, moved %lld / relocated %lld (%.2f), move calls %lld (refused %lld, %.1f %%; "
      "partial %lld; off 16 KB %lld), back-end calls %lld, checkpoint waits %lld, disk %.1f s against %.1f s for "
      "each run of the final layout moved once in one call (%.2f) and %.1f s for each piece as it lies (%.2f)\n",
      engine, static_cast<long long>(f.fragmentedBefore), static_cast<long long>(f.fragmentedAfter),
      static_cast<long long>(f.moved), static_cast<long long>(f.relocated),
      f.relocated > 0 ? static_cast<double>(f.moved) / static_cast<double>(f.relocated) : 0.0,
      static_cast<long long>(f.moveCalls), static_cast<long long>(f.refused),
      f.moveCalls > 0 ? 100.0 * static_cast<double>(f.refused) / static_cast<double>(f.moveCalls) : 0.0,
      static_cast<long long>(f.partial), static_cast<long long>(f.unaligned), static_cast<long long>(f.calls),
      static_cast<long long>(f.waits), f.diskSeconds, f.referenceSeconds,
      f.referenceSeconds > 0 ? f.diskSeconds / f.referenceSeconds : 0.0, f.pieceReferenceSeconds,
      f.pieceReferenceSeconds > 0 ? f.diskSeconds / f.pieceReferenceSeconds : 0.0);
}

}  // namespace

int BenchNtfs() {
  std::printf(
      "Simulated NTFS (checkpoint every 64 calls, shadow copies in 16 KB blocks, 4 KB clusters); disk time: %.1f ms "
      "a move call, %.0f MB/s read and write, %.0f s a checkpoint wait\n",
      kAccessSeconds * 1000, kBytesPerSecond / 1024 / 1024, kCheckpointWaitSeconds);
  struct Case {
    const char* name;
    std::int64_t clusters;
    int compressedEvery;
  };
  for (const Case c : {Case{"tight 32 MB", 8192, 0}, Case{"tight 96 MB", 24576, 0},
                       Case{"tight 32 MB, a third of the large files compressed", 8192, 3}}) {
    const Layout layout = TightLayout(c.clusters, 7, c.compressedEvery);
    std::printf("%s, %zu files\n", c.name, layout.files.size());
    Print("before", RunOnce(layout, false));
    Print("now", RunOnce(layout, true));
  }
  return 0;
}

}  // namespace jkdefrag::bench
