// The program's command line: a plain start, "-MINI", or the switches of an
// unattended run (no window, no question, an exit code). Platform-neutral so
// every reading is tested on every build.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

enum class StartMode {
  Window,      // no argument: the program as a user starts it
  Mini,        // "-MINI" first, any letter case: hidden in the tray; later arguments ignored
  Unattended,  // job switches only: run them without a window
  Usage,       // "/?": the usage text, nothing else
  UsageError,  // anything not understood: the usage text after the error, exit code 1
};

// The exit codes of a run; a window start ends with 0 as it always did.
enum ExitCode : int {
  kExitDone = 0,
  kExitUsage = 1,
  kExitFailed = 2,    // a job failed
  kExitPartly = 3,    // done in part: a browser skipped, a drive left alone
  kExitDeclined = 4,  // the elevation a pass needed was declined
};

struct UnattendedJobs {
  bool temp = false;      // "/temp": empty the temporary folder
  bool ram = false;       // "/ram": the RAM booster
  bool internet = false;  // "/internet": the Internet clean-up with the page's boxes
  bool run = false;       // "/run": the speed-up run with the stored ticks, stamped
  // "/defrag X:" in the order given, each drive once, upper case.
  std::vector<wchar_t> drives;
};

struct CommandLine {
  StartMode mode = StartMode::Window;
  UnattendedJobs jobs;
  std::wstring error;  // with UsageError: what was not understood
};

// Reads the arguments after the program's name. Switches start with "/" or
// "-", in any letter case, and combine; "/defrag" takes the next argument as
// its drive ("C:", "C:\\" or "C"). "/?" wins over every job. "-MINI" keeps its
// old reading: first argument only, the rest unread; elsewhere it is accepted
// and means nothing. An unknown switch is a usage error; words that are no
// switch start the window as they always did, unless a job is asked for.
CommandLine ParseCommandLine(const std::vector<std::wstring>& arguments);

// The drive letter of a "/defrag" argument, upper case; nothing when the
// argument is not a drive.
std::optional<wchar_t> ParseDriveArgument(std::wstring_view argument);

// The usage text, lines separated by "\r\n".
std::wstring UsageText();

// How one job of a run ended.
enum class JobOutcome { Done, Partly, Failed, Declined };

// The exit code of a run from its jobs' outcomes: any failure gives 2, else a
// declined elevation 4, else anything done in part 3, else 0.
int RunExitCode(const std::vector<JobOutcome>& outcomes);

}  // namespace kx
