#include "defrag/DefragStatus.h"

#include <algorithm>
#include <array>

#include "defrag/DiskMapGeometry.h"

namespace kx {

std::string PhaseName(std::int32_t phase) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "Step 1: Analyze",    "Step 2: Free space", "Step 3: MFT zone", "Step 4: Directories",
      "Step 5: Defragment", "Step 6: Optimize",   kPhaseFinished,
  };
  // Compared unsigned, so negative phases fall outside the table too.
  const auto index = static_cast<std::uint32_t>(phase) - 1u;
  if (index >= kNames.size()) return {};
  return std::string(kNames[index]);
}

std::string PhaseText(const DefragVolumeData* data) { return data ? PhaseName(data->Phase) : std::string(); }

std::string MoveText(std::int64_t count, std::int64_t source, std::int64_t target) {
  std::string text =
      count == 1 ? std::string("Moving 1 cluster from ") : "Moving " + std::to_string(count) + " clusters from ";
  return text + std::to_string(source) + " to " + std::to_string(target);
}

std::optional<std::string> AnalysisText(const DefragVolumeData* data) {
  if (!data || data->CountAllFiles == 0) return std::nullopt;
  return "Files: " + std::to_string(data->CountAllFiles) + ", Directories: " + std::to_string(data->CountDirectories) +
         ", Clusters: " + std::to_string(data->CountAllClusters);
}

std::optional<std::int64_t> ProgressValue(std::int64_t done, std::int64_t todo) {
  if (done <= 0 || todo <= 0) return std::nullopt;
  return RoundHalfEven(static_cast<double>(done) / static_cast<double>(todo) * 100.0);
}

int GaugeValue(std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, 0, 100)); }

std::optional<std::wstring> DriveArgument(int selectedIndex, std::wstring_view entryText) {
  if (selectedIndex == 0) return std::nullopt;
  std::wstring path(entryText);
  // Drive letters are ASCII; only those are folded.
  for (wchar_t& ch : path) {
    if (ch >= L'A' && ch <= L'Z') ch = static_cast<wchar_t>(ch - L'A' + L'a');
  }
  return path;
}

}  // namespace kx
