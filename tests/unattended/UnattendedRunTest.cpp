// The real program run with each switch of its command line: the effect of
// every job, the exit codes, the summary on the standard output it was handed,
// usage errors, and the refusal of a second pass of a volume being
// defragmented. No run may show the main window.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "AppFixture.h"
#include "ScriptedProgram.h"
#include "cleaner/BrowserProfileFixture.h"
#include "platform/Utf8.h"

namespace kx::test {
namespace {

namespace ws = window_script;

using ws::TestsFolder;

struct RunResult {
  long code = -1;
  std::string output;
  bool sawMainWindow = false;
};

// Starts exe with args, its standard output and error on a pipe, and waits for
// its end; records whether a main window of the process ever existed.
RunResult RunCaptured(const std::wstring& exe, const std::wstring& args,
                      std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  RunResult result;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readRaw = nullptr, writeRaw = nullptr;
  if (!::CreatePipe(&readRaw, &writeRaw, &inherit, 0)) return result;
  UniqueKernelHandle read(readRaw), write(writeRaw);
  ::SetHandleInformation(read.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write.get();
  startup.hStdError = write.get();
  PROCESS_INFORMATION info{};
  std::wstring commandLine = L"\"" + exe + L"\" " + args;
  if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
    return result;
  UniqueKernelHandle process(info.hProcess);
  ::CloseHandle(info.hThread);
  write.reset();
  std::thread reader([&] {
    char chunk[4096];
    DWORD got = 0;
    while (::ReadFile(read.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) result.output.append(chunk, got);
  });
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (::WaitForSingleObject(process.get(), 20) == WAIT_TIMEOUT) {
    if (!FindTopWindows(L"KestralixEx", info.dwProcessId).empty()) result.sawMainWindow = true;
    if (std::chrono::steady_clock::now() > deadline) {
      ::TerminateProcess(process.get(), 99);
      break;
    }
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  result.code = static_cast<long>(code);
  // A helper started by the run may hold the pipe's other end a moment longer.
  reader.join();
  return result;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::wstring> Entries(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileW((folder + L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  return names;
}

// Every value of the settings key as text, for "untouched" comparisons.
std::vector<std::pair<std::wstring, std::wstring>> SettingsValues() {
  std::vector<std::pair<std::wstring, std::wstring>> values;
  HKEY key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256, type = 0;
    BYTE data[1024];
    DWORD dataLength = sizeof data;
    if (::RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &dataLength) != ERROR_SUCCESS) break;
    std::wstring text = type == REG_DWORD ? std::to_wstring(*reinterpret_cast<DWORD*>(data))
                                          : std::wstring(reinterpret_cast<wchar_t*>(data), dataLength / 2);
    while (!text.empty() && text.back() == L'\0') text.pop_back();  // the stored terminator
    values.emplace_back(name, text);
  }
  ::RegCloseKey(key);
  return values;
}

// A temporary folder of the run's own (TMP and TEMP point at it), holding a
// few files and a subfolder; the program folder stays outside it.
class UnattendedRun : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    temp_ = work_.Path() + L"temp\\";
    ::CreateDirectoryW(temp_.c_str(), nullptr);
    WriteFile(temp_ + L"a.tmp", "a");
    WriteFile(temp_ + L"b.log", std::string(2048, 'b'));
    ::CreateDirectoryW((temp_ + L"sub").c_str(), nullptr);
    WriteFile(temp_ + L"sub\\c.dat", "c");
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
      wchar_t previous[MAX_PATH] = {};
      ::GetEnvironmentVariableW(name, previous, MAX_PATH);
      saved_.emplace_back(name, previous);
      ::SetEnvironmentVariableW(name, temp_.substr(0, temp_.size() - 1).c_str());
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) ::SetEnvironmentVariableW(name.c_str(), value.c_str());
    for (const wchar_t* name : {L"KX_SCRIPT_FILE", L"KX_SCRIPT_TAG", ws::kHelperRouteVariable})
      ::SetEnvironmentVariableW(name, nullptr);
  }

  RunResult Run(const std::wstring& args) {
    RunResult result = RunCaptured(folder.Exe(), args);
    EXPECT_FALSE(result.sawMainWindow) << "a run without a window showed one: " << result.output;
    return result;
  }

  void StoreSettings(const std::vector<std::pair<std::wstring, std::wstring>>& flags) const {
    WriteRegDword(kSettingsKey, L"FormVersion", 4);
    for (const auto& [name, value] : flags) WriteRegString(kSettingsKey, name, value);
  }

  // A run of the temporary folder's purge alone, never run before.
  void StoreTemporaryFolderOnly() const {
    StoreSettings({{L"CheckWinOpt_Checked", L"TRUE"},
                   {L"CheckRamDef_Checked", L"FALSE"},
                   {L"CheckCleanInternet_Checked", L"FALSE"},
                   {L"CheckHardDiskDef_Checked", L"FALSE"},
                   {L"CheckAutoSpeed_Checked", L"FALSE"},
                   {L"LabelLastTime_Caption", L"Never."}});
  }

  // The scripted stand-in over JkDefrag.dll, its script and its tag.
  void UseScriptedLibrary(const std::vector<ScriptStep>& steps) {
    ASSERT_TRUE(ws::UseStandInLibrary(folder.Path()));
    static int counter = 0;
    tag_ = L"run-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    script_ = work_.Path() + L"script.bin";
    ws::WriteScript(script_, steps);
    ::SetEnvironmentVariableW(L"KX_SCRIPT_FILE", script_.c_str());
    ::SetEnvironmentVariableW(L"KX_SCRIPT_TAG", tag_.c_str());
  }

  TempFolder work_;
  std::wstring temp_;
  std::wstring script_, tag_;
  std::vector<std::pair<std::wstring, std::wstring>> saved_;
};

TEST_F(UnattendedRun, TempEmptiesTheTemporaryFolderAndLeavesTheSettings) {
  StoreSettings({{L"CheckWinOpt_Checked", L"FALSE"}, {L"LabelLastTime_Caption", L"Never."}});
  const auto before = SettingsValues();
  const RunResult run = Run(L"/TEMP");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(Entries(temp_).empty());
  EXPECT_TRUE(FileExists(temp_.substr(0, temp_.size() - 1)));  // the folder itself stays
  EXPECT_TRUE(Contains(run.output, "Temporary folder: removed 3 files")) << run.output;
  EXPECT_TRUE(Contains(run.output, "All done. (exit code 0)")) << run.output;
  EXPECT_EQ(SettingsValues(), before);
}

// Points one of the user's shell folders somewhere else for one test and puts
// it back afterwards.
class ShellFolderRedirect {
 public:
  static constexpr wchar_t kUserShellFolders[] =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  static constexpr wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  ShellFolderRedirect(std::wstring value, const std::wstring& folder)
      : value_(std::move(value)),
        savedUser_(ReadRegString(kUserShellFolders, value_, &hadUser_)),
        saved_(ReadRegString(kShellFolders, value_, &had_)) {
    WriteRegString(kUserShellFolders, value_, folder);
    WriteRegString(kShellFolders, value_, folder);
  }
  ~ShellFolderRedirect() {
    Restore(kUserShellFolders, hadUser_, savedUser_);
    Restore(kShellFolders, had_, saved_);
  }

 private:
  void Restore(const wchar_t* key, bool had, const std::wstring& value) const {
    if (had) {
      WriteRegString(key, value_, value);
      return;
    }
    HKEY handle = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_SET_VALUE, &handle) != ERROR_SUCCESS) return;
    ::RegDeleteValueW(handle, value_.c_str());
    ::RegCloseKey(handle);
  }
  std::wstring value_;
  bool hadUser_ = false, had_ = false;
  std::wstring savedUser_, saved_;
};

// TEMP pointed at the user's program data, at the folder above them, or at a
// folder holding the program itself: nothing is deleted, and the summary
// says why instead of counting nothing removed.
TEST_F(UnattendedRun, TempThatIsNoTemporaryFolderDeletesNothingAndSaysSo) {
  const std::wstring appData = work_.Path() + L"home\\AppData";
  ::CreateDirectoryW((work_.Path() + L"home").c_str(), nullptr);
  for (const wchar_t* sub : {L"", L"\\Local", L"\\Local\\Temp", L"\\Roaming", L"\\Roaming\\Mail"})
    ::CreateDirectoryW((appData + sub).c_str(), nullptr);
  WriteFile(appData + L"\\Local\\Login Data", "saved logins");
  WriteFile(appData + L"\\Local\\Temp\\scratch.tmp", "scratch");
  WriteFile(appData + L"\\Roaming\\Mail\\inbox.mbx", "mail store");
  ShellFolderRedirect local(L"Local AppData", appData + L"\\Local");
  ShellFolderRedirect roaming(L"AppData", appData + L"\\Roaming");
  // A copy of the program unpacked inside the temporary folder.
  const std::wstring unpacked = temp_ + L"unpacked\\";
  ::CreateDirectoryW(unpacked.c_str(), nullptr);
  for (const wchar_t* file : {L"Kestralix.exe", L"JkDefrag.dll"})
    ASSERT_TRUE(::CopyFileW((folder.Path() + file).c_str(), (unpacked + file).c_str(), FALSE));

  struct Case {
    const char* name;
    std::wstring temp;
    std::wstring exe;
  } cases[] = {
      {"AppData\\Local", appData + L"\\Local", folder.Exe()},
      {"AppData\\Roaming", appData + L"\\Roaming", folder.Exe()},
      {"AppData", appData, folder.Exe()},
      {"the folder holding the program", temp_.substr(0, temp_.size() - 1), unpacked + L"Kestralix.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::SetEnvironmentVariableW(L"TMP", c.temp.c_str());
    ::SetEnvironmentVariableW(L"TEMP", c.temp.c_str());
    const RunResult run = RunCaptured(c.exe, L"/temp");
    EXPECT_EQ(run.code, 3) << run.output;
    EXPECT_TRUE(Contains(run.output,
                         "Temporary folder: Nothing was deleted: " + Narrow(c.temp) + " is not a temporary folder."))
        << run.output;
    EXPECT_FALSE(Contains(run.output, "removed")) << run.output;
    EXPECT_EQ(ReadFile(appData + L"\\Local\\Login Data"), "saved logins");
    EXPECT_EQ(ReadFile(appData + L"\\Local\\Temp\\scratch.tmp"), "scratch");
    EXPECT_EQ(ReadFile(appData + L"\\Roaming\\Mail\\inbox.mbx"), "mail store");
    EXPECT_EQ(ReadFile(temp_ + L"a.tmp"), "a");
    EXPECT_TRUE(FileExists(unpacked + L"JkDefrag.dll"));
  }
}

TEST_F(UnattendedRun, RunDoesTheStoredTicksAndStampsTheRun) {
  StoreTemporaryFolderOnly();
  auto expected = SettingsValues();
  const RunResult run = Run(L"-run");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(Entries(temp_).empty());
  EXPECT_FALSE(Contains(run.output, "RAM booster")) << run.output;
  EXPECT_FALSE(Contains(run.output, "Drive ")) << run.output;
  const std::wstring stamp = ReadRegString(kSettingsKey, L"LabelLastTime_Caption");
  EXPECT_NE(stamp, L"Never.");
  EXPECT_TRUE(Contains(run.output, "Last time this computer was Speed up: " + std::string(stamp.begin(), stamp.end())))
      << run.output;
  // Only the stamp changed.
  for (auto& [name, value] : expected)
    if (name == L"LabelLastTime_Caption") value = stamp;
  EXPECT_EQ(SettingsValues(), expected);

  // The window shows the stamp the run wrote.
  Program program(folder.Exe());
  HWND main = StartShown(program);
  EXPECT_TRUE(FindChild(main, stamp, L"KxLabel")) << "stamp not shown";
  program.Close();
}

// What Windows sends a window at log-off: the question, then the session's end.
void LogOff(HWND window) {
  DWORD_PTR answer = 0;
  ::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &answer);
  ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 30000, &answer);
}

