// The engine's flat containers against the standard ones they stand in for,
// and its stores of extents and paths against what was put in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BlockPool.h"
#include "IndexSet.h"
#include "PathList.h"
#include "RadixSort.h"
#include "SpanPool.h"
#include "Volume.h"

namespace jkdefrag {
namespace {

struct Record {
  std::uint64_t size;
  std::uint64_t position;
  int id;  // order of arrival, to see ties
};

TEST(RadixSort, GivesTheStableComparisonOrder) {
  // Keys with many ties, keys spread over several bytes, and the extremes.
  struct Case {
    const char* name;
    std::uint64_t sizeRange;
    std::uint64_t positionRange;
    std::size_t count;
  };
  const Case cases[] = {
      {"empty", 1, 1, 0},
      {"one", 10, 10, 1},
      {"all equal", 1, 1, 300},
      {"many ties", 4, 50, 2000},
      {"wide keys", 1u << 20, std::uint64_t{1} << 40, 5000},
  };
  std::mt19937_64 random(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Record> records;
    for (std::size_t i = 0; i < c.count; ++i) {
      records.push_back({random() % c.sizeRange, random() % c.positionRange, static_cast<int>(i)});
    }
    if (c.count > 2) records[1].position = ~std::uint64_t{0};  // the largest key there is
    std::vector<Record> expected = records;
    std::stable_sort(expected.begin(), expected.end(), [](const Record& a, const Record& b) {
      return a.size != b.size ? a.size < b.size : a.position < b.position;
    });
    RadixSort(records, [](const Record& r) { return r.position; });
    RadixSort(records, [](const Record& r) { return r.size; });
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].id, expected[i].id) << "at " << i;
  }
}

TEST(IndexSet, HandsOutTheSmallestLikeAnOrderedSet) {
  // Random inserts and removals, past the first capacity so that it grows,
  // with indices in every word level.
  IndexSet set;
  set.Reset(100);
  std::set<std::size_t> reference;
  std::mt19937 random(5);
  for (int step = 0; step < 200000; ++step) {
    const std::size_t index = random() % (step < 100000 ? 5000 : 300000);
    switch (random() % 3) {
      case 0:
      case 1:
        set.Insert(index);
        reference.insert(index);
        break;
      default:
        if (!reference.empty()) {
          const std::size_t smallest = *reference.begin();
          ASSERT_EQ(set.Smallest(), smallest);
          set.Erase(smallest);
          reference.erase(reference.begin());
        }
        set.Erase(index);
        reference.erase(index);
    }
    ASSERT_EQ(set.Empty(), reference.empty());
    ASSERT_EQ(set.Contains(index), reference.count(index) == 1);
  }
  while (!reference.empty()) {
    ASSERT_EQ(set.Smallest(), *reference.begin());
    set.Erase(*reference.begin());
    reference.erase(reference.begin());
  }
  EXPECT_FALSE(set.Smallest().has_value());
}

TEST(BlockPool, KeepsItsItemsInPlaceAsItGrows) {
  BlockPool<std::pair<int, int>, 8> pool;
  std::vector<std::pair<int, int>*> places;
  for (int i = 0; i < 100; ++i) places.push_back(&pool.push_back({i, -i}));
  ASSERT_EQ(pool.size(), 100u);
  for (std::size_t i = 0; i < places.size(); ++i) {
    EXPECT_EQ(&pool[i], places[i]);
    EXPECT_EQ(pool[i].second, -static_cast<int>(i));
  }
  int visited = 0;
  pool.ForEach([&](const std::pair<int, int>& item) { visited += item.first == visited ? 1 : 1000; });
  EXPECT_EQ(visited, 100);
}

TEST(SpanPool, KeepsEveryRunWholeAndInPlace) {
  // Runs that fill a block exactly, overflow it, are empty, and are larger
  // than a block; each must read back as written after all that followed.
  SpanPool<Extent> pool;
  const std::size_t block = SpanPool<Extent>::kBlockItems;
  const std::size_t lengths[] = {1, block - 1, 0, 3, block + 5, 2, block, 0, 7};
  std::vector<std::pair<std::uint32_t, std::vector<Extent>>> written;
  std::vector<const Extent*> places;
  std::int64_t next = 0;
  for (std::size_t length : lengths) {
    std::vector<Extent> run;
    for (std::size_t i = 0; i < length; ++i, ++next) run.push_back({next, 2 * next, 1});
    const std::uint32_t place = pool.Add(std::span<const Extent>(run));
    places.push_back(run.empty() ? nullptr : pool.At(place));
    written.emplace_back(place, std::move(run));
  }
  for (std::size_t r = 0; r < written.size(); ++r) {
    const auto& [place, run] = written[r];
    if (run.empty()) continue;
    EXPECT_EQ(pool.At(place), places[r]) << "run " << r << " moved";
    EXPECT_TRUE(std::equal(run.begin(), run.end(), pool.At(place))) << "run " << r;
  }
}

TEST(PathList, GivesBackEveryPath) {
  // Shared beginnings of every length, a path that is a prefix of the one
  // before, an empty one, long ones (lengths over 127 take two bytes), and
  // more paths than one restart's worth.
  std::vector<std::string> paths = {
      "\\Windows\\System32\\a.dll", "\\Windows\\System32\\b.dll",     "\\Windows\\System32", "",
      "\\Windows\\System32\\b.dll", std::string(300, 'x') + "\\tail", std::string(300, 'x')};
  for (int i = 0; i < 70; ++i) paths.push_back("\\Folder" + std::to_string(i / 7) + "\\File" + std::to_string(i));
  PathList list;
  for (const std::string& path : paths) list.Add(path);
  ASSERT_EQ(list.Size(), paths.size());
  for (std::size_t i = paths.size(); i-- > 0;) EXPECT_EQ(list.Get(i), paths[i]) << "path " << i;
}

}  // namespace
}  // namespace jkdefrag
