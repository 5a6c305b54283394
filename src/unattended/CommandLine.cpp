/*
 * Turns the arguments after the program's name into a CommandLine, and supplies the usage text and
 * the exit code of an unattended run. ParseCommandLine walks the arguments once, reading each
 * switch through IsSwitch and Lower and each /defrag drive through ParseDriveArgument. It decides
 * the mode only after the loop, except for an early "-mini" or an error, which return at once.
 * RunExitCode folds the outcomes of the jobs into one code.
 */
#include "unattended/CommandLine.h"

#include <algorithm>
#include <cwctype>

namespace kx {
namespace {

std::wstring Lower(std::wstring_view text) {
  std::wstring lower(text);
  for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  return lower;
}

bool IsSwitch(std::wstring_view argument) {
  // A lone "/" or "-" is too short to be a switch, so it counts as a stray word.
  return argument.size() >= 2 && (argument[0] == L'/' || argument[0] == L'-');
}

CommandLine Error(std::wstring text) { return {StartMode::UsageError, {}, std::move(text)}; }

}  // namespace

std::optional<wchar_t> ParseDriveArgument(std::wstring_view argument) {
  if (argument.size() == 3 && argument[2] == L'\\') argument.remove_suffix(1);
  if (argument.size() == 2 && argument[1] == L':') argument.remove_suffix(1);
  if (argument.size() != 1) return std::nullopt;
  const wchar_t letter = static_cast<wchar_t>(std::towupper(argument[0]));
  if (letter < L'A' || letter > L'Z') return std::nullopt;
  return letter;
}

CommandLine ParseCommandLine(const std::vector<std::wstring>& arguments) {
  if (arguments.empty()) return {};
  // Only the first argument, and only with a dash: "/mini" first is read as a switch by the loop
  // below.
  if (Lower(arguments[0]) == L"-mini") return {StartMode::Mini, {}, {}};

  CommandLine line{StartMode::Unattended, {}, {}};
  bool usage = false;
  const std::wstring* stray = nullptr;  // the first argument that is no switch
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::wstring& argument = arguments[i];
    if (!IsSwitch(argument)) {
      if (!stray) stray = &argument;
      continue;
    }
    const std::wstring name = Lower(std::wstring_view(argument).substr(1));
    if (name == L"?") {
      usage = true;
    } else if (name == L"temp") {
      line.jobs.temp = true;
    } else if (name == L"ram") {
      line.jobs.ram = true;
    } else if (name == L"internet") {
      line.jobs.internet = true;
    } else if (name == L"run") {
      line.jobs.run = true;
    } else if (name == L"mini") {
      // Not first: nothing to keep hidden in a run without a window.
    } else if (name == L"defrag") {
      if (i + 1 >= arguments.size() || IsSwitch(arguments[i + 1]))
        return Error(L"The switch " + argument + L" needs a drive, for example " + argument + L" C:");
      // The pre-increment consumes the drive, so the loop never sees it as a stray word.
      const auto drive = ParseDriveArgument(arguments[++i]);
      if (!drive) return Error(L"Not a drive: \"" + arguments[i] + L"\".");
      auto& drives = line.jobs.drives;
      // Duplicates are dropped after upper-casing: "/defrag c: /defrag C" leaves a single 'C'.
      if (std::find(drives.begin(), drives.end(), *drive) == drives.end()) drives.push_back(*drive);
    } else {
      return Error(L"Unknown switch: \"" + argument + L"\".");
    }
  }
  // Checked after the loop, so an error found in it still wins: "/? /bogus" is a usage error, not
  // the usage text.
  if (usage) return {StartMode::Usage, {}, {}};
  const UnattendedJobs& jobs = line.jobs;
  // No job: words and a "-MINI" that is not first were never read, and still
  // start the window as they always did.
  if (!jobs.temp && !jobs.ram && !jobs.internet && !jobs.run && jobs.drives.empty()) return {};
  // A stray word is an error only once a job was asked for.
  if (stray) return Error(L"Not a switch: \"" + *stray + L"\".");
  return line;
}

std::wstring UsageText() {
  return L"Kestralix Free: maintenance without the window.\r\n"
         L"\r\n"
         L"Kestralix.exe [/temp] [/ram] [/internet] [/defrag X:] [/run] [/?]\r\n"
         L"\r\n"
         L"  /temp        empties the temporary folder\r\n"
         L"  /ram         runs the RAM booster\r\n"
         L"  /internet    cleans the Internet traces (the items of the Internet CleanUp page)\r\n"
         L"  /defrag X:   defragments drive X\r\n"
         L"  /run         the whole speed-up run with the stored ticks, and its last-run stamp\r\n"
         L"  /?           shows this text\r\n"
         L"\r\n"
         L"Switches start with / or -, in any letter case, and combine.\r\n"
         L"-MINI as the first argument starts the program hidden in the tray.\r\n"
         L"\r\n"
         L"Exit codes: 0 all done, 1 usage error, 2 a job failed, 3 done in part,\r\n"
         L"4 elevation declined.\r\n";
}

int RunExitCode(const std::vector<JobOutcome>& outcomes) {
  auto any = [&](JobOutcome outcome) { return std::find(outcomes.begin(), outcomes.end(), outcome) != outcomes.end(); };
  // Checked in this order; an empty list of outcomes gives kExitDone.
  if (any(JobOutcome::Failed)) return kExitFailed;
  if (any(JobOutcome::Declined)) return kExitDeclined;
  if (any(JobOutcome::Partly)) return kExitPartly;
  return kExitDone;
}

}  // namespace kx
