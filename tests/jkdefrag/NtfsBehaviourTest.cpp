// Whole passes over a simulated volume that behaves as real NTFS does where
// the documented answers alone would be kinder: clusters a move empties stay
// in use until the next checkpoint, sparse and compressed files move in
// 16-cluster units (a move that cuts one succeeds having moved less), and the
// file system the volume carries.
#include <gtest/gtest.h>

#include "DeviceVolume.h"
#include "Engine.h"
#include "EngineShared.h"
#include "SimulatedDevice.h"

namespace jkdefrag::test {
namespace {

using File = SimulatedDevice::File;

struct Fixture {
  explicit Fixture(std::int64_t clusters, std::string fileSystem = "NTFS", bool shadowCopies = false) {
    auto owned = std::make_unique<SimulatedDevice>(clusters);
    device = owned.get();
    DeviceGeometry geometry{clusters, 4096, false, {}};
    geometry.fileSystem = std::move(fileSystem);
    geometry.shadowCopies = shadowCopies;
    if (shadowCopies) device->shadowBlockClusters = 4;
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

// A comb of small files, each followed by a gap too small for any file, then
// two fragmented files interleaved further up, their pieces ending at 184.
// Returns the fragmented files' paths.
std::vector<std::wstring> AddComb(SimulatedDevice& device, std::int64_t offset = 0) {
  device.MarkUsed(0, 8 + offset);
  for (int i = 0; i < 20; ++i) {
    device.AddFile({L"c:\\small" + std::to_wstring(i), 0, {{0, 8 + offset + i * 6, 4}}});
  }
  device.AddFile({L"c:\\big1", 0, Scattered(140 + offset, 5, 4, 9)});
  device.AddFile({L"c:\\big2", 0, Scattered(144 + offset, 5, 4, 9)});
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

// Only NTFS, FAT and exFAT volumes have their clusters moved: ReFS shares
// clusters between block-cloned files (Windows 11's Dev Drive), and an
// unknown file system is not guessed at.
TEST(NtfsBehaviour, OnlyKnownFileSystemsAreDefragmented) {
  struct Case {
    const char* fileSystem;
    bool moved;
  };
  for (const Case c : {Case{"NTFS", true}, Case{"ntfs", true}, Case{"exFAT", true}, Case{"FAT32", true},
                       Case{"ReFS", false}, Case{"", false}, Case{"UDF", false}}) {
    Fixture f(400, c.fileSystem);
    const std::vector<std::wstring> fragmented = AddComb(*f.device);
    const EngineStats stats = f.Run();
    EXPECT_FALSE(stats.failed) << c.fileSystem;
    EXPECT_EQ(f.device->moveCalls > 0, c.moved) << c.fileSystem;
    EXPECT_EQ(FragmentCount(f.device->FileAt(f.device->FileIndex(fragmented[0])).runs), c.moved ? 1 : 5)
        << c.fileSystem;
  }
}

// The simulated volume itself: a move of a compressed or sparse file takes
// the compression units it holds whole and leaves those it cuts, answering
// success either way; other files move cluster by cluster.
TEST(NtfsBehaviour, CompressedAndSparseFilesMoveInWholeUnits) {
  // Unit 0 whole on the volume, in two pieces; unit 1 compressed to 6
  // clusters; unit 2 uncompressed.
  const std::vector<Extent> units{{0, 100, 10}, {10, 150, 6}, {16, 200, 6}, {22, kVirtualLcn, 10}, {32, 300, 16}};
  struct Case {
    const char* name;
    std::uint32_t attributes;
    std::int64_t vcn, count;
    std::int64_t movedVcn, movedCount;  // what really goes (count 0: nothing)
  };
  const Case cases[] = {
      {"whole unit 0 across its two pieces", device::kAttributeCompressed, 0, 16, 0, 16},
      {"a piece of unit 0 alone", device::kAttributeCompressed, 10, 6, 0, 0},
      {"the other piece alone", device::kAttributeCompressed, 0, 10, 0, 0},
      {"compressed unit 1: its six clusters", device::kAttributeCompressed, 16, 6, 16, 6},
      {"half of unit 2", device::kAttributeCompressed, 32, 8, 0, 0},
      {"units 0 and 1 from a cut inside unit 0's second piece", device::kAttributeCompressed, 12, 10, 16, 6},
      {"the second half of unit 2, sparse", device::kAttributeSparse, 40, 8, 0, 0},
      {"a normal file moves what was asked", 0, 10, 6, 10, 6},
      {"half of a normal file's unit", 0, 32, 8, 32, 8},
  };
  for (const Case& c : cases) {
    Fixture f(600);
    f.device->AddFile({L"c:\\packed", c.attributes, units});
    std::vector<FileEntry> listed;
    f.volume->ListFiles([&](FileEntry&& entry) {
      listed.push_back(std::move(entry));
      return true;
    });
    ASSERT_EQ(listed.size(), 1u);
    f.volume->MoveClusters(0, c.vcn, c.count, 500);  // succeeds: no MoveRefused
    const std::vector<Extent> after = f.volume->Extents(0);
    for (std::int64_t vcn = c.vcn; vcn < c.vcn + c.count; ++vcn) {
      const bool moved = vcn >= c.movedVcn && vcn < c.movedVcn + c.movedCount;
      const bool atTarget = engine_detail::LiesAt(after, vcn, 1, 500 + vcn - c.vcn);
      EXPECT_EQ(atTarget, moved) << c.name << ", vcn " << vcn;
      if (!moved) {
        EXPECT_TRUE(engine_detail::LiesAt(after, vcn, 1, engine_detail::LcnAt(units, vcn)))
            << c.name << ", vcn " << vcn;
      }
    }
    EXPECT_EQ(f.device->partialMoves, c.movedCount < c.count ? 1 : 0) << c.name;
    EXPECT_EQ(f.device->movesDone, 1) << c.name;
    EXPECT_TRUE(f.device->Consistent()) << c.name;
  }
}

// A pass over fragmented compressed and sparse files asks only for moves of
// whole units, so none falls short: the files end in one piece each. One of
// them has a unit whose clusters lie in two places, which only a move of
// both pieces at once takes.
TEST(NtfsBehaviour, CompressedAndSparseFilesAreMovedInWholeUnits) {
  for (const int checkpointAfterCalls : {0, 7}) {
    Fixture f(640);
    f.device->checkpointAfterCalls = checkpointAfterCalls;
    AddComb(*f.device);
    f.device->AddFile({L"c:\\packed",
                       device::kAttributeCompressed,
                       {{0, 200, 6},
                        {6, kVirtualLcn, 10},
                        {16, 230, 10},
                        {26, 250, 6},
                        {32, 270, 4},
                        {36, kVirtualLcn, 12},
                        {48, 290, 16}}});
    f.device->AddFile(
        {L"c:\\holes", device::kAttributeSparse, {{0, 320, 16}, {16, kVirtualLcn, 32}, {48, 340, 16}, {64, 360, 16}}});
    const EngineStats stats = f.Run();
    const std::string name = "checkpoint after " + std::to_string(checkpointAfterCalls) + " calls";
    EXPECT_FALSE(stats.failed) << name;
    EXPECT_TRUE(f.device->Consistent()) << name;
    EXPECT_EQ(f.device->partialMoves, 0) << name;
    EXPECT_EQ(stats.movesPartial, 0) << name;
    EXPECT_EQ(f.device->movesRefused, 0) << name;
    for (const wchar_t* path : {L"c:\\packed", L"c:\\holes", L"c:\\big1", L"c:\\big2"}) {
      const std::vector<Extent>& runs = f.device->FileAt(f.device->FileIndex(path)).runs;
      EXPECT_EQ(FragmentCount(runs), 1) << name << " " << ToUtf8(path);
    }
  }
}

// A file compressed behind the pass's back (listed as an ordinary file) has
// moves that cut its units: each succeeds having moved less than asked. The
// pass counts them as partial, not as done, books only what moved, and ends
// knowing where every file lies.
TEST(NtfsBehaviour, PartialMovesAreCountedAndTheFileIsNotLost) {
  Fixture f(640);
  f.device->checkpointAfterCalls = 7;
  AddComb(*f.device);
  const std::size_t squeezed = f.device->AddFile({L"c:\\squeezed", 0, {{0, 200, 10}, {10, 230, 10}, {20, 250, 10}}});
  f.device->beforeMove = [&](std::size_t file) {
    if (file == squeezed) f.device->SetAttributes(squeezed, device::kAttributeCompressed);
  };
  const EngineStats stats = f.Run();
  EXPECT_FALSE(stats.failed);
  EXPECT_TRUE(f.device->Consistent());
  ASSERT_GT(f.device->partialMoves, 0);
  EXPECT_EQ(stats.movesPartial, f.device->partialMoves);
  EXPECT_EQ(stats.moves + stats.movesPartial + stats.movesRefused, f.device->moveCalls);
  // Nothing was asked of clusters the engine wrongly took for free.
  EXPECT_EQ(f.device->movesRefused, 0);
  std::int64_t fragments = 0;
  for (std::size_t i = 0; i < 23; ++i) fragments += FragmentCount(f.device->FileAt(i).runs);
  EXPECT_EQ(stats.fragmentsAfter, fragments);
  // Its direct try at the end asks for whole units, and gets the file whole.
  EXPECT_EQ(FragmentCount(f.device->FileAt(squeezed).runs), 1);
}

// A tight volume (21 % free, in gaps smaller than its fragmented files) on a
// shadow-copy volume with the checkpoint delay: the pass makes the room
// (closes gaps, the files moving by whole 16 KB blocks) and ends with every
// file whole, each relocated cluster moved about once, no move refused. With
// compressed files among the large ones, some with units written across two
// gaps, which no move of one piece takes: they too end whole. And the chains
// of runs that wait for each other's places are parked rather than waited
// for a checkpoint a link.
TEST(NtfsBehaviour, TightVolumeEndsWithEveryFileWhole) {
  constexpr std::int64_t kClusters = 8192;  // 32 MB
  for (const int compressedEvery : {0, 3}) {
    const std::string name = compressedEvery == 0 ? "plain" : "compressed";
    Fixture f(kClusters, "NTFS", /*shadowCopies=*/true);
    f.device->checkpointAfterCalls = 64;
    f.device->MarkUsed(0, 16);
    const std::vector<File> files = TightVolumeFiles(kClusters, 7, compressedEvery);
    std::int64_t fragmentedBefore = 0;
    std::int64_t unitsAcrossGaps = 0;
    for (const File& file : files) {
      f.device->AddFile(file);
      fragmentedBefore += FragmentCount(file.runs) > 1 ? 1 : 0;
      for (std::size_t i = 1; i < file.runs.size(); ++i) {
        const bool bothOnVolume = file.runs[i - 1].lcn != kVirtualLcn && file.runs[i].lcn != kVirtualLcn;
        if (file.attributes != 0 && bothOnVolume && file.runs[i].vcn % 16 != 0) {
          ++unitsAcrossGaps;
          break;
        }
      }
    }
    ASSERT_GE(fragmentedBefore, 5) << name;
    if (compressedEvery > 0) {
      ASSERT_GE(unitsAcrossGaps, 2) << name;
    }
    const EngineStats stats = f.Run();
    EXPECT_FALSE(stats.failed) << name;
    EXPECT_TRUE(f.device->Consistent()) << name;
    EXPECT_EQ(f.device->movesRefused, 0) << name;
    EXPECT_EQ(f.device->partialMoves, 0) << name;
    std::int64_t fragmentedAfter = 0;
    std::int64_t relocated = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::vector<Extent>& after = f.device->FileAt(i).runs;
      fragmentedAfter += FragmentCount(after) > 1 ? 1 : 0;
      for (const Extent& run : after) {
        if (run.lcn == kVirtualLcn) continue;
        for (std::int64_t c = 0; c < run.count; ++c) {
          relocated += engine_detail::LcnAt(files[i].runs, run.vcn + c) != run.lcn + c ? 1 : 0;
        }
      }
    }
    EXPECT_EQ(fragmentedAfter, 0) << name;
    EXPECT_LE(stats.clustersMoved * 10, relocated * 11) << name;
    EXPECT_LE(stats.checkpointWaits, 1) << name;
  }
}

// A file in pieces goes to its place in one call, whatever the pieces: the
// control code moves a range of the file's VCNs wherever its clusters lie.
// One call instead of one a piece is one seek instead of five on a disk.
TEST(NtfsBehaviour, AFileInPiecesGoesWholeInOneCall) {
  for (const int checkpointAfterCalls : {0, 7}) {
    Fixture f(640);
    f.device->checkpointAfterCalls = checkpointAfterCalls;
    f.device->MarkUsed(0, 8);
    f.device->AddFile({L"c:\\pieces", 0, Scattered(100, 5, 4, 10)});
    const EngineStats stats = f.Run();
    const std::string name = "checkpoint after " + std::to_string(checkpointAfterCalls) + " calls";
    EXPECT_FALSE(stats.failed) << name;
    EXPECT_TRUE(f.device->Consistent()) << name;
    const std::vector<Extent>& runs = f.device->FileAt(0).runs;
    EXPECT_EQ(FragmentCount(runs), 1) << name;
    EXPECT_LT(runs.front().lcn, 100) << name;
    EXPECT_EQ(f.device->moveCalls, 1) << name;
    EXPECT_EQ(stats.clustersMoved, 20) << name;
  }
}

TEST(NtfsBehaviour, DriveKindFromSeekPenaltyThenTrim) {
  struct Case {
    std::optional<bool> seekPenalty;
    std::optional<bool> trim;
    bool solidState;
  };
  const Case cases[] = {
      {true, std::nullopt, false},         {true, true, false},
      {false, std::nullopt, true},         {false, false, true},
      {std::nullopt, true, true},          {std::nullopt, false, false},
      {std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TakenAsSolidState(c.seekPenalty, c.trim), c.solidState)
        << "seek penalty " << (c.seekPenalty ? int(*c.seekPenalty) : -1) << ", trim " << (c.trim ? int(*c.trim) : -1);
  }
}

// On a volume with shadow copies (System Restore keeps them on C:) every
// move goes a whole number of 16 KB blocks, so that it copies whole blocks of
// the shadow storage: files moved down into a gap keep their place within a
// block, and a fragmented file is placed in phase with its largest piece
// (its smaller pieces cannot all be). Counted against the same pass on a
// volume without shadow copies.
TEST(NtfsBehaviour, ShadowCopyVolumeMovesFilesBy16KBSteps) {
  auto pass = [](bool shadowCopies) {
    Fixture f(420, "NTFS", shadowCopies);
    f.device->shadowBlockClusters = 4;  // counted on both volumes
    f.device->checkpointAfterCalls = 7;
    f.device->MarkUsed(0, 8);  // then a gap of 17 clusters, too small for the fragmented file
    std::int64_t at = 25;
    for (const std::int64_t size : {5, 7, 3, 6, 2, 9, 5, 3}) {
      f.device->AddFile({L"c:\\down" + std::to_wstring(at), 0, {{0, at, size}}});
      at += size + 1;
    }
    const std::size_t pieces = f.device->AddFile({L"c:\\pieces", 0, {{0, 201, 12}, {12, 230, 4}, {16, 243, 4}}});
    const EngineStats stats = f.Run();
    EXPECT_FALSE(stats.failed);
    EXPECT_TRUE(f.device->Consistent());
    EXPECT_EQ(f.device->movesRefused, 0);
    for (std::size_t i = 0; i <= pieces; ++i) EXPECT_EQ(FragmentCount(f.device->FileAt(i).runs), 1) << i;
    if (shadowCopies) {
      EXPECT_EQ(f.device->FileAt(pieces).runs.front().lcn % 4, 201 % 4);
    }
    std::int64_t movedDown = 0;
    for (std::size_t i = 0; i < pieces; ++i) movedDown += f.device->FileAt(i).runs.front().lcn < 25 ? 1 : 0;
    EXPECT_GE(movedDown, 2);
    return f.device->unalignedMoves;
  };
  const int unaligned = pass(true);
  const int unalignedWithout = pass(false);
  EXPECT_LE(unaligned, 2);  // the two small pieces of the fragmented file at most
  EXPECT_GT(unalignedWithout, unaligned);
}

}  // namespace
}  // namespace jkdefrag::test
