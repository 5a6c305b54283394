/*
 * Turns the defragmentation library's callback data and debug texts into status texts and gauge
 * values, and judges whether a volume is worth an elevated pass. NotDefragmentedReason and
 * IsMoveRefusedText recognise a debug text by matching the literal pieces of a DefragDebugMessages
 * entry in order, then map it to a fixed short reason. PassOutcomeText merges a pass's gathered
 * reasons into one label. ReasonNotWorthElevating gives the same words from facts known before
 * elevation. DefragVolumeLockName derives the name of the per-volume lock.
 */
#include "defrag/DefragStatus.h"

#include <algorithm>
#include <array>

#include "defrag/DefragMessages.h"
#include "defrag/DiskMapGeometry.h"

namespace kx {

std::string PhaseName(std::int32_t phase) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "Step 1: Analyze",    "Step 2: Free space", "Step 3: MFT zone", "Step 4: Directories",
      "Step 5: Defragment", "Step 6: Optimize",   kPhaseFinished,
  };
  // Compared unsigned, so negative phases fall outside the table too.
  const auto index = static_cast<std::uint32_t>(phase) - 1u;
  // Phase 1 gives index 0 and phase 7 gives 6; phase 0 wraps to 0xFFFFFFFF and is rejected like
  // any negative.
  if (index >= kNames.size()) return {};
  return std::string(kNames[index]);
}

std::string PhaseText(const DefragVolumeData* data) { return data ? PhaseName(data->Phase) : std::string(); }

std::string MoveText(std::int64_t count, std::int64_t source, std::int64_t target) {
  // Only a count of exactly 1 is singular; 0 and negatives read as plural.
  std::string text =
      count == 1 ? std::string("Moving 1 cluster from ") : "Moving " + std::to_string(count) + " clusters from ";
  return text + std::to_string(source) + " to " + std::to_string(target);
}

std::optional<std::string> AnalysisText(const DefragVolumeData* data) {
  // A file count of 0 yields nothing, so no text appears before analysis has counted anything.
  if (!data || data->CountAllFiles == 0) return std::nullopt;
  return "Files: " + std::to_string(data->CountAllFiles) + ", Directories: " + std::to_string(data->CountDirectories) +
         ", Clusters: " + std::to_string(data->CountAllClusters);
}

std::optional<std::int64_t> ProgressValue(std::int64_t done, std::int64_t todo) {
  if (done <= 0 || todo <= 0) return std::nullopt;
  return RoundHalfEven(static_cast<double>(done) / static_cast<double>(todo) * 100.0);
}

// Clamps to the gauge's range: 130 shows as 100, -5 as 0.
int GaugeValue(std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, 0, 100)); }

