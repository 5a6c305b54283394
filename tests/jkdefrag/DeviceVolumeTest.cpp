// The live back end's own logic (the volume bitmap and retrieval pointers read
// in parts and resumed, virtual runs, moves, files that cannot be opened or
// that change under it) against a simulated volume that answers the control
// codes as documented; and a whole engine pass over it.
#include "DeviceVolume.h"

#include <gtest/gtest.h>

#include "Engine.h"
#include "SimulatedDevice.h"

namespace jkdefrag::test {
namespace {

using File = SimulatedDevice::File;
using device::kAttributeCompressed;
using device::kAttributeDirectory;
using device::kAttributeEncrypted;
using device::kAttributeSparse;

constexpr std::int64_t kVolumeClusters = 1003;  // not a multiple of 8

struct Listed {
  std::vector<FileEntry> entries;
};

Listed ListAll(DeviceVolume& volume) {
  Listed listed;
  volume.ListFiles([&](FileEntry&& entry) {
    listed.entries.push_back(std::move(entry));
    return true;
  });
  return listed;
}

const FileEntry& Entry(const Listed& listed, const std::string& path) {
  for (const FileEntry& entry : listed.entries) {
    if (entry.path == path) return entry;
  }
  throw std::logic_error("not listed: " + path);
}

std::size_t IndexOf(const Listed& listed, const std::string& path) {
  for (std::size_t i = 0; i < listed.entries.size(); ++i) {
    if (listed.entries[i].path == path) return i;
  }
  throw std::logic_error("not listed: " + path);
}

// A device the test keeps looking at while the volume owns it.
struct Fixture {
  explicit Fixture(std::int64_t clusters = kVolumeClusters, std::size_t bitmapBytes = 1 << 20,
                   std::size_t pointerBytes = 64 * 1024) {
    auto owned = std::make_unique<SimulatedDevice>(clusters);
    device = owned.get();
    volume = std::make_unique<DeviceVolume>(std::move(owned), L"c:\\", DeviceGeometry{clusters, 4096, false, {}},
                                            bitmapBytes, pointerBytes);
  }
  SimulatedDevice* device;
  std::unique_ptr<DeviceVolume> volume;
};

TEST(DeviceVolume, BitmapReadInPartsMatchesTheVolume) {
  struct Case {
    const char* name;
    std::size_t bufferBytes;
    std::size_t maxBytesPerAnswer;
    int minimumCalls;
  };
  const Case cases[] = {
      {"whole at once", 1 << 20, SIZE_MAX, 1},
      {"buffer of 17 bytes: 8 clusters an answer", 17, SIZE_MAX, 126},
      {"buffer of 30 bytes, odd size", 30, SIZE_MAX, 9},
      {"system answers 5 bytes at most", 1 << 20, 5, 26},
  };
  for (const Case& c : cases) {
    Fixture f(kVolumeClusters, c.bufferBytes);
    f.device->maxBitmapBytes = c.maxBytesPerAnswer;
    f.device->MarkUsed(0, 16);
    f.device->AddFile({L"c:\\a", 0, Scattered(20, 30, 3, 31)});
    f.device->MarkUsed(997, 6);  // the last clusters, past the last whole byte
    std::vector<bool> used;
    f.volume->ReadBitmap(used);
    ASSERT_EQ(used.size(), static_cast<std::size_t>(kVolumeClusters)) << c.name;
    int differing = 0;
    for (std::int64_t lcn = 0; lcn < kVolumeClusters; ++lcn) differing += used[lcn] != f.device->Used(lcn);
    EXPECT_EQ(differing, 0) << c.name;
    EXPECT_GE(f.device->bitmapCalls, c.minimumCalls) << c.name;
  }
}

// Answers that stop making progress must not leave the rest of the volume
// looking free: the engine would plan moves into used clusters.
TEST(DeviceVolume, BitmapThatStopsOrEndsEarlyNeverShowsUnknownClustersAsFree) {
  {
    Fixture f;
    f.device->maxBitmapBytes = 0;  // the header, no bits, "more data"
    std::vector<bool> used;
    EXPECT_THROW(f.volume->ReadBitmap(used), VolumeError);
    EXPECT_LT(f.device->bitmapCalls, 3);
  }
  {
    Fixture f;
    f.device->bitmapClusters = 800;  // the system's answer ends before the volume does
    std::vector<bool> used;
    f.volume->ReadBitmap(used);
    ASSERT_EQ(used.size(), static_cast<std::size_t>(kVolumeClusters));
    EXPECT_FALSE(used[799]);
    for (std::int64_t lcn = 800; lcn < kVolumeClusters; ++lcn) ASSERT_TRUE(used[lcn]) << lcn;
  }
}

TEST(DeviceVolume, ExtentsReadInPartsWithVirtualRuns) {
  // A sparse file (holes between its runs) and a compressed one (each
  // 16-cluster unit stored in fewer clusters, the rest of the unit virtual).
  std::vector<Extent> sparse;
  std::int64_t vcn = 0;
  for (int i = 0; i < 12; ++i) {
    sparse.push_back({vcn, 100 + i * 10, 4});
    sparse.push_back({vcn + 4, kVirtualLcn, 6});
    vcn += 10;
  }
  std::vector<Extent> compressed;
  for (int i = 0; i < 8; ++i) {
    compressed.push_back({i * 16, 300 + i * 20, 9});
    compressed.push_back({i * 16 + 9, kVirtualLcn, 7});
  }
  struct Case {
    const char* name;
    std::size_t bufferBytes;
    std::size_t maxRuns;
  };
  const Case cases[] = {{"whole", 64 * 1024, SIZE_MAX},
                        {"one run an answer (buffer)", 32, SIZE_MAX},
                        {"three runs an answer (system)", 64 * 1024, 3},
                        {"buffer of 60 bytes", 60, SIZE_MAX}};
  for (const Case& c : cases) {
    Fixture f(kVolumeClusters, 1 << 20, c.bufferBytes);
    f.device->maxRunsPerAnswer = c.maxRuns;
    f.device->AddFile({L"c:\\sparse", kAttributeSparse, sparse});
    f.device->AddFile({L"c:\\packed", kAttributeCompressed, compressed});
    f.device->AddFile({L"c:\\tiny", 0, {}});  // kept in its file record: no clusters at all
    const Listed listed = ListAll(*f.volume);
    EXPECT_EQ(Entry(listed, "c:\\sparse").extents, sparse) << c.name;
    EXPECT_EQ(Entry(listed, "c:\\packed").extents, compressed) << c.name;
    EXPECT_TRUE(Entry(listed, "c:\\tiny").extents.empty()) << c.name;
    EXPECT_TRUE(Entry(listed, "c:\\tiny").movable) << c.name;
    EXPECT_EQ(Entry(listed, "c:\\sparse").attributes, std::vector<DebugMessage>{DebugMessage::AttributeSparse});
  }
}

// Another program moves the file between two parts of the answer: the next
// part starts at the beginning of the run that now holds the VCN asked for,
// which lies before it. Every VCN is still listed exactly once; the part read
// later shows where its clusters lie now.
TEST(DeviceVolume, FileMovedBetweenTwoPartsListsEveryVcnOnce) {
  Fixture f(kVolumeClusters, 1 << 20, 64 * 1024);
  f.device->maxRunsPerAnswer = 2;
  const std::size_t file = f.device->AddFile({L"c:\\moving", 0, Scattered(100, 6, 5, 10)});
  f.device->afterPointers = [&](std::size_t which, int answers) {
    // After the first part (vcn 0..9): vcn 5..24 joined into one run at 600.
    if (which == file && answers == 1) f.device->Relocate(file, 5, 20, 600);
  };
  const Listed listed = ListAll(*f.volume);
  // vcn 5..9 were read before the move; the second part starts at vcn 5
  // (its run's start) and only its clusters from vcn 10 on are taken.
  const std::vector<Extent> expected{{0, 100, 5}, {5, 110, 5}, {10, 605, 15}, {25, 150, 5}};
  const std::vector<Extent>& got = Entry(listed, "c:\\moving").extents;
  EXPECT_EQ(got, expected);
  std::int64_t next = 0;
  for (const Extent& extent : got) {
    EXPECT_EQ(extent.vcn, next);
    next += extent.count;
  }
  EXPECT_EQ(next, 30);
}

TEST(DeviceVolume, FilesThatCannotBeOpenedAreListedUnmovable) {
  Fixture f;
  f.device->AddFile({L"c:\\pagefile.sys", 0, {{0, 10, 50}}, /*locked=*/true});
  File secret{L"c:\\secret", kAttributeEncrypted, {{0, 70, 4}, {4, 90, 4}}};
  secret.keyMissing = true;
  f.device->AddFile(secret);
  File closed{L"c:\\closed", kAttributeDirectory, {{0, 200, 1}}};
  closed.unlistable = true;
  f.device->AddFile(closed);
  f.device->AddFile({L"c:\\closed\\inside", 0, {{0, 210, 1}}});
  f.device->AddFile({L"c:\\plain", 0, {{0, 300, 2}, {2, 400, 2}}});
  const Listed listed = ListAll(*f.volume);
  EXPECT_FALSE(Entry(listed, "c:\\pagefile.sys").movable);
  EXPECT_FALSE(Entry(listed, "c:\\secret").movable);
  EXPECT_TRUE(Entry(listed, "c:\\closed").movable);
  EXPECT_TRUE(Entry(listed, "c:\\plain").movable);
  EXPECT_EQ(Entry(listed, "c:\\plain").extents.size(), 2u);
  for (const FileEntry& entry : listed.entries) EXPECT_NE(entry.path, "c:\\closed\\inside");
}

TEST(DeviceVolume, MovesDoneRefusedAndRaced) {
  Fixture f;
  f.device->AddFile({L"c:\\a", 0, {{0, 10, 3}, {3, 50, 3}}});
  f.device->AddFile({L"c:\\b", 0, {{0, 100, 4}}});
  File stubborn{L"c:\\stubborn", 0, {{0, 120, 2}, {2, 130, 2}}};
  stubborn.refuseMoves = true;
  f.device->AddFile(stubborn);
  f.device->AddFile({L"c:\\encrypted", kAttributeEncrypted, {{0, 140, 2}, {2, 150, 2}}});
  f.device->AddFile({L"c:\\virtual", kAttributeSparse, {{0, 160, 2}, {2, kVirtualLcn, 8}}});
  const Listed listed = ListAll(*f.volume);
  const std::size_t a = IndexOf(listed, "c:\\a");

  // Done: the second run joins the first.
  f.volume->MoveClusters(a, 3, 3, 13);
  EXPECT_EQ(f.volume->Extents(a), (std::vector<Extent>{{0, 10, 6}}));
  EXPECT_FALSE(f.device->Used(50));

  // Refused: the target is in use; nothing changed.
  EXPECT_THROW(f.volume->MoveClusters(a, 0, 6, 98), MoveRefused);
  EXPECT_EQ(f.volume->Extents(a), (std::vector<Extent>{{0, 10, 6}}));
  // Refused by the file system for this file.
  EXPECT_THROW(f.volume->MoveClusters(IndexOf(listed, "c:\\stubborn"), 2, 2, 122), MoveRefused);
  // Virtual clusters cannot be moved.
  EXPECT_THROW(f.volume->MoveClusters(IndexOf(listed, "c:\\virtual"), 2, 2, 500), MoveRefused);

  // An encrypted file is moved through a handle with the data access its move needs.
  const std::size_t encrypted = IndexOf(listed, "c:\\encrypted");
  f.volume->MoveClusters(encrypted, 2, 2, 142);
  EXPECT_EQ(f.volume->Extents(encrypted), (std::vector<Extent>{{0, 140, 4}}));

  // The file grows between listing and moving, into the clusters the move
  // was to fill: refused, and its extents now show the growth.
  const std::size_t b = IndexOf(listed, "c:\\b");
  f.device->beforeMove = [&](std::size_t which) {
    if (which == f.device->FileIndex(L"c:\\b")) f.device->Grow(which, 5);
  };
  EXPECT_THROW(f.volume->MoveClusters(b, 0, 4, 0), MoveRefused);
  f.device->beforeMove = nullptr;
  const std::vector<Extent> grown = f.volume->Extents(b);
  ASSERT_FALSE(grown.empty());
  EXPECT_EQ(grown.front(), (Extent{0, 100, 4}));
  EXPECT_EQ(AllocatedClusters(grown), 9);
  EXPECT_TRUE(f.device->Consistent());
}

// The engine over the simulated volume with answers in parts, a locked file,
// one the file system refuses to move and an encrypted one: the pass runs to
// its end and leaves every movable file in one piece.
TEST(DeviceVolume, WholePassOverTheSimulatedVolume) {
  Fixture f(kVolumeClusters, 40, 48);
  f.device->maxRunsPerAnswer = 2;
  f.device->MarkUsed(0, 16);
  f.device->AddFile({L"c:\\docs", kAttributeDirectory, {{0, 16, 1}}});
  f.device->AddFile({L"c:\\docs\\report", 0, Scattered(30, 8, 4, 40)});
  f.device->AddFile({L"c:\\docs\\photo", 0, Scattered(35, 6, 5, 45)});
  f.device->AddFile({L"c:\\secret", kAttributeEncrypted, Scattered(600, 4, 3, 20)});
  f.device->AddFile({L"c:\\pagefile.sys", 0, Scattered(700, 3, 10, 30), /*locked=*/true});
  File stubborn{L"c:\\stubborn", 0, Scattered(900, 3, 2, 10)};
  stubborn.refuseMoves = true;
  f.device->AddFile(stubborn);
  f.device->AddFile({L"c:\\sparse", kAttributeSparse, {{0, 950, 2}, {2, kVirtualLcn, 20}, {22, 980, 2}}});

  Reporter reporter(Callbacks{}, [] { return false; });
  Engine engine(*f.volume, reporter);
  engine.Run("c:\\");
  EXPECT_FALSE(engine.Stats().failed);
  EXPECT_GT(f.device->movesDone, 0);
  EXPECT_TRUE(f.device->Consistent());
  for (const wchar_t* path : {L"c:\\docs\\report", L"c:\\docs\\photo", L"c:\\secret"}) {
    EXPECT_EQ(FragmentCount(f.device->FileAt(f.device->FileIndex(path)).runs), 1) << ToUtf8(path);
  }
  // Left where they were.
  EXPECT_EQ(f.device->FileAt(f.device->FileIndex(L"c:\\pagefile.sys")).runs, Scattered(700, 3, 10, 30));
  EXPECT_EQ(f.device->FileAt(f.device->FileIndex(L"c:\\stubborn")).runs, Scattered(900, 3, 2, 10));
}

// Names of one file in two folders, as the system folder and its component
// store share theirs: both names are listed with one identity, the engine
// moves the file once, and the pass goes on to the other files.
TEST(DeviceVolume, HardLinkedFileIsListedTwiceAndMovedOnce) {
  Fixture f;
  f.device->AddFile({L"c:\\windows", kAttributeDirectory, {{0, 1, 1}}});
  f.device->AddFile({L"c:\\store", kAttributeDirectory, {{0, 2, 1}}});
  File shared{L"c:\\windows\\shell.dll", 0, Scattered(20, 5, 3, 30)};
  shared.otherNames = {L"c:\\store\\shell.dll"};
  f.device->AddFile(shared);
  f.device->AddFile({L"c:\\windows\\single", 0, Scattered(25, 4, 2, 30)});

  const Listed listed = ListAll(*f.volume);
  const FileEntry& first = Entry(listed, "c:\\windows\\shell.dll");
  const FileEntry& second = Entry(listed, "c:\\store\\shell.dll");
  ASSERT_TRUE(first.identity && second.identity);
  EXPECT_EQ(*first.identity, *second.identity);
  EXPECT_EQ(first.extents, second.extents);
  // A file with one name needs no identity.
  EXPECT_FALSE(Entry(listed, "c:\\windows\\single").identity);

  Reporter reporter(Callbacks{}, [] { return false; });
  Engine engine(*f.volume, reporter);
  engine.Run("c:\\");
  EXPECT_FALSE(engine.Stats().failed);
  EXPECT_EQ(engine.Stats().files, 2);
  EXPECT_TRUE(f.device->Consistent());
  for (const wchar_t* path : {L"c:\\windows\\shell.dll", L"c:\\windows\\single"}) {
    EXPECT_EQ(FragmentCount(f.device->FileAt(f.device->FileIndex(path)).runs), 1) << ToUtf8(path);
  }
  EXPECT_EQ(AllocatedClusters(f.device->FileAt(f.device->FileIndex(L"c:\\windows\\shell.dll")).runs), 15);
}

// Another program moves one file while the pass runs: once between two of
// the pass's moves (seen when the file is read again before its move) and
// once inside a move of that very file (the clusters freed are not the ones
// planned). Each time only that file leaves the plan; the free space is read
// again and the pass ends with every file in one piece.
TEST(DeviceVolume, FileChangedUnderThePassAffectsOnlyThatFile) {
  struct Case {
    const char* name;
    bool insideItsOwnMove;
  };
  for (const Case c : {Case{"between moves", false}, Case{"inside its own move", true}}) {
    Fixture f;
    f.device->AddFile({L"c:\\a", 0, Scattered(10, 4, 3, 40)});
    f.device->AddFile({L"c:\\b", 0, Scattered(14, 4, 3, 40)});
    f.device->AddFile({L"c:\\c", 0, Scattered(18, 4, 3, 40)});
    const std::size_t b = f.device->FileIndex(L"c:\\b");
    bool changed = false;
    f.device->beforeMove = [&](std::size_t which) {
      if (changed || (which == b) != c.insideItsOwnMove) return;
      changed = true;
      f.device->Relocate(b, 0, 3, 990);
    };
    Reporter reporter(Callbacks{}, [] { return false; });
    Engine engine(*f.volume, reporter);
    engine.Run("c:\\");
    EXPECT_TRUE(changed) << c.name;
    EXPECT_FALSE(engine.Stats().failed) << c.name;
    EXPECT_TRUE(f.device->Consistent()) << c.name;
    for (const wchar_t* path : {L"c:\\a", L"c:\\b", L"c:\\c"}) {
      const std::vector<Extent>& runs = f.device->FileAt(f.device->FileIndex(path)).runs;
      EXPECT_EQ(FragmentCount(runs), 1) << c.name << " " << ToUtf8(path);
      EXPECT_EQ(AllocatedClusters(runs), 12) << c.name << " " << ToUtf8(path);
    }
  }
}

}  // namespace
}  // namespace jkdefrag::test
