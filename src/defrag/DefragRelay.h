// A pass of a live volume for a program that runs without an administrator's
// rights: the same program started elevated as a helper (one consent prompt a
// pass) runs the library and relays every callback over a private pipe; the
// page replays them on its own callbacks, so the user sees the same pass.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "defrag/DefragRelayProtocol.h"
#include "defrag/DefragStatus.h"

namespace kx {

// The variable that lets tests take the helper's route under a system that
// reports every process elevated (Wine): "helper" takes it, "declined" takes
// it and has the elevation request fail as a declined consent prompt does.
inline constexpr wchar_t kElevationTestVariable[] = L"KX_DEFRAG_ELEVATION";

// The status label's reason when the consent prompt was answered "No".
inline constexpr char kReasonDeclined[] = "elevation declined";

// Whether this process's token is elevated (an administrator's full rights).
bool ProcessIsElevated();

// True when the pass of drive has to run in the elevated helper: a live volume
// ("x:\", never an image file) and a process without full rights.
bool PassNeedsElevatedHelper(std::wstring_view drive);

// What an unelevated process can learn of the drive's volume (drive type,
// volume name, file system, read-only, the disk's seek penalty).
VolumeFacts ProbeVolume(const std::wstring& drive);

struct ElevationOptions {
  // The volume's facts before the consent prompt; tests hand in theirs.
  VolumeFacts (*probeVolume)(const std::wstring& drive) = &ProbeVolume;
  // A run without a window: the system shows no error box of its own.
  bool quiet = false;
};

// Runs one pass of drive in the elevated helper and replays its callbacks on
// this process's own (DefragCallbacks.h) until the helper's pass ends. However
// it ends (declined prompt, helper lost), the page gets "Finished" through the
// phase callback, after a reason for the status label when nothing ran. A
// volume the pass could only analyse or refuse ends it with the reason before
// any prompt. Once stop is set the helper is asked to stop its pass; a helper
// that does not end in time is let go (the pipe closes, which stops it too); a
// stop while the consent prompt is open ends the pass at once. owner: the
// window the consent prompt belongs to.
void RunElevatedPass(const std::wstring& drive, HWND owner, HANDLE stop, const ElevationOptions& options = {});

// The helper's arguments when this process was started as one.
std::optional<WorkerArguments> HelperArgumentsOfThisProcess();

// The helper's side, for the helper's command line: connects to the page's
// pipe, runs the pass and relays it. The process exit code.
int RunDefragHelper(const WorkerArguments& arguments);

}  // namespace kx