namespace {

// Whether text was built from the message table's entry: it starts with the
// entry's literal text and holds every later literal piece in order (the
// conversions in between may expand to anything; a reason may follow).
bool StartsWithEntry(std::string_view text, int index) {
  // For a format "A %s B %I64d C", the text "A x B 7 C, more" matches: "A " is a prefix, then " B
  // " and " C" are found in turn after it.
  std::string_view format = DefragDebugMessages[index];
  // at is where the next piece's search starts, so the pieces must appear in format order without
  // overlapping.
  std::size_t at = 0;
  bool first = true;
  while (!format.empty()) {
    const std::size_t conversion = format.find('%');
    const std::string_view piece = format.substr(0, conversion);
    if (first) {
      // A format that opens with a conversion gives an empty first piece, which every text starts
      // with.
      if (!text.starts_with(piece)) return false;
      at = piece.size();
      first = false;
    } else if (!piece.empty()) {
      const std::size_t found = text.find(piece, at);
      if (found == std::string_view::npos) return false;
      at = found + piece.size();
    }
    // Text after the last piece is ignored, so a trailing reason still matches.
    if (conversion == std::string_view::npos) break;
    // Skip "%", an "I64" size prefix and the conversion letter.
    format.remove_prefix(conversion + 1);
    if (format.starts_with("I64")) format.remove_prefix(3);
    if (!format.empty()) format.remove_prefix(1);
  }
  return true;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::optional<std::string> NotDefragmentedReason(std::string_view text) {
  // Entry numbers of the message table (DefragMessages.cpp).
  constexpr int kCouldNotGetBitmap = 12, kCouldNotOpen = 15, kErrorOpeningVolume = 30, kVolumeNotMounted = 31,
                kCannotDefragmentVolume = 32, kIgnoringRemovable = 35, kIgnoringReadOnly = 36,
                kCouldNotListVolumes = 39, kNoVolumeForMountPoint = 40, kCannotProcessClusterMap = 43, kDiskFull = 44;
  // Checks run in this order and the first matching entry decides the reason.
  if (StartsWithEntry(text, kErrorOpeningVolume) || StartsWithEntry(text, kCouldNotOpen)) {
    // The system's reason ends in "(code n)"; 5 is "access denied".
    if (Contains(text, "(code 5)")) return "needs administrator rights";
    return "the volume cannot be opened";
  }
  if (StartsWithEntry(text, kCannotDefragmentVolume)) {
    // Within entry 32 the wording inserted by the conversions picks the reason; the first phrase
    // found wins, with a generic text as fallback.
    if (Contains(text, "solid-state")) return "solid-state drive, analysed only";
    if (Contains(text, "ReFS volume")) return "ReFS volume, analysed only";
    if (Contains(text, "volume: analysed")) return "file system not supported, analysed only";
    if (Contains(text, "not a local fixed disk")) return "not a local fixed disk";
    return "the volume cannot be defragmented";
  }
  if (StartsWithEntry(text, kCouldNotGetBitmap) || StartsWithEntry(text, kCannotProcessClusterMap)) {
    return "the volume cannot be read";
  }
  if (StartsWithEntry(text, kDiskFull)) return "disk full";
  if (StartsWithEntry(text, kIgnoringRemovable)) return "removable disk";
  if (StartsWithEntry(text, kIgnoringReadOnly)) return "read-only disk";
  if (StartsWithEntry(text, kVolumeNotMounted) || StartsWithEntry(text, kNoVolumeForMountPoint)) {
    return "no volume at this drive";
  }
  if (StartsWithEntry(text, kCouldNotListVolumes)) return "the volumes cannot be listed";
  return std::nullopt;
}

bool IsMoveRefusedText(std::string_view text) {
  // Either entry means the announced move did not happen.
  constexpr int kMoveFailedTryingAlternative = 42, kAlternativeFailed = 45;
  return StartsWithEntry(text, kMoveFailedTryingAlternative) || StartsWithEntry(text, kAlternativeFailed);
}

std::optional<std::string> ReasonNotWorthElevating(const VolumeFacts& volume) {
  // Any kind but Fixed is answered here; only a fixed drive goes on to the checks below.
  switch (volume.kind) {
    case DriveKind::Missing:
      return "no volume at this drive";
    case DriveKind::Removable:
      return "removable disk";
    case DriveKind::ReadOnlyMedia:
      return "read-only disk";
    case DriveKind::Other:
      return "not a local fixed disk";
    case DriveKind::Fixed:
      break;
  }
  if (!volume.volumeFound) return "no volume at this drive";
  if (volume.readOnly) return "read-only disk";
  // The file systems whose clusters the system's move control code moves.
  static constexpr std::wstring_view kMovable[] = {L"NTFS", L"FAT", L"FAT32", L"exFAT"};
  // An empty, unknown file system is let through; a known one must match a listed name exactly.
  if (!volume.fileSystem.empty() &&
      std::find(std::begin(kMovable), std::end(kMovable), volume.fileSystem) == std::end(kMovable))
    return "the volume cannot be defragmented";
  // Unknown counts as a rotating disk, as the library takes it.
  if (volume.seekPenalty == false) return "solid-state drive, left as it is";
  // Nothing left to object to: the pass may defragment, so elevation is worthwhile.
  return std::nullopt;
}

std::string PassOutcomeText(const std::vector<std::string>& reasons) {
  // Keeps first occurrences in order; {"disk full", "removable disk", "disk full"} gives "Not
  // defragmented: disk full; removable disk.".
  std::vector<std::string_view> distinct;
  for (const std::string& reason : reasons) {
    if (std::find(distinct.begin(), distinct.end(), reason) == distinct.end()) distinct.push_back(reason);
  }
  // No reasons at all gives an empty label.
  if (distinct.empty()) return {};
  std::string text = "Not defragmented: ";
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    if (i > 0) text += "; ";
    text += distinct[i];
  }
  return text + ".";
}

std::wstring DriveArgument(std::wstring_view entryText) {
  std::wstring path(entryText);
  // Drive letters are ASCII; only those are folded.
  for (wchar_t& ch : path) {
    // Only A–Z change, so non-ASCII characters pass through untouched.
    if (ch >= L'A' && ch <= L'Z') ch = static_cast<wchar_t>(ch - L'A' + L'a');
  }
  return path;
}

}  // namespace kx

namespace kx {

std::wstring DefragVolumeLockName(std::wstring_view drive, std::wstring_view volumeName) {
  constexpr std::wstring_view kPrefix = L"Local\\KestralixFree.DefragVolume.";
  // Only the braces' part of the volume's name: a kernel object's name takes
  // no further backslash.
  const auto open = volumeName.find(L'{');
  // The closing brace is searched from the opening one, so a stray '}' before it is not taken.
  const auto close = volumeName.find(L'}', open == std::wstring_view::npos ? 0 : open);
  // "\\?\Volume{abc}\" gives the prefix followed by "{abc}".
  if (open != std::wstring_view::npos && close != std::wstring_view::npos)
    return std::wstring(kPrefix) + std::wstring(volumeName.substr(open, close - open + 1));
  // Without a braced name the drive letter is used, upper-cased, so "d:\" and "D:\" share one
  // name.
  if (drive.size() < 2 || drive[1] != L':') return {};
  wchar_t letter = drive[0];
  if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
  // A non-letter drive yields an empty name.
  if (letter < L'A' || letter > L'Z') return {};
  return std::wstring(kPrefix) + letter;
}

}  // namespace kx
