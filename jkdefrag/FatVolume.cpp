/*
 * Reads a FAT12, FAT16 or FAT32 image into memory and moves a file's clusters within it. The
 * constructor checks the boot sector, loads the first FAT and requires every copy to agree with
 * it, then walks the directory tree from the root, following each cluster chain and marking
 * clusters as claimed so that shared or looping chains are refused. nodes_ holds the root at index
 * 0 and every other entry after it; listed_ maps the file numbers used by ListFiles, Extents and
 * MoveClusters onto nodes. Extents report cluster numbers minus 2 as LCNs. MoveClusters flushes
 * after each of its four steps, so the old clusters stay referenced until the new ones are linked
 * in.
 */
#include "FatVolume.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace jkdefrag {
namespace {

// Bits of the attribute byte at offset 11 of an entry; kAttrLongName is read-only, hidden, system
// and label together, and is matched against the low six bits only.
constexpr std::uint8_t kAttrReadOnly = 0x01;
constexpr std::uint8_t kAttrSystem = 0x04;
constexpr std::uint8_t kAttrVolumeLabel = 0x08;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kAttrLongName = 0x0F;
constexpr std::size_t kEntryBytes = 32;
// Clusters are copied through a buffer of at most this size.
constexpr std::size_t kCopyBufferBytes = 1024 * 1024;

// Little-endian reads; the FAT and directory entries store all numbers this way.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Only the low 16 bits of v are written, which SetEntries relies on when it splits a FAT32 value
// into two halves.
void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Entry n of a FAT in its on-disk form; FAT32 entries keep their reserved
// top bits here, so copies are compared in full.
std::uint32_t DecodeEntry(FatType type, const std::vector<std::uint8_t>& fat, std::uint32_t cluster) {
  switch (type) {
    case FatType::Fat12: {
      // FAT12 packs two 12-bit entries into three bytes, so entry n starts at byte n + n/2.
      // Cluster 4 reads bytes 6 and 7 and keeps the low 12 bits; cluster 5 reads bytes 7 and 8 and
      // keeps the high 12 bits.
      const std::uint32_t pair = Le16(&fat[cluster + cluster / 2]);
      return (cluster & 1) != 0 ? pair >> 4 : pair & 0x0FFF;
    }
    case FatType::Fat16:
      return Le16(&fat[static_cast<std::size_t>(cluster) * 2]);
    case FatType::Fat32:
      return Le32(&fat[static_cast<std::size_t>(cluster) * 4]);
  }
  return 0;
}

// Zero is excluded, so a field that passes can later serve as a divisor.
bool IsPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

std::string Number(std::uint64_t v) { return std::to_string(v); }

// The 8.3 name of a directory entry, with the lower-case flags applied and
// bytes outside ASCII shown as '_' (the OEM code page is unknown here).
std::string ShortName(const std::uint8_t* entry) {
  // A first byte of 0x05 stands for a name that really starts with 0xE5, since 0xE5 itself marks a
  // deleted slot. Trailing spaces are padding and are trimmed.
  auto part = [&](int from, int length, bool lower) {
    std::string text;
    for (int i = from; i < from + length; ++i) {
      std::uint8_t c = entry[i];
      if (i == 0 && c == 0x05) c = 0xE5;
      char ch = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '_';
      if (lower && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      text.push_back(ch);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  // Bit 3 of byte 12 lower-cases the base name and bit 4 the extension. "README  TXT" with only
  // bit 4 set gives "README.txt"; an all-space extension drops the dot.
  std::string name = part(0, 8, (entry[12] & 0x08) != 0);
  std::string extension = part(8, 3, (entry[12] & 0x10) != 0);
  return extension.empty() ? name : name + "." + extension;
}

}  // namespace

// The order is required: ReadFats sizes and places the FATs from the geometry, and ReadTree
// follows chains through fat_.
FatVolume::FatVolume(ImageFile& image) : image_(image) {
  ReadBootSector();
  ReadFats();
  ReadTree();
}

void FatVolume::ReadBootSector() {
  if (image_.Size() < 512) throw VolumeError("the image is too small to hold a FAT volume");
  std::uint8_t boot[512];
  image_.Read(0, boot, sizeof(boot));
  FatGeometry& g = geometry_;
  g.bytesPerSector = Le16(boot + 11);
  g.sectorsPerCluster = boot[13];
  const std::uint32_t reservedSectors = Le16(boot + 14);
  g.fatCount = boot[16];
  g.rootEntries = Le16(boot + 17);
  const std::uint32_t totalSectors16 = Le16(boot + 19);
  const std::uint32_t fatSectors16 = Le16(boot + 22);
  const std::uint32_t totalSectors32 = Le32(boot + 32);
  const std::uint32_t fatSectors32 = Le32(boot + 36);

  // Rejecting zero and non-power-of-two sizes here keeps the divisions by bps and
  // sectorsPerCluster below from dividing by zero.
  if (g.bytesPerSector < 512 || g.bytesPerSector > 4096 || !IsPowerOfTwo(g.bytesPerSector) ||
      !IsPowerOfTwo(g.sectorsPerCluster) || g.sectorsPerCluster > 128 || reservedSectors == 0 || g.fatCount == 0) {
    throw VolumeError("not a FAT volume (boot sector parameters out of range)");
  }
  // A zero 16-bit field means that the 32-bit field holds the value.
  const std::uint64_t totalSectors = totalSectors16 != 0 ? totalSectors16 : totalSectors32;
  const std::uint64_t fatSectors = fatSectors16 != 0 ? fatSectors16 : fatSectors32;
  if (totalSectors == 0 || fatSectors == 0) throw VolumeError("not a FAT volume (no sectors or no FAT)");

  const std::uint64_t bps = g.bytesPerSector;
  // The fixed root area is rounded up to whole sectors: 512 entries of 32 bytes at 512 bytes per
  // sector take 32 sectors. FAT32 has no fixed area, so this is 0 there.
  const std::uint64_t rootSectors = (static_cast<std::uint64_t>(g.rootEntries) * kEntryBytes + bps - 1) / bps;
  const std::uint64_t firstDataSector = reservedSectors + g.fatCount * fatSectors + rootSectors;
  if (firstDataSector >= totalSectors) throw VolumeError("not a FAT volume (no room for data clusters)");
  const std::uint64_t clusterCount = (totalSectors - firstDataSector) / g.sectorsPerCluster;
  // The upper limit keeps the highest cluster number, clusterCount + 1, below the FAT32
  // end-of-chain values.
  if (clusterCount == 0 || clusterCount > 0x0FFFFFF5) throw VolumeError("not a FAT volume (cluster count)");

  // The cluster count alone decides the type: 4084 clusters make FAT12, 4085 make FAT16, and 65525
  // make FAT32.
  g.type = clusterCount < 4085 ? FatType::Fat12 : (clusterCount < 65525 ? FatType::Fat16 : FatType::Fat32);
  // FAT32 keeps its FAT size in the 32-bit field and leaves the 16-bit one zero. A type inferred
  // from the count must agree with which field was used.
  if ((g.type == FatType::Fat32) != (fatSectors16 == 0)) {
    throw VolumeError("the FAT type of the boot sector does not match the cluster count");
  }
  if (g.type == FatType::Fat32) {
    const std::uint16_t extFlags = Le16(boot + 40);
    // With bit 7 set only one FAT is active. SetEntries writes every copy alike, so such volumes
    // are refused.
    if ((extFlags & 0x80) != 0) throw VolumeError("unsupported: FAT mirroring is switched off");
    if (Le16(boot + 42) != 0) throw VolumeError("unsupported FAT32 version");
    if (g.rootEntries != 0) throw VolumeError("FAT32 boot sector with a fixed root directory");
    g.rootCluster = Le32(boot + 44);
    if (g.rootCluster < 2 || g.rootCluster >= clusterCount + 2)
      throw VolumeError("root directory cluster out of range");
  } else if (g.rootEntries == 0) {
    throw VolumeError("FAT12/16 boot sector without root directory entries");
  }

  // Example: 32 reserved sectors and two FATs of 1000 sectors at 512 bytes each put fatOffset at
  // 16384 and rootDirOffset at (32 + 2000) * 512 = 1040384.
  g.clusterCount = static_cast<std::uint32_t>(clusterCount);
  g.clusterBytes = g.bytesPerSector * g.sectorsPerCluster;
  g.fatBytes = fatSectors * bps;
  g.fatOffset = reservedSectors * bps;
  g.rootDirOffset = (reservedSectors + g.fatCount * fatSectors) * bps;
  g.dataOffset = firstDataSector * bps;

  // Entries 0 and 1 are reserved, so the FAT holds clusterCount + 2 entries. FAT12 needs 1.5 bytes
  // each, rounded up: 4002 entries need 6003 bytes.
  const std::uint64_t entries = clusterCount + 2;
  const std::uint64_t needed =
      g.type == FatType::Fat12 ? (entries * 3 + 1) / 2 : entries * (g.type == FatType::Fat16 ? 2 : 4);
  if (needed > g.fatBytes) throw VolumeError("the FAT is too small for the cluster count");
  // Checking that the last cluster ends inside the image lets every later cluster read and write
  // stay within it.
  const std::uint64_t end = g.dataOffset + clusterCount * g.clusterBytes;
  if (end > image_.Size()) {
    throw VolumeError("the image is shorter than the volume (" + Number(image_.Size()) + " of " + Number(end) +
                      " bytes)");
  }
}

void FatVolume::ReadFats() {
  const FatGeometry& g = geometry_;
  // fat_ is the in-memory image of the first FAT. Entry reads it and SetEntries edits it before
  // writing it out.
  fat_.resize(static_cast<std::size_t>(g.fatBytes));
  image_.Read(g.fatOffset, fat_.data(), fat_.size());
  // Every copy must agree on every entry: which one would be right is a
  // question for the file-system checker, not for a defragmenter.
  std::vector<std::uint8_t> copy(fat_.size());
  const std::uint64_t entries = static_cast<std::uint64_t>(g.clusterCount) + 2;
  // Only the bytes that hold entries are compared; slack after the last entry may differ between
  // copies.
  const std::size_t entryBytes = static_cast<std::size_t>(
      g.type == FatType::Fat12 ? (entries * 3 + 1) / 2 : entries * (g.type == FatType::Fat16 ? 2 : 4));
  for (std::uint32_t k = 1; k < g.fatCount; ++k) {
    image_.Read(g.fatOffset + k * g.fatBytes, copy.data(), copy.size());
    // Equal bytes are the fast path. Otherwise entries are decoded one by one and the first
    // differing cluster is reported; a byte difference that no decoded entry sees, such as the
    // unused half of a final FAT12 byte, lets the copy pass.
    if (std::memcmp(copy.data(), fat_.data(), entryBytes) == 0) continue;
    for (std::uint32_t c = 0; c < g.clusterCount + 2; ++c) {
      if (DecodeEntry(g.type, fat_, c) != DecodeEntry(g.type, copy, c)) {
        throw VolumeError("the FAT copies differ (FAT " + Number(k + 1) + ", cluster " + Number(c) + ")");
      }
    }
  }
}

std::uint32_t FatVolume::Entry(std::uint32_t cluster) const {
  const std::uint32_t raw = DecodeEntry(geometry_.type, fat_, cluster);
  // FAT32 keeps reserved top bits in each entry, so they are masked off before the value is read
  // as a cluster number or marker.
  return geometry_.type == FatType::Fat32 ? raw & 0x0FFFFFFF : raw;
}

bool FatVolume::IsEndOfChain(std::uint32_t value) const {
  switch (geometry_.type) {
    case FatType::Fat12:
      return value >= 0xFF8;
    case FatType::Fat16:
      return value >= 0xFFF8;
    case FatType::Fat32:
      return value >= 0x0FFFFFF8;
  }
  return false;
}

// Each cluster is checked to be in range and unclaimed before it is taken. claimed is shared
// across the whole tree walk, so a chain that loops, such as 5 to 6 to 5, or runs into another
// file's clusters throws instead of running forever.
std::vector<std::uint32_t> FatVolume::FollowChain(std::uint32_t first, const std::string& path,
                                                  std::vector<bool>& claimed) const {
  std::vector<std::uint32_t> chain;
  std::uint32_t cluster = first;
  for (;;) {
    if (cluster < 2 || cluster >= geometry_.clusterCount + 2) {
      throw VolumeError("broken chain: '" + path + "' points to cluster " + Number(cluster));
    }
    if (claimed[cluster]) {
      throw VolumeError("cross-linked clusters: cluster " + Number(cluster) + " of '" + path +
                        "' also belongs to another chain");
    }
    claimed[cluster] = true;
    chain.push_back(cluster);
    const std::uint32_t next = Entry(cluster);
    if (IsEndOfChain(next)) break;
    // A zero entry is a free cluster, so the chain stops being valid there.
    if (next == 0) throw VolumeError("broken chain: '" + path + "' runs into free cluster " + Number(cluster));
    cluster = next;
  }
  return chain;
}

std::vector<std::uint8_t> FatVolume::ReadDirectoryBytes(const Node& node) const {
  std::vector<std::uint8_t> bytes;
  // The root is the node with a negative parent. On FAT12/16 it lives in a fixed area outside the
  // data region; every other directory is its chain's clusters laid end to end, so slot k is at
  // byte k * 32.
  if (node.parent < 0 && geometry_.type != FatType::Fat32) {
    bytes.resize(static_cast<std::size_t>(geometry_.rootEntries) * kEntryBytes);
    image_.Read(geometry_.rootDirOffset, bytes.data(), bytes.size());
    return bytes;
  }
  bytes.resize(node.chain.size() * geometry_.clusterBytes);
  for (std::size_t i = 0; i < node.chain.size(); ++i) {
    image_.Read(ClusterOffset(node.chain[i]), bytes.data() + i * geometry_.clusterBytes, geometry_.clusterBytes);
  }
  return bytes;
}

void FatVolume::ReadTree() {
  // Indexed directly by cluster number, so slots 0 and 1 are never set.
  std::vector<bool> claimed(static_cast<std::size_t>(geometry_.clusterCount) + 2, false);
  Node root;
  root.directory = true;
  root.movable = false;  // its place is written in the boot sector
  // Only the FAT32 root has a chain, and it is claimed before any file so that no file can share
  // it.
  if (geometry_.type == FatType::Fat32) root.chain = FollowChain(geometry_.rootCluster, "\\", claimed);
  nodes_.push_back(std::move(root));
  // A stack of directories still to read. Children are appended to nodes_ as their parent is read,
  // so every node's index is greater than its parent's.
  std::vector<std::int32_t> pending{0};
  while (!pending.empty()) {
    std::int32_t directory = pending.back();
    pending.pop_back();
    ReadDirectory(directory, pending, claimed);
  }
  // The FAT12/16 root has no clusters and is not listed. Positions in listed_ are the file numbers
  // taken by ListFiles, Extents and MoveClusters.
  if (geometry_.type == FatType::Fat32) listed_.push_back(0);
  for (std::int32_t n = 1; n < static_cast<std::int32_t>(nodes_.size()); ++n) listed_.push_back(n);
}

void FatVolume::ReadDirectory(std::int32_t directory, std::vector<std::int32_t>& pending, std::vector<bool>& claimed) {
  const std::vector<std::uint8_t> bytes = ReadDirectoryBytes(nodes_[directory]);
  const bool isRoot = directory == 0;
  // Root-level directories store 0 in their "..", so 0 is what they are compared against.
  const std::uint32_t ownStart = isRoot ? 0 : nodes_[directory].chain.front();
  const std::int32_t parent = nodes_[directory].parent;
  const std::uint32_t parentStart = parent <= 0 ? 0 : nodes_[parent].chain.front();
  const std::size_t slots = bytes.size() / kEntryBytes;
  for (std::size_t slot = 0; slot < slots; ++slot) {
    const std::uint8_t* entry = &bytes[slot * kEntryBytes];
    // A first byte of 0 ends the directory, and later slots are not read; 0xE5 marks a deleted
    // slot.
    if (entry[0] == 0x00) break;
    if (entry[0] == 0xE5) continue;
    const std::uint8_t attributes = entry[11];
    // Long-name slots and the volume label become no node. Their bytes stay in place and are never
    // rewritten.
    if ((attributes & 0x3F) == kAttrLongName || (attributes & kAttrVolumeLabel) != 0) continue;
    std::uint32_t start = Le16(entry + 26);
    if (geometry_.type == FatType::Fat32) start |= static_cast<std::uint32_t>(Le16(entry + 20)) << 16;
    const std::string name = ShortName(entry);
    const std::string path = nodes_[directory].path + "\\" + name;

    // The slots of "." and ".." are remembered so that MoveClusters can rewrite them when the
    // directory's first cluster changes. The root has neither entry.
    if (entry[0] == '.' && (name == "." || name == "..")) {
      if (isRoot) continue;
      if (name == ".") {
        if (start != ownStart) throw VolumeError("'.' of '" + path + "' does not point to its directory");
        nodes_[directory].dotIndex = static_cast<std::int32_t>(slot);
      } else {
        const bool parentIsRoot = parent <= 0;
        const bool ok = start == parentStart ||
                        (parentIsRoot && geometry_.type == FatType::Fat32 && start == geometry_.rootCluster);
        if (!ok) throw VolumeError("'..' of '" + path + "' does not point to its parent");
        nodes_[directory].dotDotIndex = static_cast<std::int32_t>(slot);
      }
      continue;
    }

    Node node;
    node.parent = directory;
    node.entryIndex = static_cast<std::uint32_t>(slot);
    node.directory = (attributes & kAttrDirectory) != 0;
    node.attributes = attributes;
    node.size = Le32(entry + 28);
    node.path = path;
    // System files may be expected at their place by a boot loader.
    node.movable = (attributes & kAttrSystem) == 0;
    if (node.directory) {
      // Size and start cluster must agree: a directory always has clusters, and a file has
      // clusters exactly when its size is nonzero.
      if (start == 0) throw VolumeError("directory '" + path + "' has no clusters");
      node.chain = FollowChain(start, path, claimed);
    } else if (start == 0) {
      if (node.size != 0) throw VolumeError("broken chain: '" + path + "' has a size but no clusters");
    } else {
      if (node.size == 0) throw VolumeError("'" + path + "' is empty but has clusters");
      node.chain = FollowChain(start, path, claimed);
      // The size is rounded up to whole clusters: 5000 bytes in 4096-byte clusters need 2.
      const std::uint64_t expected =
          (static_cast<std::uint64_t>(node.size) + geometry_.clusterBytes - 1) / geometry_.clusterBytes;
      if (node.chain.size() != expected) {
        throw VolumeError("broken chain: '" + path + "' has " + Number(node.chain.size()) + " clusters for " +
                          Number(node.size) + " bytes");
      }
    }
    const std::int32_t index = static_cast<std::int32_t>(nodes_.size());
    if (node.directory) {
      // subdirectories lets MoveClusters find each ".." that records this directory's first
      // cluster.
      nodes_[directory].subdirectories.push_back(index);
      pending.push_back(index);
    }
    nodes_.push_back(std::move(node));
  }
}

std::uint64_t FatVolume::ClusterOffset(std::uint32_t cluster) const {
  // Cluster 2 is the first data cluster, so it sits at dataOffset and its LCN is 0.
  return geometry_.dataOffset + static_cast<std::uint64_t>(cluster - 2) * geometry_.clusterBytes;
}

// The slot's byte offset is split into a chain position and an offset within that cluster. With
// 4096-byte clusters, slot 130 is byte 4160, which is chain[1] + 64. chain.at throws
// std::out_of_range past the chain's end.
std::uint64_t FatVolume::EntryOffset(std::int32_t directory, std::uint32_t entryIndex) const {
  const std::uint64_t byte = static_cast<std::uint64_t>(entryIndex) * kEntryBytes;
  if (directory == 0 && geometry_.type != FatType::Fat32) return geometry_.rootDirOffset + byte;
  const Node& node = nodes_[directory];
  return ClusterOffset(node.chain.at(byte / geometry_.clusterBytes)) + byte % geometry_.clusterBytes;
}

// Adjacent clusters merge into one extent. The chain 10, 11, 12, 20 gives vcn 0 at lcn 8 for 3
// clusters, then vcn 3 at lcn 18 for 1.
std::vector<Extent> FatVolume::ExtentsOf(const Node& node) const {
  std::vector<Extent> extents;
  for (std::size_t i = 0; i < node.chain.size(); ++i) {
    const std::int64_t lcn = static_cast<std::int64_t>(node.chain[i]) - 2;
    if (!extents.empty() && extents.back().lcn + extents.back().count == lcn) {
      ++extents.back().count;
    } else {
      extents.push_back({static_cast<std::int64_t>(i), lcn, 1});
    }
  }
  return extents;
}

void FatVolume::ReadBitmap(std::vector<bool>& used) {
  used.assign(geometry_.clusterCount, false);
  // used is indexed by LCN. Any nonzero entry counts as used, including end-of-chain and other
  // marker values.
  for (std::uint32_t c = 0; c < geometry_.clusterCount; ++c) used[c] = Entry(c + 2) != 0;
}

// The sink returns false to stop the listing early.
void FatVolume::ListFiles(const FileSink& sink) {
  for (std::int32_t n : listed_) {
    const Node& node = nodes_[n];
    FileEntry entry;
    entry.path = node.parent < 0 ? "\\" : node.path;
    entry.directory = node.directory;
    entry.movable = node.movable;
    entry.extents = ExtentsOf(node);
    // Directory entries record no size for directories, so their size is their cluster count times
    // the cluster size.
    entry.bytes = node.directory ? static_cast<std::int64_t>(node.chain.size()) * geometry_.clusterBytes : node.size;
    if ((node.attributes & kAttrReadOnly) != 0) entry.attributes.push_back(DebugMessage::AttributeReadOnly);
    if (!sink(std::move(entry))) return;
  }
}

// file is a position in listed_; both lookups throw std::out_of_range when it is out of range.
std::vector<Extent> FatVolume::Extents(std::size_t file) { return ExtentsOf(nodes_.at(listed_.at(file))); }

// Lists every node except the root, in nodes_ order rather than listed_ order.
std::vector<FatVolume::LayoutEntry> FatVolume::Layout() const {
  std::vector<LayoutEntry> layout;
  for (std::size_t n = 1; n < nodes_.size(); ++n) {
    layout.push_back({nodes_[n].path, nodes_[n].directory, ExtentsOf(nodes_[n])});
  }
  return layout;
}

// The cached FAT is updated first, noting every sector touched, including both sectors when an
// entry straddles a boundary. Then each run of adjacent dirty sectors goes to every copy in one
// write: sectors {3, 4, 9} are written as 3–4 and then 9.
void FatVolume::SetEntries(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& updates) {
  std::set<std::uint64_t> sectors;
  const std::uint64_t bps = geometry_.bytesPerSector;
  for (const auto& [cluster, value] : updates) {
    std::size_t offset = 0;
    std::size_t bytes = 0;
    switch (geometry_.type) {
      case FatType::Fat12: {
        offset = cluster + cluster / 2;
        bytes = 2;
        std::uint32_t pair = Le16(&fat_[offset]);
        // The other nibble of the shared byte belongs to the neighbouring entry and is kept: an
        // odd cluster keeps the low 4 bits, an even one the high 4.
        pair = (cluster & 1) != 0 ? (pair & 0x000F) | (value << 4) : (pair & 0xF000) | (value & 0x0FFF);
        Put16(&fat_[offset], pair);
        break;
      }
      case FatType::Fat16:
        offset = static_cast<std::size_t>(cluster) * 2;
        bytes = 2;
        Put16(&fat_[offset], value);
        break;
      case FatType::Fat32: {
        offset = static_cast<std::size_t>(cluster) * 4;
        bytes = 4;
        // The top four bits are reserved and keep their value.
        const std::uint32_t raw = (Le32(&fat_[offset]) & 0xF0000000) | (value & 0x0FFFFFFF);
        Put16(&fat_[offset], raw & 0xFFFF);
        Put16(&fat_[offset + 2], raw >> 16);
        break;
      }
    }
    sectors.insert(offset / bps);
    sectors.insert((offset + bytes - 1) / bps);
  }
  // The same bytes go to the same offset in each copy, so the copies that ReadFats found in
  // agreement stay in agreement.
  for (std::uint32_t k = 0; k < geometry_.fatCount; ++k) {
    auto it = sectors.begin();
    while (it != sectors.end()) {
      const std::uint64_t first = *it;
      std::uint64_t last = first;
      while (++it != sectors.end() && *it == last + 1) ++last;
      const std::uint64_t offset = first * bps;
      image_.Write(geometry_.fatOffset + k * geometry_.fatBytes + offset, &fat_[offset],
                   static_cast<std::size_t>((last - first + 1) * bps));
    }
  }
}

// Read, modify and write the 32-byte entry so that only its start-cluster fields change.
void FatVolume::WriteStartCluster(std::uint64_t entryOffset, std::uint32_t cluster) {
  std::uint8_t entry[kEntryBytes];
  image_.Read(entryOffset, entry, sizeof(entry));
  Put16(entry + 26, cluster & 0xFFFF);
  if (geometry_.type == FatType::Fat32) Put16(entry + 20, cluster >> 16);
  image_.Write(entryOffset, entry, sizeof(entry));
}

void FatVolume::CopyClusters(const Node& node, std::int64_t vcn, const std::vector<std::uint32_t>& from,
                             std::uint32_t to, bool patchDot) {
  const std::size_t clusterBytes = geometry_.clusterBytes;
  // Adjacent source clusters are copied together, up to the buffer size. With 4096-byte clusters
  // that is 256 clusters at once, so the sources 10, 11, 12, 40 take two reads.
  const std::size_t perBuffer = std::max<std::size_t>(kCopyBufferBytes / clusterBytes, 1);
  std::vector<std::uint8_t> buffer;
  std::size_t i = 0;
  while (i < from.size()) {
    // A run of source clusters that lie one after the other.
    std::size_t run = 1;
    while (i + run < from.size() && run < perBuffer && from[i + run] == from[i] + run) ++run;
    buffer.resize(run * clusterBytes);
    image_.Read(ClusterOffset(from[i]), buffer.data(), buffer.size());
    if (patchDot) {
      // The copy of a directory's first cluster carries its new "." already.
      const std::uint64_t dotByte = static_cast<std::uint64_t>(node.dotIndex) * kEntryBytes;
      const std::uint64_t runFirstByte = static_cast<std::uint64_t>(vcn + static_cast<std::int64_t>(i)) * clusterBytes;
      if (dotByte >= runFirstByte && dotByte < runFirstByte + buffer.size()) {
        std::uint8_t* entry = &buffer[static_cast<std::size_t>(dotByte - runFirstByte)];
        Put16(entry + 26, to & 0xFFFF);
        if (geometry_.type == FatType::Fat32) Put16(entry + 20, to >> 16);
      }
    }
    // The destination is contiguous, so source position i always lands at cluster to + i.
    image_.Write(ClusterOffset(to + static_cast<std::uint32_t>(i)), buffer.data(), buffer.size());
    i += run;
  }
}

void FatVolume::MoveClusters(std::size_t file, std::int64_t vcn, std::int64_t count, std::int64_t targetLcn) {
  if (file >= listed_.size()) throw MoveRefused("no such file");
  const std::int32_t index = listed_[file];
  Node& node = nodes_[index];
  const std::int64_t length = static_cast<std::int64_t>(node.chain.size());
  if (!node.movable) throw MoveRefused("the file may not be moved");
  // Comparing count with length - vcn avoids overflow in vcn + count.
  if (vcn < 0 || count <= 0 || count > length - vcn) throw MoveRefused("clusters outside the file");
  if (targetLcn < 0 || count > static_cast<std::int64_t>(geometry_.clusterCount) - targetLcn) {
    throw MoveRefused("target outside the volume");
  }
  // The target is given as an LCN; adding 2 turns it into a cluster number, and every target
  // cluster must be free in the FAT.
  const std::uint32_t target = static_cast<std::uint32_t>(targetLcn) + 2;
  for (std::int64_t i = 0; i < count; ++i) {
    if (Entry(target + static_cast<std::uint32_t>(i)) != 0) throw MoveRefused("target clusters are not free");
  }
  // The old cluster numbers are kept: step 2 may need the last one's entry, and step 4 frees them
  // all.
  const std::vector<std::uint32_t> from(node.chain.begin() + vcn, node.chain.begin() + vcn + count);
  const bool newStart = vcn == 0;
  // When the first cluster moves and the "." slot lies inside the copied range, its new value
  // travels with the data; otherwise "." stays in place and is rewritten in step 3.
  const bool dotInCopy = newStart && node.directory && node.dotIndex >= 0 &&
                         static_cast<std::int64_t>(node.dotIndex) * static_cast<std::int64_t>(kEntryBytes) <
                             count * static_cast<std::int64_t>(geometry_.clusterBytes);

  // 1. The data, into clusters nobody refers to yet.
  CopyClusters(node, vcn, from, target, dotInCopy);
  image_.Flush();

  // 2. The new chain, still unreferenced, in every FAT copy.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> updates;
  for (std::int64_t i = 0; i + 1 < count; ++i) {
    updates.emplace_back(target + static_cast<std::uint32_t>(i), target + static_cast<std::uint32_t>(i) + 1);
  }
  // The new run's last entry takes over whatever followed the moved piece. For chain 10, 11, 12,
  // 13 with clusters 1–2 moved to 50, 50 links to 51 and 51 to 13; step 3 links 10 to 50, and step
  // 4 frees 11 and 12.
  const std::uint32_t tail =
      vcn + count < length ? node.chain[static_cast<std::size_t>(vcn + count)] : Entry(from.back());
  updates.emplace_back(target + static_cast<std::uint32_t>(count) - 1, tail);
  SetEntries(updates);
  image_.Flush();
  // node.chain is updated before step 3, so EntryOffset for this directory's own slots and any
  // later move see the new clusters.
  for (std::int64_t i = 0; i < count; ++i)
    node.chain[static_cast<std::size_t>(vcn + i)] = target + static_cast<std::uint32_t>(i);

  // 3. Link it in.
  if (!newStart) {
    SetEntries({{node.chain[static_cast<std::size_t>(vcn - 1)], target}});
  } else {
    // The start cluster lives in the parent's directory entry. Unmovable roots never get here, so
    // node.parent is always a valid index.
    WriteStartCluster(EntryOffset(node.parent, node.entryIndex), target);
    if (node.directory && node.dotIndex >= 0 && !dotInCopy) {
      WriteStartCluster(EntryOffset(index, static_cast<std::uint32_t>(node.dotIndex)), target);
    }
    // Each subdirectory's ".." records this directory's first cluster and must follow it.
    if (node.directory) {
      for (std::int32_t child : node.subdirectories) {
        const Node& sub = nodes_[child];
        if (sub.dotDotIndex >= 0)
          WriteStartCluster(EntryOffset(child, static_cast<std::uint32_t>(sub.dotDotIndex)), target);
      }
    }
  }
  image_.Flush();

  // 4. Only now give the old clusters back.
  updates.clear();
  // The old clusters are freed only after everything refers to the new ones, so no flushed state
  // links to freed clusters.
  for (std::uint32_t cluster : from) updates.emplace_back(cluster, 0);
  SetEntries(updates);
  image_.Flush();
}

}  // namespace jkdefrag
