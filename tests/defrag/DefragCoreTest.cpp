// Texts, gauge values and map geometry of the defragmentation callbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "defrag/DefragMessages.h"
#include "defrag/DefragStatus.h"
#include "defrag/DiskMapGeometry.h"

namespace kx {
namespace {

constexpr DiskMapShape kDesignMap{200, 165, 200 * 165};  // one cluster a position

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
  struct Case {
    double in;
    std::int64_t out;
  };
  const Case cases[] = {{0.5, 0},
                        {1.5, 2},
                        {2.5, 2},
                        {12.5, 12},
                        {37.5, 38},
                        {-0.5, 0},
                        {-1.5, -2},
                        {-2.5, -2},
                        {0.4999, 0},
                        {0.5001, 1},
                        {0.995, 1},
                        {-0.7, -1},
                        {1e18, 1000000000000000000}};
  for (const Case& c : cases) EXPECT_EQ(RoundHalfEven(c.in), c.out) << c.in;
}

TEST(RoundHalfEven, NanAndHugeValuesDoNotOverflow) {
  EXPECT_EQ(RoundHalfEven(std::nan("")), 0);
  EXPECT_EQ(RoundHalfEven(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(RoundHalfEven(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(RoundHalfEven(std::numeric_limits<double>::infinity()), std::numeric_limits<std::int64_t>::max());
}

TEST(DiskMapGeometry, RowIsRoundedNotTruncated) {
  EXPECT_EQ(LocateCluster(199, kDesignMap).row, 1);  // 199 / 200 = 0.995
  EXPECT_EQ(LocateCluster(199, kDesignMap).column, 199);
  EXPECT_EQ(LocateCluster(99, kDesignMap).row, 0);   // 0.495
  EXPECT_EQ(LocateCluster(100, kDesignMap).row, 0);  // 0.5 goes to the even 0
  EXPECT_EQ(LocateCluster(300, kDesignMap).row, 2);  // 1.5 goes to the even 2
  EXPECT_EQ(LocateCluster(250, kDesignMap).column, 50);
}

TEST(DiskMapGeometry, ScaleFollowsTheTotalClusterCount) {
  // Two clusters a position: cluster 401 sits at p = 200.5, column N(200.5) = 200 -> 0.
  const DiskMapShape twoPer{200, 165, 2 * 200 * 165};
  EXPECT_DOUBLE_EQ(MapPosition(401, twoPer), 200.5);
  EXPECT_EQ(LocateCluster(401, twoPer).column, 0);
  EXPECT_EQ(LocateCluster(403, twoPer).column, 2);  // 201.5 -> 202
  // The product is formed in 64-bit integers: no precision lost before the division.
  const DiskMapShape big{200, 165, 3'000'000'000'000LL};
  EXPECT_DOUBLE_EQ(MapPosition(3'000'000'000'000LL, big), 33000.0);
}

TEST(DiskMapGeometry, ExtremeClusterNumbersStayDefined) {
  // Runs under UBSan natively: the product wraps instead of overflowing, and
  // columns stay within one row's width.
  const auto max = std::numeric_limits<std::int64_t>::max();
  for (std::int64_t cluster : {max, -max, max / 2, max / 33000 + 1}) {
    const MapCell cell = LocateCluster(cluster, kDesignMap);
    EXPECT_GT(cell.column, -kDesignMap.width) << cluster;
    EXPECT_LT(cell.column, kDesignMap.width) << cluster;
    EXPECT_LE(MapSegments(0, cluster, kDesignMap).size(), 167u) << cluster;
    EXPECT_LE(MapSegments(cluster, 0, kDesignMap).size(), 167u) << cluster;
  }
}

TEST(DiskMapSegments, ClustersZeroTo199PaintBelowTheMapThenTheBottomLine) {
  const std::vector<MapSegment> expected = {{0, 165, 200, 165}, {0, 164, 199, 164}};
  EXPECT_EQ(MapSegments(0, 199, kDesignMap), expected);
}

TEST(DiskMapSegments, Clusters250To260PaintOneShortLine) {
  const std::vector<MapSegment> expected = {{50, 164, 60, 164}};
  EXPECT_EQ(MapSegments(250, 260, kDesignMap), expected);
}

TEST(DiskMapSegments, RangeOverSeveralRowsFillsTheRowsBetween) {
  // 350 is row N(1.75) = 2 column 150; 1010 is row N(5.05) = 5 column 10.
  const std::vector<MapSegment> expected = {
      {150, 163, 200, 163}, {0, 162, 200, 162}, {0, 161, 200, 161}, {0, 160, 10, 160}};
  EXPECT_EQ(MapSegments(350, 1010, kDesignMap), expected);
}

TEST(DiskMapSegments, LastClusterReachesTheTopLine) {
  // 32699 is row N(163.495) = 163 column 99; the last cluster 32999 is row
  // N(164.995) = 165, the top line y = 0, column 199.
  const std::vector<MapSegment> expected = {{99, 2, 200, 2}, {0, 1, 200, 1}, {0, 0, 199, 0}};
  EXPECT_EQ(MapSegments(32699, kDesignMap.totalClusters - 1, kDesignMap), expected);
}

TEST(DiskMapSegments, ReversedRangeIsOneLineBetweenTheTwoCells) {
  const std::vector<MapSegment> expected = {{50, 163, 10, 164}};  // 450 -> (50, row 2); 210 -> (10, row 1)
  EXPECT_EQ(MapSegments(450, 210, kDesignMap), expected);
}

TEST(DiskMapSegments, WildRangesAreCutToTheVisibleRows) {
  // An end far beyond T: the walk stops once it passes the top line.
  const auto upward = MapSegments(0, 1'000'000'000'000LL, kDesignMap);
  ASSERT_EQ(upward.size(), 166u);  // rows 0..165
  EXPECT_EQ(upward.back(), (MapSegment{0, 0, 200, 0}));
  // A start far below 0: the walk picks up at row 0 from the left edge.
  const auto downward = MapSegments(-1'000'000'000'000LL, 250, kDesignMap);
  const std::vector<MapSegment> expected = {{0, 165, 200, 165}, {0, 164, 50, 164}};
  EXPECT_EQ(downward, expected);
  // Wholly outside: nothing at all.
  EXPECT_TRUE(MapSegments(-900000, -800000, kDesignMap).empty());
  EXPECT_TRUE(MapSegments(900000, 1'000'000, kDesignMap).empty());
}

TEST(DiskMapSegments, NoScaleOrNoAreaPaintsNothing) {
  EXPECT_TRUE(MapSegments(0, 199, DiskMapShape{200, 165, 0}).empty());
  EXPECT_TRUE(MapSegments(0, 199, DiskMapShape{0, 165, 100}).empty());
  EXPECT_TRUE(MapSegments(0, 199, DiskMapShape{200, 0, 100}).empty());
}

TEST(DefragStatus, PhaseNames) {
  struct Case {
    std::int32_t phase;
    const char* text;
  };
  const Case cases[] = {{1, "Step 1: Analyze"},
                        {2, "Step 2: Free space"},
                        {3, "Step 3: MFT zone"},
                        {4, "Step 4: Directories"},
                        {5, "Step 5: Defragment"},
                        {6, "Step 6: Optimize"},
                        {7, "Finished"},
                        {0, ""},
                        {8, ""},
                        {-1, ""},
                        {std::numeric_limits<std::int32_t>::min(), ""}};
  for (const Case& c : cases) EXPECT_EQ(PhaseName(c.phase), c.text) << c.phase;
  EXPECT_EQ(PhaseText(nullptr), "");
  DefragVolumeData data{};
  data.Phase = 5;
  EXPECT_EQ(PhaseText(&data), "Step 5: Defragment");
}

TEST(DefragStatus, MoveTextSingularOnlyForExactlyOne) {
  EXPECT_EQ(MoveText(1, 100, 200), "Moving 1 cluster from 100 to 200");
  EXPECT_EQ(MoveText(2, 100, 200), "Moving 2 clusters from 100 to 200");
  EXPECT_EQ(MoveText(0, 100, 200), "Moving 0 clusters from 100 to 200");
  EXPECT_EQ(MoveText(-1, -5, 9223372036854775807LL), "Moving -1 clusters from -5 to 9223372036854775807");
}

TEST(DefragStatus, AnalysisTextNeedsARecordWithFiles) {
  EXPECT_FALSE(AnalysisText(nullptr));
  DefragVolumeData data{};
  data.CountDirectories = 4;
  data.CountAllClusters = 99;
  EXPECT_FALSE(AnalysisText(&data));  // no files yet
  data.CountAllFiles = 12345;
  EXPECT_EQ(AnalysisText(&data), "Files: 12345, Directories: 4, Clusters: 99");
  data.CountAllFiles = -3;  // signed, printed as it stands
  EXPECT_EQ(AnalysisText(&data), "Files: -3, Directories: 4, Clusters: 99");
}

TEST(DefragStatus, ProgressValues) {
  EXPECT_EQ(ProgressValue(1, 8), 12);  // 12.5 -> 12
  EXPECT_EQ(ProgressValue(3, 8), 38);  // 37.5 -> 38
  EXPECT_EQ(ProgressValue(8, 8), 100);
  EXPECT_EQ(ProgressValue(9, 8), 112);  // done above to-do: 112.5 -> 112, beyond the gauge
  EXPECT_FALSE(ProgressValue(0, 8));
  EXPECT_FALSE(ProgressValue(5, 0));
  EXPECT_FALSE(ProgressValue(-1, 8));
  EXPECT_FALSE(ProgressValue(1, -8));
}

TEST(DefragStatus, GaugeShowsZeroToHundred) {
  EXPECT_EQ(GaugeValue(112), 100);
  EXPECT_EQ(GaugeValue(100), 100);
  EXPECT_EQ(GaugeValue(12), 12);
  EXPECT_EQ(GaugeValue(-4), 0);
  EXPECT_EQ(GaugeValue(std::numeric_limits<std::int64_t>::max()), 100);
}

TEST(DefragStatus, DriveArgumentIsTheEntryInLowerCase) {
  EXPECT_EQ(DriveArgument(L"C:\\"), L"c:\\");
  EXPECT_EQ(DriveArgument(L"D:\\"), L"d:\\");
  EXPECT_EQ(DriveArgument(L"z:\\"), L"z:\\");
  EXPECT_EQ(DriveArgument(L""), L"");  // an empty list: a path that names nothing, never null
}

TEST(DefragDebugMessages, FortySevenTextsWithEntryEightRepeatingTwo) {
  std::set<std::string> distinct;
  for (int i = 0; i < kDefragDebugMessageCount; ++i) {
    ASSERT_NE(DefragDebugMessages[i], nullptr) << i;
    ASSERT_GT(std::strlen(DefragDebugMessages[i]), 0u) << i;
    distinct.insert(DefragDebugMessages[i]);
  }
  EXPECT_EQ(distinct.size(), 46u);  // only entry 8 repeats
  EXPECT_STREQ(DefragDebugMessages[8], DefragDebugMessages[2]);
  EXPECT_STREQ(DefragDebugMessages[2], "Returning perfect fit: %I64d[%I64d]");
  EXPECT_STREQ(DefragDebugMessages[0], "Looking for perfect-fit %I64d[%I64d]");
  EXPECT_STREQ(DefragDebugMessages[26], "Don't know which file is at the end of the gap: %I64d[%I64d]");
  EXPECT_STREQ(DefragDebugMessages[33],
               "MftStartLcn=%I64d, MftZoneStart=%I64d, MftZoneEnd=%I64d, Mft2StartLcn=%I64d, "
               "MftValidDataLength=%I64d");
  EXPECT_STREQ(DefragDebugMessages[38], "Finished.");
  EXPECT_STREQ(DefragDebugMessages[46], "Extent (virtual): Vcn=%I64u, NextVcn=%I64u");
}

// Only the two texts that follow a refused move count as one; a reason text,
// a detail text or a text that merely mentions moving does not.
TEST(DefragStatus, MoveRefusedTextsAreTheTwoRefusalEntries) {
  for (int i = 0; i < kDefragDebugMessageCount; ++i) {
    EXPECT_EQ(IsMoveRefusedText(DefragDebugMessages[i]), i == 42 || i == 45) << i;
  }
  EXPECT_FALSE(IsMoveRefusedText(""));
  EXPECT_FALSE(IsMoveRefusedText("Windows could not move"));
  EXPECT_FALSE(IsMoveRefusedText("Moving 4 clusters from 1 to 9"));
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

TEST(DefragVolumeLockName, NamesTheVolumeWhenKnownElseTheLetter) {
  struct Case {
    std::wstring drive, volume, name;
  };
  const Case cases[] = {
      // Two letters of one volume share its lock.
      {L"c:\\", L"\\\\?\\Volume{1b2c3d4e-0000-0000-0000-100000000000}\\",
       L"Local\\KestralixFree.DefragVolume.{1b2c3d4e-0000-0000-0000-100000000000}"},
      {L"E:\\", L"\\\\?\\Volume{1b2c3d4e-0000-0000-0000-100000000000}\\",
       L"Local\\KestralixFree.DefragVolume.{1b2c3d4e-0000-0000-0000-100000000000}"},
      // Without the volume's name the letter, in either case, is the key.
      {L"c:\\", L"", L"Local\\KestralixFree.DefragVolume.C"},
      {L"C:\\", L"", L"Local\\KestralixFree.DefragVolume.C"},
      {L"z:", L"", L"Local\\KestralixFree.DefragVolume.Z"},
      // A volume name without its braces' part does not name it.
      {L"d:\\", L"\\\\?\\Volume\\", L"Local\\KestralixFree.DefragVolume.D"},
      {L"d:\\", L"\\\\?\\Volume{unclosed", L"Local\\KestralixFree.DefragVolume.D"},
      // Nothing that names a volume: no lock name.
      {L"", L"", L""},
      {L"1:\\", L"", L""},
      {L"image.img", L"", L""},
  };
  for (const Case& c : cases) {
    const std::wstring name = DefragVolumeLockName(c.drive, c.volume);
    EXPECT_EQ(name, c.name) << std::string(c.drive.begin(), c.drive.end());
    // A kernel object's name takes one backslash: after its namespace.
    if (!name.empty()) {
      EXPECT_EQ(name.find(L'\\', 6), std::wstring::npos);
    }
  }
}

// Before a consent prompt: a pass that could only analyse or refuse the volume
// says why without asking; one that may defragment asks.
TEST(ReasonNotWorthElevating, OnlyAPassThatMayDefragmentAsks) {
  const VolumeFacts disk{DriveKind::Fixed, true, false, L"NTFS", true};
  auto with = [&](auto change) {
    VolumeFacts v = disk;
    change(v);
    return v;
  };
  const struct {
    const char* name;
    VolumeFacts volume;
    std::optional<std::string> reason;
  } cases[] = {
      {"rotating NTFS disk", disk, std::nullopt},
      {"FAT32", with([](VolumeFacts& v) { v.fileSystem = L"FAT32"; }), std::nullopt},
      {"seek penalty unknown", with([](VolumeFacts& v) { v.seekPenalty.reset(); }), std::nullopt},
      {"file system unknown", with([](VolumeFacts& v) { v.fileSystem.clear(); }), std::nullopt},
      {"solid-state", with([](VolumeFacts& v) { v.seekPenalty = false; }), "solid-state drive, left as it is"},
      {"removable", with([](VolumeFacts& v) { v.kind = DriveKind::Removable; }), "removable disk"},
      {"CD", with([](VolumeFacts& v) { v.kind = DriveKind::ReadOnlyMedia; }), "read-only disk"},
      {"network", with([](VolumeFacts& v) { v.kind = DriveKind::Other; }), "not a local fixed disk"},
      {"no drive", with([](VolumeFacts& v) { v.kind = DriveKind::Missing; }), "no volume at this drive"},
      {"no volume", with([](VolumeFacts& v) { v.volumeFound = false; }), "no volume at this drive"},
      {"read-only", with([](VolumeFacts& v) { v.readOnly = true; }), "read-only disk"},
      {"ReFS", with([](VolumeFacts& v) { v.fileSystem = L"ReFS"; }), "the volume cannot be defragmented"},
      {"removable SSD", with([](VolumeFacts& v) {
         v.kind = DriveKind::Removable;
         v.seekPenalty = false;
       }),
       "removable disk"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReasonNotWorthElevating(c.volume), c.reason) << c.name;
}

}  // namespace
}  // namespace kx
