/*
 * Builds FAT test images by running mkfs.fat and mtools through a shell, then inspects them.
 * FatImage's constructor formats the image and stages random file contents under a local folder.
 * It copies them in with mcopy, deletes every other small file to leave holes, and writes larger
 * files into those holes. files_ keeps the expected bytes of each surviving file. The checks read
 * the result back three ways: fsck.fat for consistency, mcopy for contents compared with files_,
 * and the project's FatVolume reader over an in-memory copy for extents and free gaps. Each tool
 * that fails throws with its output.
 */
#include "FatImageFixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "FatVolume.h"
#include "FreeSpace.h"

namespace jkdefrag::test {
namespace fs = std::filesystem;

namespace {

// Wraps text in single quotes for the shell; an embedded quote closes the quoting, adds an escaped
// quote and reopens it, so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// The image as a Volume, read with our own reader, for layout questions.
class ImageOnDisk : public ImageFile {
 public:
  // Loads the whole image once, so every read sees the file as it stood at construction and later
  // writes to disk are not seen.
  explicit ImageOnDisk(const fs::path& path) : bytes_(ReadFileBytes(path)) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  // Copies straight from the loaded bytes after the requested range is checked against the image
  // size.
  void Read(std::uint64_t offset, void* data, std::size_t size) override {
    CheckImageRange(bytes_.size(), offset, size);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), size, static_cast<std::uint8_t*>(data));
  }
  // Writes throw, so the layout checks below can never change the image.
  void Write(std::uint64_t, const void*, std::size_t) override { throw VolumeError("read-only"); }
  void Flush() override {}

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

// Sizes the buffer from the file's size on disk and reads it in one call; a short or failed read
// leaves the stream failed and throws. An empty file gives an empty vector.
std::vector<std::uint8_t> ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fs::file_size(path)));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

// Truncates first, so the file holds exactly these bytes afterwards; the tests use it to put an
// image back to a saved state.
void WriteFileBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

