// Every reading of the command line: plain start, "-MINI", the switches of a
// run, "/?" and what is not understood.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "unattended/CommandLine.h"

namespace kx {
namespace {

struct Case {
  std::vector<std::wstring> arguments;
  StartMode mode;
  UnattendedJobs jobs;  // compared only for Unattended
};

UnattendedJobs Jobs(bool temp, bool ram, bool internet, bool run, std::vector<wchar_t> drives = {}) {
  return {temp, ram, internet, run, std::move(drives)};
}

std::string Show(const std::vector<std::wstring>& arguments) {
  std::string text;
  for (const auto& a : arguments) {
    text += '[';
    text.append(a.begin(), a.end());
    text += ']';
  }
  return text;
}

TEST(ParseCommandLine, ReadsEveryFormOfStart) {
  const Case cases[] = {
      // What a start did before stays exactly as it was.
      {{}, StartMode::Window, {}},
      {{L"-MINI"}, StartMode::Mini, {}},
      {{L"-mini"}, StartMode::Mini, {}},
      {{L"-Mini", L"/bogus", L"whatever"}, StartMode::Mini, {}},  // later arguments were never read
      // Each switch, with "/" or "-", in any case.
      {{L"/temp"}, StartMode::Unattended, Jobs(true, false, false, false)},
      {{L"-TEMP"}, StartMode::Unattended, Jobs(true, false, false, false)},
      {{L"/Ram"}, StartMode::Unattended, Jobs(false, true, false, false)},
      {{L"-internet"}, StartMode::Unattended, Jobs(false, false, true, false)},
      {{L"/RUN"}, StartMode::Unattended, Jobs(false, false, false, true)},
      {{L"/defrag", L"C:"}, StartMode::Unattended, Jobs(false, false, false, false, {L'C'})},
      {{L"-DEFRAG", L"d:\\"}, StartMode::Unattended, Jobs(false, false, false, false, {L'D'})},
      {{L"/defrag", L"e"}, StartMode::Unattended, Jobs(false, false, false, false, {L'E'})},
      // Combined; a drive twice is defragmented once, the order kept.
      {{L"/temp", L"-ram", L"/internet", L"/run"}, StartMode::Unattended, Jobs(true, true, true, true)},
      {{L"/defrag", L"d:", L"/defrag", L"C:", L"/defrag", L"D:"},
       StartMode::Unattended,
       Jobs(false, false, false, false, {L'D', L'C'})},
      {{L"/temp", L"/temp"}, StartMode::Unattended, Jobs(true, false, false, false)},
      // "-MINI" after a job means nothing.
      {{L"/ram", L"-MINI"}, StartMode::Unattended, Jobs(false, true, false, false)},
      // "/?" wins, whatever else is given (in order after it or before it).
      {{L"/?"}, StartMode::Usage, {}},
      {{L"-?"}, StartMode::Usage, {}},
      {{L"/temp", L"/?"}, StartMode::Usage, {}},
      // Usage errors: never a silent start of the window.
      {{L"/bogus"}, StartMode::UsageError, {}},
      {{L"/temp", L"/bogus"}, StartMode::UsageError, {}},
      {{L"/?", L"/bogus"}, StartMode::UsageError, {}},
      {{L"/temp", L"-MINI", L"stray"}, StartMode::UsageError, {}},
      {{L"stray", L"/temp"}, StartMode::UsageError, {}},
      {{L"/bogus", L"-MINI"}, StartMode::UsageError, {}},
      // Words that are no switch were never read: the window, as before.
      {{L"temp"}, StartMode::Window, {}},
      {{L"/"}, StartMode::Window, {}},
      {{L"-"}, StartMode::Window, {}},
      {{L""}, StartMode::Window, {}},
      {{L"C:\\Users\\me\\dropped file.txt"}, StartMode::Window, {}},
      {{L"x", L"-MINI"}, StartMode::Window, {}},  // "-MINI" counts as the first argument only
      {{L"/mini"}, StartMode::Window, {}},        // not "-MINI": nothing asked for, nothing hidden
      {{L"/temp-ram"}, StartMode::UsageError, {}},
      {{L"/defrag"}, StartMode::UsageError, {}},
      {{L"/defrag", L"/temp"}, StartMode::UsageError, {}},
      {{L"/defrag", L"CD:"}, StartMode::UsageError, {}},
      {{L"/defrag", L"1:"}, StartMode::UsageError, {}},
      {{L"/defrag", L"C:\\Windows"}, StartMode::UsageError, {}},
      {{L"/defrag", L""}, StartMode::UsageError, {}},
      {{L"/defragworker"}, StartMode::UsageError, {}},  // the helper's, read before and never here
  };
  for (const Case& c : cases) {
    const CommandLine line = ParseCommandLine(c.arguments);
    EXPECT_EQ(line.mode, c.mode) << Show(c.arguments);
    EXPECT_EQ(line.error.empty(), c.mode != StartMode::UsageError) << Show(c.arguments);
    if (c.mode != StartMode::Unattended || line.mode != StartMode::Unattended) continue;
    EXPECT_EQ(line.jobs.temp, c.jobs.temp) << Show(c.arguments);
    EXPECT_EQ(line.jobs.ram, c.jobs.ram) << Show(c.arguments);
    EXPECT_EQ(line.jobs.internet, c.jobs.internet) << Show(c.arguments);
    EXPECT_EQ(line.jobs.run, c.jobs.run) << Show(c.arguments);
    EXPECT_EQ(line.jobs.drives, c.jobs.drives) << Show(c.arguments);
  }
}

TEST(ParseCommandLine, ErrorNamesWhatWasNotUnderstood) {
  EXPECT_NE(ParseCommandLine({L"/temp", L"/bogus"}).error.find(L"/bogus"), std::wstring::npos);
  EXPECT_NE(ParseCommandLine({L"/temp", L"stray"}).error.find(L"stray"), std::wstring::npos);
  EXPECT_NE(ParseCommandLine({L"/defrag", L"CD:"}).error.find(L"CD:"), std::wstring::npos);
  EXPECT_NE(ParseCommandLine({L"-defrag"}).error.find(L"needs a drive"), std::wstring::npos);
}

TEST(UsageText, NamesEverySwitchAndExitCode) {
  const std::wstring usage = UsageText();
  for (const wchar_t* part : {L"/temp", L"/ram", L"/internet", L"/defrag X:", L"/run", L"/?", L"-MINI", L"0 all done",
                              L"1 usage error", L"2 a job failed", L"3 done in part", L"4 elevation declined"})
    EXPECT_NE(usage.find(part), std::wstring::npos) << std::string(part, part + std::wcslen(part));
}

TEST(RunExitCode, FailureBeforeDeclinedBeforePartly) {
  using O = JobOutcome;
  struct ExitCase {
    std::vector<JobOutcome> outcomes;
    int code;
  };
  const ExitCase cases[] = {
      {{}, kExitDone},
      {{O::Done, O::Done}, kExitDone},
      {{O::Done, O::Partly}, kExitPartly},
      {{O::Partly, O::Declined}, kExitDeclined},
      {{O::Declined, O::Failed, O::Partly}, kExitFailed},
      {{O::Failed}, kExitFailed},
  };
  for (const ExitCase& c : cases) EXPECT_EQ(RunExitCode(c.outcomes), c.code) << c.outcomes.size();
}

}  // namespace
}  // namespace kx
