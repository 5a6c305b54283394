// The records an elevated defragmentation helper and the page exchange over
// their private pipe: each of the library's callbacks as a record the page
// replays on its own callbacks, the end of the helper's pass, and the page's
// stop request. Platform-neutral so the byte format is tested on every build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "JkDefragDLL.h"

namespace kx {

enum class RelayKind : std::uint8_t {
  Phase = 1,         // helper -> page: phase callback
  Move = 2,          // helper -> page: move callback (clusters, from, to)
  Analysis = 3,      // helper -> page: analysis callback
  Debug = 4,         // helper -> page: debug callback (level, text)
  Draw = 5,          // helper -> page: draw callback (first, end, colour)
  Clear = 6,         // helper -> page: clear callback
  End = 7,           // helper -> page: RunDefrag has returned
  Stop = 8,          // page -> helper: stop the pass (StopDefrag)
  Reason = 9,        // helper -> page: why a volume was left alone, in the status label's words
  MoveRefused = 10,  // helper -> page: the move announced last did not happen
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

// The helper's side of the pipe: records gathered and written together. A
// real volume makes about a million draw calls and names every file it lists
// in a debug text; the page shows the map, the texts and, at the end, why a
// volume was left alone, so only that much of the debug texts is sent (never
// a path: the helper may list what the page's user may not), and records
// wait until kRelaySendAtBytes have gathered or the oldest has waited
// kRelayHoldMs. A phase record and the end go at once with all before them.
inline constexpr std::size_t kRelaySendAtBytes = 32 * 1024;
inline constexpr std::uint64_t kRelayHoldMs = 100;

class RelayOutbox {
 public:
  // write: sends the bytes whole, false when the page is gone (nothing is
  // written after that). now: a millisecond clock.
  RelayOutbox(std::function<bool(std::string_view)> write, std::function<std::uint64_t()> now);

  void Send(const RelayRecord& record);
  // The library's debug text: a reason or a refused move, or nothing.
  void SendDebugText(std::string_view text);
  // Writes records held longer than kRelayHoldMs: the library may fall
  // silent for a while.
  void SendHeld();
  bool Broken() const;

 private:
  void FlushLocked();

  mutable std::mutex lock_;
  std::function<bool(std::string_view)> write_;
  std::function<std::uint64_t()> now_;
  std::string pending_;
  std::uint64_t oldest_ = 0;  // when the first record now held was added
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
