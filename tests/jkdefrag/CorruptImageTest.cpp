// A pass over a FAT image the reader cannot trust moves nothing, says why
// through the debug texts, and still ends with phase 7.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "FatImageFixture.h"
#include "FatVolume.h"
#include "PassRecorder.h"

namespace jkdefrag::test {
namespace {

namespace fs = std::filesystem;

// Writes value into entry cluster of FAT copy number copy, little-endian. FAT12 packs two 12-bit
// entries into three bytes, so entry n starts at byte n + n/2: cluster 4 starts at byte 6, cluster
// 5 at byte 7.
void SetFatEntry(std::vector<std::uint8_t>& image, const FatGeometry& g, std::uint32_t copy, std::uint32_t cluster,
                 std::uint32_t value) {
  std::uint8_t* fat = image.data() + g.fatOffset + copy * g.fatBytes;
  switch (g.type) {
    case FatType::Fat12: {
      std::uint8_t* p = fat + cluster + cluster / 2;
      // An odd entry keeps the low nibble of its first byte for its even neighbour and takes that
      // byte's high nibble plus the whole next byte.
      if (cluster & 1) {
        p[0] = static_cast<std::uint8_t>((p[0] & 0x0F) | ((value & 0x0F) << 4));
        p[1] = static_cast<std::uint8_t>(value >> 4);
      } else {
        // An even entry fills its first byte and only the low nibble of the next, leaving the odd
        // neighbour's high nibble untouched.
        p[0] = static_cast<std::uint8_t>(value);
        p[1] = static_cast<std::uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
      }
      break;
    }
    case FatType::Fat16:
      fat[cluster * 2] = static_cast<std::uint8_t>(value);
      fat[cluster * 2 + 1] = static_cast<std::uint8_t>(value >> 8);
      break;
    case FatType::Fat32:
      // All four bytes are written, the top four bits included.
      for (int i = 0; i < 4; ++i) fat[cluster * 4 + i] = static_cast<std::uint8_t>(value >> (8 * i));
      break;
  }
}

// Setting each of the fatCount copies alike keeps the copies equal, so the reader meets the chain
// fault itself rather than a mismatch between copies.
void SetInEveryCopy(std::vector<std::uint8_t>& image, const FatGeometry& g, std::uint32_t cluster,
                    std::uint32_t value) {
  for (std::uint32_t copy = 0; copy < g.fatCount; ++copy) SetFatEntry(image, g, copy, cluster, value);
}

// Chains hold FAT cluster numbers in file order, one per allocated cluster.
struct Layout {
  FatGeometry geometry;
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> chains;  // files only
};

Layout ReadLayout(const std::vector<std::uint8_t>& bytes) {
  MemoryImageFile file(bytes);
  FatVolume volume(file);
  Layout layout{volume.Geometry(), {}};
  for (const auto& entry : volume.Layout()) {
    if (entry.directory) continue;
    std::vector<std::uint32_t> chain;
    for (const Extent& extent : entry.extents) {
      // The +2 turns a data-area lcn into a FAT cluster number: lcn 0 with count 3 gives clusters
      // 2, 3, 4.
      for (std::int64_t i = 0; i < extent.count; ++i) chain.push_back(static_cast<std::uint32_t>(extent.lcn + i + 2));
    }
    layout.chains.emplace_back(entry.path, chain);
  }
  return layout;
}

struct Corruption {
  const char* name;
  const char* reason;
  std::function<void(std::vector<std::uint8_t>&, const Layout&)> apply;
};

// Each entry edits only the FAT. The return inside a loop stops after the first chain that
// qualifies, so one file is damaged per case.
const Corruption kCorruptions[] = {
    {"chain into a free cluster", "broken chain",
     [](std::vector<std::uint8_t>& image, const Layout& layout) {
       for (const auto& [path, chain] : layout.chains) {
         // Marking the head's entry free leaves the file's second cluster unreachable.
         if (chain.size() >= 2) return SetInEveryCopy(image, layout.geometry, chain[0], 0);
       }
     }},
    {"chain out of the volume", "broken chain",
     [](std::vector<std::uint8_t>& image, const Layout& layout) {
       for (const auto& [path, chain] : layout.chains) {
         if (chain.size() >= 2) {
           // Valid cluster numbers run from 2 to clusterCount + 1, so this points one past the
           // last cluster.
           return SetInEveryCopy(image, layout.geometry, chain[0], layout.geometry.clusterCount + 2);
         }
       }
     }},
    {"two files share their tail", "cross-linked clusters",
     [](std::vector<std::uint8_t>& image, const Layout& layout) {
       // B's first cluster leads into A's second: same length, shared tail.
       for (const auto& a : layout.chains) {
         for (const auto& b : layout.chains) {
           if (&a != &b && a.second.size() == b.second.size() && a.second.size() >= 2) {
             // With equal lengths, B's chain b[0], a[1], … still matches B's size, so the shared
             // tail is the only fault.
             return SetInEveryCopy(image, layout.geometry, b.second[0], a.second[1]);
           }
         }
       }
     }},
    {"chain that loops", "cross-linked clusters",
     [](std::vector<std::uint8_t>& image, const Layout& layout) {
       for (const auto& [path, chain] : layout.chains) {
         // The last entry points back to the head, so following the chain never ends.
         if (chain.size() >= 2) return SetInEveryCopy(image, layout.geometry, chain.back(), chain.front());
       }
     }},
    {"FAT copies differ", "the FAT copies differ",
     [](std::vector<std::uint8_t>& image, const Layout& layout) {
       // The second copy marks a free cluster near the end as the end of a chain.
       SetFatEntry(image, layout.geometry, 1, layout.geometry.clusterCount, 0xFFF8 & 0xFFF);
     }},
    {"file longer than its chain", "broken chain",
     [](std::vector<std::uint8_t>& image, const Layout& layout) {
       for (const auto& [path, chain] : layout.chains) {
         // The chain ends at its head while the directory entry still claims two or more clusters.
         if (chain.size() >= 2) return SetInEveryCopy(image, layout.geometry, chain[0], 0x0FFFFFFF);
       }
     }},
};

// The parameter is the FAT width: 12, 16 or 32.
class CorruptImage : public ::testing::TestWithParam<int> {};

TEST_P(CorruptImage, IsRefusedWithItsReasonAndLeftAsItWas) {
  TempFolder folder;
  ImageRecipe recipe;
  recipe.fatType = GetParam();
  recipe.sizeKb = GetParam() == 32 ? 40000 : (GetParam() == 16 ? 8000 : 2000);
  recipe.sectorsPerCluster = GetParam() == 12 ? 2 : 1;
  FatImage image(folder.Path(), recipe);
  const std::vector<std::uint8_t> pristine = ReadFileBytes(image.Path());
  const Layout layout = ReadLayout(pristine);

  for (const Corruption& corruption : kCorruptions) {
    SCOPED_TRACE(corruption.name);
    // Each case starts from the pristine bytes, so corruptions never stack.
    std::vector<std::uint8_t> broken = pristine;
    corruption.apply(broken, layout);
    // Fails when a case found no file to damage, which would make the checks below prove nothing.
    ASSERT_NE(broken, pristine);
    WriteFileBytes(image.Path(), broken);

    PassRecorder recorder;
    StopDefrag(0);
    recorder.Initialize(&DefragInitialize);
    std::wstring path = image.Path().wstring();
    RunDefrag(path.c_str(), 2, 100, 1.0, nullptr);

    EXPECT_TRUE(
        recorder.HasDebugText("Cannot process clustermap of '" + image.Path().string() + "': " + corruption.reason))
        << recorder.AllDebugTexts();
    EXPECT_TRUE(recorder.moves.empty());
    ASSERT_FALSE(recorder.phases.empty());
    EXPECT_EQ(recorder.phases.back(), 7);
    // Compared with broken, not pristine: the refused pass must leave the damaged image byte for
    // byte as written.
    EXPECT_EQ(ReadFileBytes(image.Path()), broken) << "a refused image must not be written to";
  }
}

// Names the instances Fat12, Fat16 and Fat32.
INSTANTIATE_TEST_SUITE_P(FatTypes, CorruptImage, ::testing::Values(12, 16, 32),
                         [](const auto& info) { return "Fat" + std::to_string(info.param); });

}  // namespace
}  // namespace jkdefrag::test
