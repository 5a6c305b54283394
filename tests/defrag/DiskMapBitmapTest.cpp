// The disk map bitmap and the two painting callbacks, pixel by pixel.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "defrag/DefragCallbacks.h"
#include "defrag/DiskMapBitmap.h"
#include "BitmapPixels.h"

namespace kx {
namespace {

// The six colours the tests use: the map's black background, and the lime and red that the
// allocated and fragmented colour constants are compared against.
constexpr int kW = 200;
constexpr int kH = 165;
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kLime = RGB(0, 255, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);

// Expected picture: black with horizontal runs [x1, x2) on line y.
struct PixelRun {
  int y, x1, x2;
  COLORREF colour;
};

// Builds the whole expected frame as black, overlays the runs, then checks every pixel. Because of
// the `&&`, `wrong` only counts mismatches, and only the first five get their own failure message.
// The final check on the total still catches any others.
void ExpectPixels(const DiskMapBitmap& map, const std::vector<PixelRun>& runs) {
  std::vector<COLORREF> expected(static_cast<std::size_t>(kW) * kH, kBlack);
  for (const PixelRun& r : runs) {
    for (int x = r.x1; x < r.x2; ++x) expected[static_cast<std::size_t>(r.y) * kW + x] = r.colour;
  }
  int wrong = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const COLORREF want = expected[static_cast<std::size_t>(y) * kW + x];
      if (map.Pixel(x, y) != want && ++wrong <= 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << map.Pixel(x, y) << ", expected " << want;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Points the callbacks at a map only; no window gets messages.
class MapCallbacks : public ::testing::Test {
 protected:
  // The window handle is null, so the callbacks paint only into this fixture's map.
  void SetUp() override { SetDefragCallbackTarget(nullptr, &map); }
  // Resets the target because the map is a member and is destroyed with the fixture. Tests that
  // run later, such as FailsWithoutAMap, must not reach it through the callbacks.
  void TearDown() override { SetDefragCallbackTarget(nullptr, nullptr); }

  // By default, `total` equals the map's pixel count. That ties each cluster to one pixel
  // position, which the expected runs in these tests rely on.
  void DrawRange(std::int64_t first, std::int64_t end, std::int32_t colour, std::int64_t total = kW * kH) {
    DefragVolumeData data{};
    data.TotalClusters = total;
    DefragDrawCallback(&data, first, end, colour);
  }

  DiskMapBitmap map{kW, kH};
};

TEST_F(MapCallbacks, NewMapIsBlack) { ExpectPixels(map, {}); }

TEST_F(MapCallbacks, Clusters0To199PaintTheBottomLineUpToButNotIncludingX199) {
  DrawRange(0, 199, kDefragColorAllocated);
  ExpectPixels(map, {{164, 0, 199, kLime}});
}

TEST_F(MapCallbacks, Clusters250To260PaintX50To59OnTheBottomLine) {
  DrawRange(250, 260, kDefragColorFragmented);
  ExpectPixels(map, {{164, 50, 60, kRed}});
  // Painted over the first range, the later draw wins where they meet.
  DrawRange(0, 199, kDefragColorAllocated);
  DrawRange(250, 260, kDefragColorFragmented);
  ExpectPixels(map, {{164, 0, 50, kLime}, {164, 50, 60, kRed}, {164, 60, 199, kLime}});
}

TEST_F(MapCallbacks, RangeOverSeveralRowsFillsWholeRowsBetween) {
  DrawRange(350, 1010, kDefragColorAllocated);
  ExpectPixels(map, {{163, 150, 200, kLime}, {162, 0, 200, kLime}, {161, 0, 200, kLime}, {160, 0, 10, kLime}});
}

TEST_F(MapCallbacks, NothingIsPaintedWithoutScaleRecordOrKnownColour) {
  // Each call is expected to be refused: a record with zero total clusters, no record at all, and
  // two colour values outside the known constants. The map must still be entirely black
  // afterwards.
  DrawRange(0, 5000, kDefragColorAllocated, /*total=*/0);
  DefragDrawCallback(nullptr, 0, 5000, kDefragColorAllocated);
  DrawRange(0, 5000, 7);
  DrawRange(0, 5000, -1);
  ExpectPixels(map, {});
}

TEST_F(MapCallbacks, ClearBlacksTheMapWithABorderInTheLastPenColour) {
  // A return of 0 means the clear succeeded. -1 is what comes back when no map is set (see
  // FailsWithoutAMap).
  EXPECT_EQ(DefragClearCallback(0), 0);
  ExpectPixels(map, {});  // the pen starts black
  // Covering every cluster leaves the pen lime. The next clear draws a one-pixel frame in that
  // colour and blacks out everything inside it.
  DrawRange(0, kW * kH - 1, kDefragColorAllocated);
  EXPECT_EQ(map.Pixel(100, 80), kLime);
  EXPECT_EQ(DefragClearCallback(0), 0);
  std::vector<PixelRun> border = {{0, 0, kW, kLime}, {kH - 1, 0, kW, kLime}};
  for (int y = 1; y < kH - 1; ++y) {
    border.push_back({y, 0, 1, kLime});
    border.push_back({y, kW - 1, kW, kLime});
  }
  ExpectPixels(map, border);
}

TEST(DefragClearCallback, FailsWithoutAMap) {
  SetDefragCallbackTarget(nullptr, nullptr);
  EXPECT_EQ(DefragClearCallback(0), -1);
}

TEST(DiskMapBitmap, CopyIsASnapshotOfTheWholeMap) {
  DiskMapBitmap map(kW, kH);
  const MapSegment line[] = {{10, 20, 30, 20}};
  ASSERT_TRUE(map.Draw(line, DiskMapColors[kDefragColorFragmented]));
  UniqueBitmap copy = map.Copy();
  ASSERT_TRUE(copy);
  // The clear happens after the copy is taken, so a red line still present in the copy shows it
  // does not share pixels with the map.
  ASSERT_TRUE(map.Clear());
  const BitmapPixels pixels(copy.get());
  ASSERT_EQ(pixels.width, kW);
  ASSERT_EQ(pixels.height, kH);
  EXPECT_EQ(pixels.At(9, 20), kBlack);
  EXPECT_EQ(pixels.At(10, 20), kRed);
  EXPECT_EQ(pixels.At(29, 20), kRed);
  EXPECT_EQ(pixels.At(30, 20), kBlack);  // end point
  EXPECT_EQ(pixels.At(15, 21), kBlack);
  EXPECT_EQ(map.Pixel(15, 20), kBlack);  // the map itself was cleared after the copy
}

TEST(DiskMapBitmap, CopyToStretchesOntoTheImage) {
  DiskMapBitmap map(kW, kH);
  // Upper half lime (rows 83..165 are lines y = 82..0), lower half black.
  DefragVolumeData data{};
  data.TotalClusters = kW * kH;
  SetDefragCallbackTarget(nullptr, &map);
  DefragDrawCallback(&data, 83 * kW, kW * kH - 1, kDefragColorAllocated);
  SetDefragCallbackTarget(nullptr, nullptr);

  UniqueMemDc dc(::CreateCompatibleDC(nullptr));
  BITMAPINFO info{};
  // A negative height makes this a top-down 491 by 83 DIB. The 200 by 165 map is stretched wider
  // and squeezed to about half its height, so its lime upper half lands in roughly the image's top
  // 41 rows.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 491, -83, 1, 32, BI_RGB};
  void* bits = nullptr;
  UniqueBitmap image(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  ASSERT_TRUE(image);
  {
    SelectGuard select(dc.get(), image.get());
    ASSERT_TRUE(map.CopyTo(dc.get(), 0, 0, 491, 83));
  }
  const BitmapPixels pixels(image.get());
  EXPECT_EQ(pixels.At(245, 10), kLime);
  EXPECT_EQ(pixels.At(5, 30), kLime);
  EXPECT_EQ(pixels.At(245, 60), kBlack);
  EXPECT_EQ(pixels.At(480, 80), kBlack);
}

// Painting from other threads while this one copies and clears: with every
// access under the map's lock a copy never catches a draw half done, so the
// inside of each copy is one colour.
TEST(DiskMapBitmap, CopiesNeverSeeAHalfDoneDraw) {
  DiskMapBitmap map(kW, kH);
  DefragVolumeData data{};
  data.TotalClusters = kW * kH;
  SetDefragCallbackTarget(nullptr, &map);
  std::atomic<bool> stop{false};
  auto painter = [&](std::int32_t colour) {
    while (!stop.load()) DefragDrawCallback(&data, 0, kW * kH - 1, colour);
  };
  std::thread lime(painter, kDefragColorAllocated);
  std::thread red(painter, kDefragColorFragmented);
  int mixed = 0;
  for (int round = 0; round < 150; ++round) {
    // A clear every tenth round puts a black interior between the painters' draws. That way copies
    // see black as well as lime and red.
    if (round % 10 == 0) map.Clear();
    UniqueBitmap copy = map.Copy();
    ASSERT_TRUE(copy);
    const BitmapPixels pixels(copy.get());
    const COLORREF first = pixels.At(1, 1);
    bool uniform = true;
    // The loops skip the outer one-pixel frame, because a clear draws it in the last pen colour,
    // which can differ from the interior colour.
    for (int y = 1; y < kH - 1 && uniform; ++y) {
      for (int x = 1; x < kW - 1; ++x) {
        if (pixels.At(x, y) != first) {
          uniform = false;
          break;
        }
      }
    }
    if (!uniform) ++mixed;
  }
  stop = true;
  lime.join();
  red.join();
  // The target is reset only after both painters have joined, so no draw can still be running
  // against the map when it goes out of scope.
  SetDefragCallbackTarget(nullptr, nullptr);
  EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace kx
