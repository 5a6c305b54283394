// The engine's decisions over an in-memory volume: what a live volume does
// that a FAT image cannot show (solid-state disks, refused moves, reserved
// zones, a device that fails), and the layout a pass leaves.
#include "Engine.h"
#include "MessageText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace jkdefrag {
namespace {

// Clusters owned by files, as a picture: '.' free, '#' held by the file
// system, 'a'..'z' the files (upper case: unmovable).
class PictureVolume : public Volume {
 public:
  explicit PictureVolume(const std::string& picture) : picture_(picture) {
    for (char c : picture) {
      if (c != '.' && c != '#' && names_.find(static_cast<char>(std::tolower(c))) == std::string::npos) {
        names_.push_back(static_cast<char>(std::tolower(c)));
      }
    }
  }
  std::int64_t TotalClusters() const override { return static_cast<std::int64_t>(picture_.size()); }
  std::int64_t BytesPerCluster() const override { return 4096; }
  bool IsSolidState() const override { return solidState; }
  std::vector<ClusterRange> ReservedRanges() const override { return reserved; }
  void ReadBitmap(std::vector<bool>& used) override {
    used.clear();
    for (char c : picture_) used.push_back(c != '.');
  }
  // Every file, then a second name for each letter of secondNames; each
  // entry carries its letter as identity.
  void ListFiles(const FileSink& sink) override {
    for (std::size_t i = 0; i < names_.size() + secondNames.size(); ++i) {
      const char name = NameOf(i);
      FileEntry entry;
      entry.path = i < names_.size() ? std::string(1, name) : std::string(1, name) + "'";
      entry.movable = picture_.find(static_cast<char>(std::toupper(name))) == std::string::npos;
      entry.extents = Extents(i);
      entry.identity = FileIdentity{0, static_cast<std::uint64_t>(name)};
      if (!sink(std::move(entry))) return;
    }
    listed_ = true;
  }
  void MoveClusters(std::size_t entry, std::int64_t vcn, std::int64_t count, std::int64_t target) override {
    if (failWith == 1) throw VolumeError("device gone");
    ++movesByEntry[entry];
    const std::size_t file = names_.find(NameOf(entry));
    if (refuseMoves > 0) {
      --refuseMoves;
      throw MoveRefused("busy");
    }
    std::vector<std::size_t> order = Clusters(file);
    for (std::int64_t i = 0; i < count; ++i) {
      if (picture_.at(static_cast<std::size_t>(target + i)) != '.') throw MoveRefused("target in use");
    }
    // Cluster vcn + i of the file goes to target + i; the order is kept in
    // sequence_ so extents stay in vcn order.
    for (std::int64_t i = 0; i < count; ++i) {
      const std::size_t from = order.at(static_cast<std::size_t>(vcn + i));
      picture_[static_cast<std::size_t>(target + i)] = names_[file];
      picture_[from] = '.';
      sequence_[names_[file]][static_cast<std::size_t>(vcn + i)] = static_cast<std::size_t>(target + i);
    }
    ++moves;
  }
  std::vector<Extent> Extents(std::size_t entry) override {
    const std::size_t file = names_.find(NameOf(entry));
    if (reorderOnFirstLook != 0 && listed_) {
      // A live file system at work: the file keeps its clusters, but its last
      // one now comes first, so it lies in two pieces the analysis never saw.
      auto& order = sequence_[reorderOnFirstLook];
      if (order.empty()) order = Clusters(names_.find(reorderOnFirstLook));
      std::rotate(order.begin(), order.end() - 1, order.end());
      reorderOnFirstLook = 0;
    }
    std::vector<Extent> extents;
    std::vector<std::size_t> order = Clusters(file);
    for (std::size_t vcn = 0; vcn < order.size(); ++vcn) {
      const std::int64_t lcn = static_cast<std::int64_t>(order[vcn]);
      if (!extents.empty() && extents.back().lcn + extents.back().count == lcn) {
        ++extents.back().count;
      } else {
        extents.push_back({static_cast<std::int64_t>(vcn), lcn, 1});
      }
    }
    return extents;
  }
  const std::string& Picture() const { return picture_; }