// A window copy sits in the tray, shown before the run stamped itself: it
// never writes its older stamp back (at a close, at log-off), and shows the
// run's when it is shown again.
TEST_F(UnattendedRun, WindowCopyInTheTrayKeepsTheRunsStamp) {
  struct Case {
    bool shownAgain;
    bool logOff;
  };
  for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << (c.shownAgain ? "shown again, " : "") << (c.logOff ? "log-off" : "close"));
    StoreTemporaryFolderOnly();
    Program window(folder.Exe());
    HWND main = StartShown(window);
    ASSERT_TRUE(FindChild(main, L"Never.", L"KxLabel"));
    HWND minimize = FindChild(main, L"Minimize");
    ASSERT_TRUE(minimize);
    Click(minimize);
    ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(main); }));

    const RunResult run = Run(L"/run");
    ASSERT_EQ(run.code, 0) << run.output;
    const std::wstring stamp = ReadRegString(kSettingsKey, L"LabelLastTime_Caption");
    ASSERT_NE(stamp, L"Never.");

    if (c.shownAgain) {
      Program second(folder.Exe());  // a second start shows the copy in the tray
      EXPECT_EQ(second.WaitExit(), 0);
      ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
      EXPECT_TRUE(WaitUntil([&] { return FindChild(main, stamp, L"KxLabel") != nullptr; })) << "stamp not shown";
      EXPECT_FALSE(FindChild(main, L"Never.", L"KxLabel"));
    }
    if (c.logOff) {
      LogOff(main);
      EXPECT_EQ(window.WaitExit(), 0);
    } else {
      EXPECT_EQ(window.Close(), 0);
    }
    EXPECT_EQ(ReadRegString(kSettingsKey, L"LabelLastTime_Caption"), stamp);
  }
}

