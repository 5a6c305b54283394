// The records an elevated defragmentation helper and the page exchange over
// their private pipe: each of the library's callbacks as a record the page
// replays on its own callbacks, the end of the helper's pass, and the page's
// stop request. Platform-neutral so the byte format is tested on every build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "JkDefragDLL.h"

namespace kx {

enum class RelayKind : std::uint8_t {
  Phase = 1,     // helper -> page: phase callback
  Move = 2,      // helper -> page: move callback (clusters, from, to)
  Analysis = 3,  // helper -> page: analysis callback
  Debug = 4,     // helper -> page: debug callback (level, text)
  Draw = 5,      // helper -> page: draw callback (first, end, colour)
  Clear = 6,     // helper -> page: clear callback
  End = 7,       // helper -> page: RunDefrag has returned
  Stop = 8,      // page -> helper: stop the pass (StopDefrag)
};

// The contract fields of the pass record, as the page's callbacks read them.
struct RelayVolume {
  std::int32_t phase = 0;
  std::int64_t totalClusters = 0;
  std::int64_t countDirectories = 0;
  std::int64_t countAllFiles = 0;
  std::int64_t countAllClusters = 0;
  std::int64_t phaseTodo = 0;
  std::int64_t phaseDone = 0;

  static RelayVolume From(const DefragVolumeData& data);
  // A record with every other byte zero, as the page's callbacks expect one.
  void CopyTo(DefragVolumeData& data) const;
};

struct RelayRecord {
  RelayKind kind = RelayKind::End;
  std::optional<RelayVolume> volume;  // Phase, Analysis, Draw: the library may pass no record
  std::int64_t first = 0;             // Move: clusters; Draw: first cluster; Debug: level
  std::int64_t second = 0;            // Move: from; Draw: end cluster
  std::int64_t third = 0;             // Move: to; Draw: colour
  std::string text;                   // Debug
};

// Longest debug text relayed; a longer one is cut (the library's are far shorter).
inline constexpr std::size_t kRelayMaxText = 4096;

// Appends the record's bytes to out.
void EncodeRelayRecord(const RelayRecord& record, std::string& out);

// Takes bytes as they arrive, in pieces of any size, and gives whole records.
// A stream that breaks the format (unknown kind, impossible length) stays
// broken: no record is given from it any more.
class RelayDecoder {
 public:
  void Feed(std::string_view bytes);
  std::optional<RelayRecord> Next();
  bool Broken() const { return broken_; }
  // Bytes received that do not yet make a whole record.
  std::size_t Pending() const { return buffer_.size() - consumed_; }

 private:
  std::string buffer_;
  std::size_t consumed_ = 0;
  bool broken_ = false;
};

// The helper's command line after the program's name: the switch, the pipe's
// name, the drive and the page's process id.
inline constexpr std::wstring_view kDefragWorkerSwitch = L"/defragworker";
inline constexpr std::wstring_view kRelayPipePrefix = L"\\\\.\\pipe\\Kestralix.Defrag.";

struct WorkerArguments {
  std::wstring pipeName;
  std::wstring drive;
  std::uint32_t pageProcessId = 0;
};

// The parameters for the helper (without the program's name).
std::wstring WorkerParameters(const WorkerArguments& arguments);
// The helper's arguments when argv (the program's name first) asks for one and
// every argument is well formed: a pipe of ours, a volume root, a process id.
std::optional<WorkerArguments> ParseWorkerArguments(int argc, const wchar_t* const* argv);

// "x:\" (either case): a live volume. An image file's path is not one.
bool IsVolumeRoot(std::wstring_view path);

}  // namespace kx