int RunCommand(const std::string& command, std::string* output) {
  // Stderr is merged into stdout so output holds both; MTOOLS_SKIP_CHECK=1 tells mtools to skip
  // its disk consistency checks.
  std::string full = "MTOOLS_SKIP_CHECK=1 " + command + " 2>&1";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string text;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, got);
  // The pipe is drained to its end before pclose waits for the command; pclose gives a wait
  // status, and a command ended by a signal maps to -1, which callers treat like any nonzero exit.
  int status = ::pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TempFolder::TempFolder() {
  // Prefers /dev/shm when it exists and is writable, else the system's temporary folder.
  fs::path base =
      fs::exists("/dev/shm") && ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (base / "kx-jkdefrag-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why the string is passed as writable data and
  // then taken as the path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // Removal errors are swallowed so the destructor never throws, even while a failing test
  // unwinds.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

FatImage::FatImage(const fs::path& folder, const ImageRecipe& recipe)
    : folder_(folder),
      path_(folder / "volume.img"),
      staging_(folder / "staging"),
      random_(recipe.seed),
      fatType_(recipe.fatType) {
  // The staging folder mirrors the volume's tree; mcopy copies files in from here.
  fs::create_directories(staging_);
  std::ostringstream mkfs;
  // -C creates the image file, -F picks FAT12, 16 or 32, -s sets sectors per cluster, and the
  // trailing number is the size in kilobytes.
  mkfs << "mkfs.fat -C -F " << recipe.fatType << " -s " << recipe.sectorsPerCluster << " " << Quote(path_.string())
       << " " << recipe.sizeKb;
  std::string output;
  if (RunCommand(mkfs.str(), &output) != 0) throw std::runtime_error("mkfs.fat failed: " + output);
  // Takes 512-byte sectors; 2 sectors per cluster gives 1024 bytes.
  clusterBytes_ = 512 * recipe.sectorsPerCluster;

  std::uniform_int_distribution<int> smallClusters(1, 3);
  std::uniform_int_distribution<int> largeClusters(4, std::max(4, recipe.maxLargeClusters));
  // With 1024-byte clusters, 3 clusters give 3072 - 341 = 2731 bytes, which still needs all 3
  // clusters.
  auto bytesFor = [&](int clusters) {
    // Not a whole number of clusters: the last one is partly used.
    return static_cast<std::size_t>(clusters * clusterBytes_ - clusterBytes_ / 3);
  };

  // The directories are made first, so their first clusters lie near the start, far from where
  // they grow later.
  if (recipe.fragmentedDirectories) {
    MakeDirectory("/DIRA");
    MakeDirectory("/DIRA/SUB");
  }
  // The tight layout replaces all that follows; the directories made above stay.
  if (recipe.tightFreePercent > 0) {
    WriteTight(recipe);
    return;
  }
  std::vector<std::string> small;
  std::map<std::string, std::vector<std::string>> byFolder;
  for (int i = 0; i < recipe.smallFiles; ++i) {
    std::string folder = "/";
    // With 10 per folder, files 0 to 9 go to /P0 and 10 to 19 to /P1; a folder is made before its
    // first file is recorded in byFolder, so each is made once.
    if (recipe.smallFilesPerFolder > 0) {
      folder = "/P" + std::to_string(i / recipe.smallFilesPerFolder);
      if (byFolder.count(folder) == 0) MakeDirectory(folder);
    }
    std::string name = (folder == "/" ? "" : folder) + "/S" + std::to_string(i) + ".BIN";
    Write(name, bytesFor(smallClusters(random_)));
    small.push_back(name);
    byFolder[folder].push_back(name);
  }
  // One mcopy call per folder, with that folder's files in the order they were written.
  for (const auto& [folder, names] : byFolder) CopyIn(names, folder);
  // Holes: every other small file goes again.
  for (std::size_t i = 0; i < small.size(); i += 2) Delete(small[i]);
  // The deletions above also erased those files from files_. This reset must come after them and
  // before the large files, so that on FAT32 the large files go into the holes rather than past
  // them.
  ResetAllocationHint();

  std::vector<std::string> large;
  for (int i = 0; i < recipe.largeFiles; ++i) {
    std::string name = "/L" + std::to_string(i) + ".BIN";
    // Each large file needs at least 4 clusters while a hole holds 1 to 3, so a large file placed
    // in the holes must split.
    Write(name, bytesFor(largeClusters(random_)));
    large.push_back(name);
  }
  CopyIn(large, "/");

  if (recipe.fragmentedDirectories) {
    // Enough entries to make both directories grow past their first cluster,
    // which lies far behind by now.
    const int entriesPerCluster = clusterBytes_ / 32;
    for (const std::string dir : {"/DIRA", "/DIRA/SUB"}) {
      std::vector<std::string> inside;
      // Directory entries are 32 bytes: with 512-byte clusters, 16 fit in one cluster, so 20 files
      // push each directory past its first cluster.
      for (int i = 0; i < entriesPerCluster + 4; ++i) {
        std::string name = dir + "/F" + std::to_string(i) + ".TXT";
        // Between 1 byte and two clusters, so these files also take clusters between a directory's
        // pieces.
        Write(name, static_cast<std::size_t>(1 + random_() % (clusterBytes_ * 2)));
        inside.push_back(name);
      }
      CopyIn(inside, dir);
      // Reset again so the second directory's growth also reaches back into the free holes.
      ResetAllocationHint();
    }
  }
}

// Fills the data area to its last cluster with a comb of small files, 100 to a folder, deletes
// every other file, then writes large files until the given share is free. kept tracks the
// clusters still in use after the deletions, so free space is known without reading the image
// again.
void FatImage::WriteTight(const ImageRecipe& recipe) {
  // Clusters of the data area, from the boot sector mkfs.fat wrote.
  std::int64_t clusters = 0;
  {
    std::ifstream image(path_, std::ios::binary);
    unsigned char boot[512] = {};
    image.read(reinterpret_cast<char*>(boot), sizeof(boot));
    // Little-endian 16- and 32-bit fields of the FAT boot sector.
    auto word = [&](int at) { return static_cast<std::int64_t>(boot[at] | (boot[at + 1] << 8)); };
    auto dword = [&](int at) { return word(at) | (word(at + 2) << 16); };
    const std::int64_t bytesPerSector = word(11);
    // The 16-bit count is used when nonzero, else the 32-bit one.
    const std::int64_t total = word(19) != 0 ? word(19) : dword(32);
    const std::int64_t fatSectors = word(22) != 0 ? word(22) : dword(36);
    // Root entries are 32 bytes, rounded up to whole sectors: 512 entries at 512 bytes per sector
    // take 32 sectors. FAT32 has no fixed root, so 0.
    const std::int64_t rootSectors = (word(17) * 32 + bytesPerSector - 1) / bytesPerSector;
    // Data sectors are the total less reserved sectors, every FAT copy and the root, divided by
    // sectors per cluster.
    clusters = (total - word(14) - boot[16] * fatSectors - rootSectors) / boot[13];
  }
  auto bytesFor = [&](std::int64_t count) {
    return static_cast<std::size_t>(count * clusterBytes_ - clusterBytes_ / 3);
  };
  const int perFolder = 100;
  std::vector<std::string> small;
  std::map<std::string, std::vector<std::string>> byFolder;
  std::int64_t combed = 0;  // clusters the comb spans, its folders included
  std::int64_t kept = 0;
  // The comb fills the volume to its last cluster: no free tail is left.
  for (int i = 0; combed < clusters; ++i) {
    // Each new folder is counted as one cluster, used and kept.
    const std::string folder = "/P" + std::to_string(i / perFolder);
    if (byFolder.count(folder) == 0) {
      MakeDirectory(folder);
      ++combed;
      ++kept;
      if (combed == clusters) break;
    }
    // 1 to 4 clusters, cut to what is left so the comb ends exactly on the last cluster.
    const std::int64_t size = std::min<std::int64_t>(1 + static_cast<std::int64_t>(random_() % 4), clusters - combed);
    const std::string name = folder + "/S" + std::to_string(i) + ".BIN";
    Write(name, bytesFor(size));
    small.push_back(name);
    byFolder[folder].push_back(name);
    combed += size;
    // Odd-indexed files survive. A folder begins at a multiple of 100, so a file's place in its
    // folder has the same parity as i, and the deletion below, which goes by place, removes
    // exactly the even-indexed files.
    if (i % 2 == 1) kept += size;
  }
  for (const auto& [folder, names] : byFolder) CopyIn(names, folder);
  // Every other one goes again, a folder's worth to one call of mdel.
  for (const auto& [folder, names] : byFolder) {
    std::vector<std::string> gone;
    for (std::size_t i = 0; i < names.size(); i += 2) gone.push_back(names[i]);
    Delete(gone);
  }
  ResetAllocationHint();

  std::int64_t free = clusters - kept;
  // 8000 clusters at 21 percent give a target of 1680 free clusters.
  const std::int64_t target = clusters * recipe.tightFreePercent / 100;
  std::vector<std::string> large;
  for (int i = 0; free > target; ++i) {
    // 16 to 192 clusters, with the last one trimmed so free lands exactly on target; each spans
    // many gaps of at most 4 clusters.
    const std::int64_t size = std::min<std::int64_t>(16 + static_cast<std::int64_t>(random_() % 177), free - target);
    const std::string name = "/L" + std::to_string(i) + ".BIN";
    Write(name, bytesFor(size));
    large.push_back(name);
    free -= size;
  }
  CopyIn(large, "/");
}

// Content comes from the seeded generator, so the same recipe gives the same bytes. The file is
// staged at the same path under staging_, with the leading slash dropped, and recorded in files_
// as what must read back.
void FatImage::Write(const std::string& path, std::size_t bytes) {
  std::vector<std::uint8_t> content(bytes);
  for (auto& b : content) b = static_cast<std::uint8_t>(random_());
  fs::path local = staging_ / path.substr(1);
  fs::create_directories(local.parent_path());
  std::ofstream(local, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  files_[path] = std::move(content);
}

void FatImage::CopyIn(const std::vector<std::string>& paths, const std::string& directory) {
  std::string args;
  for (const std::string& path : paths) args += Quote((staging_ / path.substr(1)).string()) + " ";
  std::string output;
  // The trailing slash makes mcopy treat the target as a directory: "/DIRA" becomes "::/DIRA/".
  std::string target = directory == "/" ? "::/" : "::" + directory + "/";
  if (RunCommand(Mtools("mcopy", args + target), &output) != 0) throw std::runtime_error("mcopy failed: " + output);
}

void FatImage::Delete(const std::vector<std::string>& paths) {
  std::string args;
  for (const std::string& path : paths) args += Quote("::" + path) + " ";
  std::string output;
  if (RunCommand(Mtools("mdel", args), &output) != 0) throw std::runtime_error("mdel failed: " + output);
  // files_ is only updated once mdel has succeeded, so it stays in step with the volume.
  for (const std::string& path : paths) files_.erase(path);
}

void FatImage::Delete(const std::string& path) { Delete(std::vector<std::string>{path}); }

void FatImage::MakeDirectory(const std::string& path) {
  std::string output;
  if (RunCommand(Mtools("mmd", "::" + path), &output) != 0) throw std::runtime_error("mmd failed: " + output);
}

// FAT32 keeps a hint where to allocate next; "unknown" makes mtools fill
// the holes from the start like on FAT12/16.
void FatImage::ResetAllocationHint() {
  // Only FAT32 has this hint; other types are left alone.
  if (fatType_ != 32) return;
  std::fstream image(path_, std::ios::binary | std::ios::in | std::ios::out);
  unsigned char boot[512];
  image.read(reinterpret_cast<char*>(boot), sizeof(boot));
  const unsigned fsInfoSector = boot[48] | (boot[49] << 8);
  const unsigned bytesPerSector = boot[11] | (boot[12] << 8);
  // The hint's next-free field lies 492 bytes into the FSInfo sector; all ones mean unknown.
  image.seekp(static_cast<std::streamoff>(fsInfoSector) * bytesPerSector + 492);
  const char unknown[4] = {'\xff', '\xff', '\xff', '\xff'};
  image.write(unknown, 4);
}

std::string FatImage::Mtools(const std::string& tool, const std::string& args) const {
  // -i names this image, so "::" paths in args refer to it.
  return tool + " -i " + Quote(path_.string()) + " " + args;
}

std::string FatImage::CheckerComplaints() const {
  std::string output;
  // -n checks without changing anything.
  int status = RunCommand("fsck.fat -n " + Quote(path_.string()), &output);
  // A clean volume gives the version line and the summary line only.
  int lines = 0;
  for (char c : output) lines += c == '\n';
  // A nonzero exit or any extra line returns the whole output.
  if (status == 0 && lines <= 2) return {};
  return "fsck.fat exit " + std::to_string(status) + ":\n" + output;
}

std::string FatImage::ContentDifferences(bool allowRecovered) const {
  fs::path out = folder_ / "readback";
  // Emptied first so files from an earlier call cannot count.
  fs::remove_all(out);
  fs::create_directories(out);
  std::string output;
  // -s copies recursively from the root.
  if (RunCommand(Mtools("mcopy", "-s -n ::/ " + Quote(out.string())), &output) != 0) {
    return "mcopy failed: " + output;
  }
  std::map<std::string, std::vector<std::uint8_t>> found;
  for (const auto& item : fs::recursive_directory_iterator(out)) {
    if (!item.is_regular_file()) continue;
    std::string relative = "/" + fs::relative(item.path(), out).generic_string();
    // mcopy shows short names in lower case.
    for (char& c : relative) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    found[relative] = ReadFileBytes(item.path());
  }
  // Expected files are checked first, so a missing or changed file is reported before any extra
  // one.
  for (const auto& [path, content] : files_) {
    auto it = found.find(path);
    if (it == found.end()) return "missing: " + path;
    if (it->second != content) return "content differs: " + path;
  }
  for (const auto& entry : found) {
    // A recovered file's name starts with /FSCK and contains .REC.
    const bool recovered = entry.first.rfind("/FSCK", 0) == 0 && entry.first.find(".REC") != std::string::npos;
    if (allowRecovered && recovered) continue;
    if (files_.count(entry.first) == 0) return "unexpected file: " + entry.first;
  }
  return {};
}

std::vector<std::string> FatImage::NeedlesslyFragmented() const {
  // A fresh in-memory copy each time, so the check sees the image as it is now.
  ImageOnDisk image(path_);
  FatVolume volume(image);
  std::vector<bool> used;
  volume.ReadBitmap(used);
  const std::int64_t largestGap = FreeSpace(used, {}).LargestGap();
  std::vector<std::string> result;
  for (const auto& entry : volume.Layout()) {
    // Only entries that would fit whole in the largest free run count; larger ones may stay split.
    if (FragmentCount(entry.extents) > 1 && AllocatedClusters(entry.extents) <= largestGap) {
      result.push_back(entry.path);
    }
  }
  return result;
}

std::vector<std::string> FatImage::Fragmented() const {
  ImageOnDisk image(path_);
  FatVolume volume(image);
  std::vector<std::string> result;
  for (const auto& entry : volume.Layout()) {
    if (FragmentCount(entry.extents) > 1) result.push_back(entry.path);
  }
  return result;
}

std::vector<std::vector<Extent>> FatImage::Layout() const {
  ImageOnDisk image(path_);
  FatVolume volume(image);
  std::vector<std::vector<Extent>> layout;
  for (const auto& entry : volume.Layout()) layout.push_back(entry.extents);
  return layout;
}

std::int64_t FatImage::Fragments() const {
  ImageOnDisk image(path_);
  FatVolume volume(image);
  std::int64_t fragments = 0;
  // A piece per extent run, so a file in one piece adds 1 and the total falls as files are joined.
  for (const auto& entry : volume.Layout()) fragments += FragmentCount(entry.extents);
  return fragments;
}

}  // namespace jkdefrag::test