TEST_F(UnattendedRun, RunWithoutStoredSettingsWritesOnlyTheStampAndItsVersion) {
  const RunResult run = Run(L"/run /defrag C: /ram");  // the design ticks: the hard disk too
  // The real library under Wine cannot read C: (no defragmentation control codes).
  EXPECT_EQ(run.code, 3) << run.output;
  EXPECT_TRUE(Contains(run.output, "RAM booster: freed")) << run.output;
  EXPECT_TRUE(Contains(run.output, "Drive C: Not defragmented:")) << run.output;
  EXPECT_TRUE(Entries(temp_).empty());
  const auto values = SettingsValues();
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(ReadRegDword(kSettingsKey, L"FormVersion"), 4u);
  EXPECT_NE(ReadRegString(kSettingsKey, L"LabelLastTime_Caption"), L"");
  // C: came once, though asked for twice.
  EXPECT_EQ(run.output.find("Drive C:"), run.output.rfind("Drive C:")) << run.output;
}

TEST_F(UnattendedRun, InternetResetsTheTypedAddresses) {
  const std::wstring typed = L"Software\\Microsoft\\Internet Explorer\\TypedURLs";
  WriteRegString(typed, L"url1", L"http://example.test/");
  const RunResult run = Run(L"-Internet");
  EXPECT_EQ(run.code, 0) << run.output;
  bool exists = true;
  ReadRegString(typed, L"url1", &exists);
  EXPECT_FALSE(exists);
  EXPECT_TRUE(Contains(run.output, "Internet clean-up: Removed")) << run.output;
  EXPECT_TRUE(FileExists(temp_ + L"a.tmp"));  // nothing else done
}

