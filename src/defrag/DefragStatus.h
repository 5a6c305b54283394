// The texts and gauge values the defragmentation callbacks report, and the
// drive argument a pass is started with. Platform-neutral so they are tested
// on every build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "JkDefragDLL.h"

namespace kx {

inline constexpr std::string_view kPhaseFinished = "Finished";

// Gauge text of a phase number: "Step 1: Analyze" .. "Step 6: Optimize",
// "Finished" for 7; empty for every other number (negatives included).
std::string PhaseName(std::int32_t phase);

// PhaseName of the record's phase; empty without a record.
std::string PhaseText(const DefragVolumeData* data);

// "Moving 1 cluster from <source> to <target>" for a count of exactly 1,
// "Moving <count> clusters from <source> to <target>" otherwise (0 too).
std::string MoveText(std::int64_t count, std::int64_t source, std::int64_t target);

// "Files: <f>, Directories: <d>, Clusters: <c>"; nothing without a record or
// while the file count is 0.
std::optional<std::string> AnalysisText(const DefragVolumeData* data);

// Gauge value of a draw call: done / to-do x 100, a half going to the even
// neighbour; nothing unless both are above 0. May exceed 100 (the gauge clamps).
std::optional<std::int64_t> ProgressValue(std::int64_t done, std::int64_t todo);

// A posted gauge value as the gauge shows it: 0..100.
int GaugeValue(std::int64_t value);

// Why a volume was left alone, in the words the status label shows, when the
// library's debug text (built from the program's own message table) says so;
// nothing for every other text. An open refused with the system's "access
// denied" (code 5) reads as needing administrator rights.
std::optional<std::string> NotDefragmentedReason(std::string_view debugText);

// True for the library's debug text that a move it announced was refused by
// the file system (the program's table entries 42 and 45): that move did not
// happen.
bool IsMoveRefusedText(std::string_view debugText);

// The reason shown when a pass announced moves but none of them happened.
inline constexpr std::string_view kReasonNothingMoved = "no file could be moved";

// What a process without administrator rights can learn about a drive's
// volume before it asks for them.
enum class DriveKind { Missing, Fixed, Removable, ReadOnlyMedia, Other };
struct VolumeFacts {
  DriveKind kind = DriveKind::Fixed;
  bool volumeFound = true;          // the drive names a mounted volume
  bool readOnly = false;            // the file system says so
  std::wstring fileSystem;          // "NTFS", "FAT32", ...; empty when unknown
  std::optional<bool> seekPenalty;  // nothing when the disk does not say
};

// Why a pass of that volume would only analyse it or refuse it, in the status
// label's words (the library's own where it has them): asking for
// administrator rights for such a pass would help nobody. Nothing when the
// pass may defragment.
std::optional<std::string> ReasonNotWorthElevating(const VolumeFacts& volume);

// The status label at the end of a pass: empty when nothing was left alone,
// otherwise "Not defragmented: " and the reasons, each once, in order.
std::string PassOutcomeText(const std::vector<std::string>& reasons);

// The library's drive argument for the drive list's selection: the entry's
// text in lower case ("D:\" gives "d:\"), the first entry included. Never a
// null path: to the library that means every mounted volume, and the user
// chose one drive.
std::wstring DriveArgument(std::wstring_view entryText);

}  // namespace kx

namespace kx {

// The status label's reason when another pass (of this program, its page or
// its command line) is already defragmenting the volume.
inline constexpr std::string_view kReasonVolumeBusy = "another pass is defragmenting this drive";

// The name of the lock every pass of a volume holds, shared by all of this
// user's copies of the program: by the volume's own name ("\\?\Volume{...}\")
// when known, so two letters of one volume share it, else by the drive's letter.
// Empty when neither names a volume.
std::wstring DefragVolumeLockName(std::wstring_view drive, std::wstring_view volumeName);

}  // namespace kx