  bool solidState = false;
  std::vector<ClusterRange> reserved;
  int refuseMoves = 0;
  int failWith = 0;
  int moves = 0;
  std::string secondNames;
  std::map<std::size_t, int> movesByEntry;
  char reorderOnFirstLook = 0;  // the file that changes after the analysis, at the pass's first look

 private:
  char NameOf(std::size_t entry) const {
    return entry < names_.size() ? names_[entry] : secondNames.at(entry - names_.size());
  }

  // The file's clusters in vcn order: left to right at first, then as moved.
  std::vector<std::size_t> Clusters(std::size_t file) {
    auto& order = sequence_[names_[file]];
    if (order.empty()) {
      for (std::size_t i = 0; i < picture_.size(); ++i) {
        if (std::tolower(picture_[i]) == names_[file]) order.push_back(i);
      }
    }
    return order;
  }

  std::string picture_;
  std::string names_;
  bool listed_ = false;  // the analysis has seen every file
  std::map<char, std::vector<std::size_t>> sequence_;
};

struct PassRun {
  EngineStats stats;
  std::vector<std::string> texts;
};

std::vector<std::string>* g_texts = nullptr;
void JKDEFRAG_STDCALL CollectDebug(std::int32_t, std::int32_t, const char* text) { g_texts->emplace_back(text); }
constexpr const char* kMoveAnnounced = "<move>";
void JKDEFRAG_STDCALL CollectMove(std::int32_t, std::int64_t, std::int64_t, std::int64_t) {
  g_texts->emplace_back(kMoveAnnounced);
}

PassRun RunEngine(PictureVolume& volume, bool listen = true) {
  PassRun run;
  g_texts = &run.texts;
  Callbacks callbacks;
  if (listen) callbacks.debug = CollectDebug;
  callbacks.move = CollectMove;
  Reporter reporter(callbacks, [] { return false; });
  Engine engine(volume, reporter);
  engine.Run("v");
  run.stats = engine.Stats();
  g_texts = nullptr;
  return run;
}

// Runs of one file's clusters in a picture.
std::int64_t Pieces(const std::string& picture) {
  std::int64_t pieces = 0;
  for (std::size_t i = 0; i < picture.size(); ++i) {
    if (picture[i] != '.' && picture[i] != '#' && (i == 0 || picture[i - 1] != picture[i])) ++pieces;
  }
  return pieces;
}

bool Has(const PassRun& run, const std::string& text) {
  for (const std::string& t : run.texts) {
    if (t.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(Engine, LayoutsAfterAPass) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      // A fragmented file goes whole into the first gap that holds it, then
      // gaps are closed from the start.
      {"aab.a..c...", "cbaaa......"},
      // The largest file that fits, the one furthest up among equals; a gap
      // that no file above it fits stays.
      {"a..b.cc..dd", "addb.cc...."},
      // Unmovable files and file-system clusters stay; files flow around them.
      {"..X#.a.bb.a", "aaX#bb....."},
      // A gap nothing fits is skipped; the rest still closes up.
      {"a.bbbb..c", "acbbbb..."},
      // Already in order: nothing moves.
      {"aabbc....", "aabbc...."},
  };
  for (const Case& c : cases) {
    PictureVolume volume(c.before);
    PassRun run = RunEngine(volume);
    EXPECT_EQ(volume.Picture(), c.after) << c.before;
    EXPECT_FALSE(run.stats.failed);
    EXPECT_EQ(run.stats.fragmentsAfter, Pieces(c.after)) << c.before;
  }
}

TEST(Engine, RunsWaitingOnEachOtherGoInPartsInsteadOfParking) {
  // a ends where b lies, b where a lies; but one of a's clusters can go at
  // once, and then all the others can: no cluster needs a second move.
  PictureVolume volume("aab.a..c...");
  PassRun run = RunEngine(volume);
  EXPECT_EQ(volume.Picture(), "cbaaa......");
  EXPECT_EQ(run.stats.clustersParked, 0);
  EXPECT_EQ(run.stats.clustersMoved, 4);  // c, b, and a's first two clusters
}

TEST(Engine, SolidStateDiskIsAnalysedButNotMoved) {
  PictureVolume volume("a.a.b..b");
  volume.solidState = true;
  PassRun run = RunEngine(volume);
  EXPECT_EQ(volume.moves, 0);
  EXPECT_EQ(volume.Picture(), "a.a.b..b");
  EXPECT_EQ(run.stats.fragmentsBefore, 4);
  EXPECT_TRUE(Has(run, "solid-state"));
}

TEST(Engine, RefusedMoveIsTriedOnceMoreElsewhereThenLeftAlone) {
  PictureVolume once("a.a.....");
  once.refuseMoves = 1;
  PassRun first = RunEngine(once);
  EXPECT_EQ(once.Picture(), "aa......");
  EXPECT_TRUE(Has(first, "[42]"));
  EXPECT_FALSE(Has(first, "[45]"));

  PictureVolume twice("a.a.....");
  twice.refuseMoves = 2;
  PassRun second = RunEngine(twice);
  EXPECT_EQ(twice.Picture(), "a.a.....");
  EXPECT_TRUE(Has(second, "[45]"));
}

// A file whole at the analysis and planned to close a gap lies in more pieces
// by the time its move comes: only that file leaves the plan, named in the
// warning, and its direct try at the end makes it whole from where it lies.
TEST(Engine, FileThatChangedSinceTheAnalysisLeavesThePlanAndIsMadeWholeAtTheEnd) {
  PictureVolume volume("ab..cc");
  volume.reorderOnFirstLook = 'c';
  PassRun run = RunEngine(volume);
  EXPECT_EQ(volume.Picture(), "abcc..");
  EXPECT_EQ(volume.Extents(2), (std::vector<Extent>{{0, 2, 2}}));
  std::vector<std::string> warnings;
  for (const std::string& text : run.texts) {
    if (text.find("(changed since it was analysed)") != std::string::npos) warnings.push_back(text);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].substr(0, warnings[0].find(" (changed")), FallbackText(23, {std::string("c")}));
  EXPECT_EQ(run.stats.fragmentsAfter, 3);
  EXPECT_FALSE(run.stats.failed);
}

// Two names of one fragmented file (a hard link): the file is worked on once,
// under its first name, and the pass goes on to the other files.
TEST(Engine, FileWithTwoNamesIsDefragmentedOnce) {
  struct Case {
    const char* before;
    const char* secondNames;
  } cases[] = {
      {"a.b.a.bb.a..c.c.......", "a"},
      {"a.b.a.bb.a..c.c.......", "ab"},
      {"c.c.a.b.a.bb.a........", "ca"},
  };
  for (const Case& c : cases) {
    PictureVolume volume(c.before);
    volume.secondNames = c.secondNames;
    PassRun run = RunEngine(volume);
    EXPECT_FALSE(run.stats.failed) << c.before << " " << c.secondNames;
    EXPECT_FALSE(Has(run, "[43]")) << c.before;
    for (char file : std::string("abc")) {
      std::string alone = volume.Picture();
      for (char& cluster : alone) {
        if (cluster != file) cluster = '.';
      }
      EXPECT_EQ(Pieces(alone), 1) << c.before << ": " << file << " in " << volume.Picture();
    }
    // No move went through a second name.
    for (const auto& [entry, count] : volume.movesByEntry) EXPECT_LT(entry, 3u) << c.before;
    EXPECT_EQ(run.stats.files, 3) << c.before;
  }
}

TEST(Engine, PassIsTheSameWhetherOrNotAnyoneListensToTheDebugTexts) {
  // Without a listener the texts are not even built; nothing else may be
  // skipped with them (pieces, second names, gaps nothing fits).
  struct Case {
    const char* before;
    const char* secondNames;
  } cases[] = {
      {"aab.a..c...", ""},
      {"a.bbbb..c", ""},
      {"a.b.a.bb.a..c.c.......", "ab"},
  };
  for (const Case& c : cases) {
    PictureVolume heard(c.before);
    PictureVolume unheard(c.before);
    heard.secondNames = unheard.secondNames = c.secondNames;
    const PassRun withTexts = RunEngine(heard);
    const PassRun without = RunEngine(unheard, false);
    EXPECT_FALSE(withTexts.texts.empty()) << c.before;
    EXPECT_EQ(unheard.Picture(), heard.Picture()) << c.before;
    EXPECT_EQ(unheard.movesByEntry, heard.movesByEntry) << c.before;
    EXPECT_EQ(without.stats.files, withTexts.stats.files) << c.before;
    EXPECT_EQ(without.stats.fragmentsBefore, withTexts.stats.fragmentsBefore) << c.before;
    EXPECT_EQ(without.stats.fragmentsAfter, withTexts.stats.fragmentsAfter) << c.before;
    EXPECT_EQ(without.stats.clustersMoved, withTexts.stats.clustersMoved) << c.before;
    EXPECT_EQ(without.stats.moves, withTexts.stats.moves) << c.before;
  }
}

// The program counts the moves that happened from the callbacks alone: an
// announced move counts unless the refusal text ([42] or [45]) comes before
// the next announcement. The engine must keep to that whatever is refused.
TEST(Engine, RefusalTextsFollowExactlyTheRefusedMoves) {
  struct Case {
    const char* before;
    int refusals;
  } cases[] = {
      {"a.a.....", 0},
      {"a.a.....", 1},
      {"a.a.....", 2},
      {"a.a.....", 5},
      {"aab.a..c...", 1},
      {"aab.a..c...", 3},
      {"a.b.a.bb.a..c.c.......", 4},
  };
  for (const Case& c : cases) {
    PictureVolume volume(c.before);
    volume.refuseMoves = c.refusals;
    PassRun run = RunEngine(volume);
    std::int64_t settled = 0;
    bool unsettled = false;
    for (const std::string& text : run.texts) {
      if (text == kMoveAnnounced) {
        settled += unsettled ? 1 : 0;
        unsettled = true;
      } else if (text.starts_with("[42]") || text.starts_with("[45]")) {
        unsettled = false;
      }
    }
    settled += unsettled ? 1 : 0;
    EXPECT_EQ(settled, volume.moves) << c.before << " refused " << c.refusals;
    EXPECT_EQ(run.stats.moves, volume.moves) << c.before << " refused " << c.refusals;
  }
}

TEST(Engine, ReservedZoneIsNeverATarget) {
  PictureVolume volume("a...a.b.......");
  volume.reserved = {{1, 3}};
  RunEngine(volume);
  // a goes whole past the zone; b then fills the gap before it, a the one after.
  EXPECT_EQ(volume.Picture(), "b...aa........");
}

TEST(Engine, FullDiskAndFailingDeviceEndWithAText) {
  PictureVolume full("abab");
  PassRun fullRun = RunEngine(full);
  EXPECT_TRUE(Has(fullRun, "[44]"));
  EXPECT_EQ(full.moves, 0);

  PictureVolume failing("a.a...");
  failing.failWith = 1;
  PassRun failRun = RunEngine(failing);
  EXPECT_TRUE(failRun.stats.failed);
  EXPECT_TRUE(Has(failRun, "[43] v device gone"));
}

}  // namespace
}  // namespace jkdefrag