// Three browser databases left for three reasons (a journal's name that is a
// second name of a document, a journal a crash left, damaged pages): the
// command line lists every one with its reason, ends as done in part, and the
// document keeps its bytes.
TEST_F(UnattendedRun, InternetListsEveryPartItLeftWithItsReason) {
  TempFolder root;
  browsers::AppDataOverride appData(root.Path() + L"Local", root.Path() + L"Roaming");
  const std::wstring chrome = root.Path() + L"Local\\Google\\Chrome\\User Data\\Default";
  browsers::MakeChromiumProfile(chrome, chrome, 0);
  const std::wstring document = root.Path() + L"report.doc", todo = root.Path() + L"todo.txt";
  WriteFile(document, "Quarterly report");
  WriteFile(todo, "buy milk");
  ASSERT_TRUE(::CreateHardLinkW((chrome + L"\\History-journal").c_str(), document.c_str(), nullptr));
  browsers::PlantHotJournal(chrome + L"\\Web Data", todo);
  std::string shortcuts = ReadFile(chrome + L"\\Shortcuts");
  ASSERT_GT(shortcuts.size(), 8192u);
  shortcuts[4096] = '\x07';  // the table's root page given a page type no b-tree has
  WriteFile(chrome + L"\\Shortcuts", shortcuts);

  const RunResult run = Run(L"/internet");
  EXPECT_EQ(run.code, 3) << run.output;
  for (const char* line :
       {"Not cleaned: Google Chrome (Default), History: History-journal is not an ordinary file of the profile; left "
        "as it is",
        "Not cleaned: Google Chrome (Default), Shortcuts: the database is damaged, left as it is",
        "Not cleaned: Google Chrome (Default), Web Data: in use or not closed cleanly; open the browser once and "
        "clean again"})
    EXPECT_TRUE(Contains(run.output, line)) << line << "\n" << run.output;
  EXPECT_FALSE(Contains(run.output, "more not cleaned")) << run.output;
  EXPECT_EQ(ReadFile(document), "Quarterly report");
  EXPECT_EQ(ReadFile(todo), "buy milk");
}

