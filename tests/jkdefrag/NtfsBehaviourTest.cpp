// Whole passes over a simulated volume that behaves as real NTFS does where
// the documented answers alone would be kinder: clusters a move empties stay
// in use until the next checkpoint, and the file system the volume carries.
#include <gtest/gtest.h>

#include "DeviceVolume.h"
#include "Engine.h"
#include "SimulatedDevice.h"

namespace jkdefrag::test {
namespace {

using File = SimulatedDevice::File;

struct Fixture {
  explicit Fixture(std::int64_t clusters, std::string fileSystem = "NTFS") {
    auto owned = std::make_unique<SimulatedDevice>(clusters);
    device = owned.get();
    DeviceGeometry geometry{clusters, 4096, false, {}};
    geometry.fileSystem = std::move(fileSystem);
    volume = std::make_unique<DeviceVolume>(std::move(owned), L"c:\\", geometry);
  }
  EngineStats Run() {
    Reporter reporter(Callbacks{}, [] { return false; });
    Engine engine(*volume, reporter);
    engine.Run("c:\\");
    return engine.Stats();
  }
  SimulatedDevice* device;
  std::unique_ptr<DeviceVolume> volume;
};

std::vector<Extent> Scattered(std::int64_t first, int count, std::int64_t size, std::int64_t stride) {
  std::vector<Extent> runs;
  for (int i = 0; i < count; ++i) runs.push_back({i * size, first + i * stride, size});
  return runs;
}

// A comb of small files, each followed by a gap too small for any file, then
// two fragmented files interleaved further up, their pieces ending at 184.
// Returns the fragmented files' paths.
std::vector<std::wstring> AddComb(SimulatedDevice& device) {
  device.MarkUsed(0, 8);
  for (int i = 0; i < 20; ++i) {
    device.AddFile({L"c:\\small" + std::to_wstring(i), 0, {{0, 8 + i * 6, 4}}});
  }
  device.AddFile({L"c:\\big1", 0, Scattered(140, 5, 4, 9)});
  device.AddFile({L"c:\\big2", 0, Scattered(144, 5, 4, 9)});
  return {L"c:\\big1", L"c:\\big2"};
}

// NTFS frees what a move empties only at its next checkpoint; a move into it
// before then is refused. The pass never asks for such a move: it moves into
// what is free, and waits for the checkpoint only when nothing else can go.
TEST(NtfsBehaviour, FreedClustersAreReusedOnlyAfterTheCheckpoint) {
  struct Case {
    const char* name;
    int checkpointAfterCalls;
  };
  for (const Case c : {Case{"checkpoint only when time passes", 1 << 30}, Case{"checkpoint every 7 calls", 7},
                       Case{"checkpoint every call", 1}}) {
    Fixture f(400);
    f.device->checkpointAfterCalls = c.checkpointAfterCalls;
    const std::vector<std::wstring> fragmented = AddComb(*f.device);
    const EngineStats stats = f.Run();
    EXPECT_FALSE(stats.failed) << c.name;
    EXPECT_TRUE(f.device->Consistent()) << c.name;
    EXPECT_EQ(f.device->movesRefused, 0) << c.name;
    EXPECT_EQ(stats.movesRefused, 0) << c.name;
    for (const std::wstring& path : fragmented) {
      const std::vector<Extent>& runs = f.device->FileAt(f.device->FileIndex(path)).runs;
      EXPECT_EQ(FragmentCount(runs), 1) << c.name << " " << ToUtf8(path);
      // Defragmented above the pieces, then moved down into what the pieces
      // left: the pass got past its own freed space.
      EXPECT_LT(runs.front().lcn, 184) << c.name << " " << ToUtf8(path);
    }
  }
}

}  // namespace
}  // namespace jkdefrag::test
