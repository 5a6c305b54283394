// Test images: FAT12/16/32 volumes made with mkfs.fat and filled through
// mtools so that files and directories end up fragmented, with what was
// written kept aside to compare against; and the checks a pass must leave
// true: the checker finds the volume clean, every file reads back
// byte-identical, and no file stays fragmented where a gap could hold it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Volume.h"

namespace jkdefrag::test {

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Runs a shell command; returns its exit status and collects its output.
int RunCommand(const std::string& command, std::string* output = nullptr);

// A folder of its own under /dev/shm when there is one (flushes are cheap
// there), removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ImageRecipe {
  int fatType = 16;  // 12, 16 or 32
  int sizeKb = 8000;
  int sectorsPerCluster = 1;
  int smallFiles = 60;          // written first, every other one deleted again
  int smallFilesPerFolder = 0;  // 0: all in the root; else spread over /P0, /P1 ...
  int largeFiles = 6;           // written into the holes: fragmented
  int maxLargeClusters = 24;
  bool fragmentedDirectories = true;
  unsigned seed = 1;
  // A tight volume instead of the counts above when above 0: a comb of small
  // files (1-4 clusters, every other one deleted) over the whole volume, then
  // large files of 16-192 clusters written across its gaps until this share
  // of the clusters is left free, in gaps of at most 4 clusters (100 small
  // files a folder: 4 KB clusters keep each folder in one).
  int tightFreePercent = 0;
};

class FatImage {
 public:
  // Builds the image in folder; the recipe decides what goes in.
  FatImage(const std::filesystem::path& folder, const ImageRecipe& recipe);

  const std::filesystem::path& Path() const { return path_; }
  const std::map<std::string, std::vector<std::uint8_t>>& Files() const { return files_; }
  int ClusterBytes() const { return clusterBytes_; }

  // An mtools command on this image (e.g. "mdir -/ ::").
  std::string Mtools(const std::string& tool, const std::string& args) const;

  // Empty when the checker finds nothing wrong; otherwise what it says.
  std::string CheckerComplaints() const;
  // Empty when every file reads back as written and nothing else is there;
  // otherwise the first difference. Files the checker recovered from orphan
  // chains (FSCK*.REC) may be there too when allowRecovered.
  std::string ContentDifferences(bool allowRecovered = false) const;
  // Files and directories left in several pieces although a free gap could
  // hold them whole (directories, root excluded, count too).
  std::vector<std::string> NeedlesslyFragmented() const;
  // Files and directories in several pieces, whether a gap could hold them
  // whole or not.
  std::vector<std::string> Fragmented() const;
  // Every file's and directory's extents, in the order the volume lists them.
  std::vector<std::vector<Extent>> Layout() const;
  // Pieces of all files and directories together.
  std::int64_t Fragments() const;

 private:
  void WriteTight(const ImageRecipe& recipe);
  void Write(const std::string& path, std::size_t bytes);
  void Delete(const std::string& path);
  void Delete(const std::vector<std::string>& paths);
  void MakeDirectory(const std::string& path);
  void CopyIn(const std::vector<std::string>& paths, const std::string& directory);
  void ResetAllocationHint();

  std::filesystem::path folder_;
  std::filesystem::path path_;
  std::filesystem::path staging_;
  std::map<std::string, std::vector<std::uint8_t>> files_;  // "/DIR/NAME.BIN" -> content
  std::mt19937 random_;
  int fatType_ = 16;
  int clusterBytes_ = 512;
};

}  // namespace jkdefrag::test