TEST_F(UnattendedRun, UsageErrorsRunNothingAndShowNoWindow) {
  // A letter with no drive behind it.
  const DWORD drives = ::GetLogicalDrives();
  wchar_t missing = 0;
  for (wchar_t letter = L'Z'; letter >= L'D' && !missing; --letter)
    if (!(drives & (1u << (letter - L'A')))) missing = letter;
  ASSERT_NE(missing, 0);
  const std::wstring cases[] = {L"/bogus",
                                L"/temp /bogus",
                                L"/temp /defrag",
                                L"/temp -defrag " + std::wstring{missing, L':'},
                                L"/temp stray",
                                L"/bogus -MINI",
                                L"/temp /defrag C:\\Windows"};
  for (const std::wstring& args : cases) {
    const RunResult run = Run(args);
    EXPECT_EQ(run.code, 1) << std::string(args.begin(), args.end()) << run.output;
    EXPECT_TRUE(Contains(run.output, "Exit codes: 0 all done")) << run.output;
    EXPECT_TRUE(FileExists(temp_ + L"a.tmp")) << std::string(args.begin(), args.end());
  }
  EXPECT_TRUE(SettingsValues().empty());
}

TEST_F(UnattendedRun, QuestionMarkPrintsTheUsage) {
  const RunResult run = Run(L"/temp -?");
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(Contains(run.output, "/defrag X:   defragments drive X")) << run.output;
  EXPECT_TRUE(FileExists(temp_ + L"a.tmp"));
}

TEST_F(UnattendedRun, RamReportsTheMemoryFreed) {
  const RunResult run = Run(L"/ram");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "RAM booster: freed ")) << run.output;
  EXPECT_TRUE(SettingsValues().empty());
}

TEST_F(UnattendedRun, DefragRunsOnePassOfTheDrive) {
  UseScriptedLibrary({PhaseStep(1), MoveStep(3, 10, 20), FinishStep()});
  const RunResult run = Run(L"/defrag c:");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "Drive C: defragmented.")) << run.output;
  // No companion offer: the run asks nothing.
  EXPECT_TRUE(FindTopWindows(L"KxFormWarn").empty());
}

TEST_F(UnattendedRun, DefragThroughTheElevatedHelper) {
  ::SetEnvironmentVariableW(ws::kHelperRouteVariable, L"helper");
  UseScriptedLibrary({PhaseStep(1), MoveStep(3, 10, 20), FinishStep()});
  const RunResult run = Run(L"/defrag C:");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "Drive C: defragmented.")) << run.output;
}

// The weekly task's run, with nobody at the screen, never asks for rights: with
// every box ticked and the pass needing the elevated helper, the hard-disk
// step is skipped with its reason, no helper starts and the run is done in part.
TEST_F(UnattendedRun, RunNeverAsksForAdministratorRights) {
  ::SetEnvironmentVariableW(ws::kHelperRouteVariable, L"helper");
  UseScriptedLibrary({PhaseStep(1), MoveStep(3, 10, 20), FinishStep()});
  const std::wstring record = work_.Path() + L"loads.txt";
  ::SetEnvironmentVariableW(ws::kLoadRecordVariable, record.c_str());
  StoreSettings({{L"CheckWinOpt_Checked", L"TRUE"},
                 {L"CheckRamDef_Checked", L"TRUE"},
                 {L"CheckCleanInternet_Checked", L"TRUE"},
                 {L"CheckHardDiskDef_Checked", L"TRUE"},
                 {L"LabelLastTime_Caption", L"Never."}});
  const RunResult run = Run(L"/run");
  ::SetEnvironmentVariableW(ws::kLoadRecordVariable, nullptr);
  EXPECT_EQ(run.code, 3) << run.output;
  EXPECT_TRUE(Contains(run.output, "Not defragmented: needs administrator rights, which /run never asks for"))
      << run.output;
  EXPECT_TRUE(Contains(run.output, "Done in part. (exit code 3)")) << run.output;
  EXPECT_TRUE(Contains(run.output, "RAM booster: freed")) << run.output;  // the other steps ran
  EXPECT_TRUE(Entries(temp_).empty());
  // No helper: nothing loaded the library.
  EXPECT_FALSE(FileExists(record)) << ReadFile(record);
}

TEST_F(UnattendedRun, DeclinedElevationEndsWithCodeFour) {
  ::SetEnvironmentVariableW(ws::kHelperRouteVariable, L"declined");
  UseScriptedLibrary({PhaseStep(1), FinishStep()});
  const RunResult run = Run(L"/temp /defrag C:");
  EXPECT_EQ(run.code, 4) << run.output;
  EXPECT_TRUE(Contains(run.output, "Drive C: Not defragmented: elevation declined.")) << run.output;
  EXPECT_TRUE(Entries(temp_).empty());  // the other job still ran
}

TEST_F(UnattendedRun, SecondPassOfAVolumeIsRefused) {
  UseScriptedLibrary({PhaseStep(1), GateStep(0), FinishStep()});
  RunResult first;
  std::thread holder([&] { first = RunCaptured(folder.Exe(), L"/defrag C:"); });
  const bool atGate = WaitUntil([&] { return ws::AskInfo(script_, tag_).arrivals[0] > 0; }, 30s);
  EXPECT_TRUE(atGate);
  const RunResult second = Run(L"/defrag C:");
  ws::ReleaseGate(tag_, 0);
  holder.join();
  EXPECT_EQ(second.code, 3) << second.output;
  EXPECT_TRUE(Contains(second.output, "another pass is defragmenting this drive")) << second.output;
  EXPECT_EQ(first.code, 0) << first.output;
  EXPECT_TRUE(Contains(first.output, "Drive C: defragmented.")) << first.output;
}

TEST_F(UnattendedRun, PageOfACopyInTheTrayHoldsTheVolumeToo) {
  UseScriptedLibrary({PhaseStep(1), GateStep(0), FinishStep()});
  Program program(folder.Exe());
  HWND main = StartShown(program);
  HWND page = FindChild(main, L"HardDisk SpeedUp", L"KxPanel");
  ASSERT_TRUE(page);
  HWND combo = FindChildOfClass(page, L"ComboBox");
  ASSERT_TRUE(combo);
  ::SendMessageW(combo, CB_SETCURSEL, 0, 0);  // the pass is of the selected entry
  std::wstring drive = WindowText(combo);
  ASSERT_FALSE(drive.empty());
  Click(FindChild(page, L"Speedup HardDisk Now", L"Button"));
  ASSERT_TRUE(WaitUntil([&] { return ws::AskInfo(script_, tag_).arrivals[0] > 0; }, 30s));
  // The copy in the tray keeps running; the run beside it works and is refused
  // only the volume in use.
  const RunResult run = Run(L"/defrag " + drive.substr(0, 2));
  EXPECT_EQ(run.code, 3) << run.output;
  EXPECT_TRUE(Contains(run.output, "another pass is defragmenting this drive")) << run.output;
  EXPECT_TRUE(program.Running());
  ws::ReleaseGate(tag_, 0);
  program.Close();
}

TEST_F(UnattendedRun, PageIsRefusedTheVolumeARunHolds) {
  UseScriptedLibrary({PhaseStep(1), GateStep(0), FinishStep()});
  RunResult run;
  std::thread holder([&] { run = RunCaptured(folder.Exe(), L"/defrag C:"); });
  ASSERT_TRUE(WaitUntil([&] { return ws::AskInfo(script_, tag_).arrivals[0] > 0; }, 30s));
  {
    Program program(folder.Exe());
    HWND main = StartShown(program);
    HWND page = FindChild(main, L"HardDisk SpeedUp", L"KxPanel");
    HWND label = page ? FindChild(page, L"", L"KxLabel") : nullptr;
    HWND combo = page ? FindChildOfClass(page, L"ComboBox") : nullptr;
    ASSERT_TRUE(label && combo);
    ::SendMessageW(combo, CB_SETCURSEL, 0, 0);
    ASSERT_EQ(WindowText(combo).substr(0, 2), L"C:");
    Click(FindChild(page, L"Speedup HardDisk Now", L"Button"));
    const std::wstring refused = L"Not defragmented: another pass is defragmenting this drive.";
    EXPECT_TRUE(WaitUntil([&] { return WindowText(label) == refused; }));
    EXPECT_TRUE(program.Running());
    program.Close();
  }
  ws::ReleaseGate(tag_, 0);
  holder.join();
  EXPECT_EQ(run.code, 0) << run.output;
}

}  // namespace
}  // namespace kx::test
