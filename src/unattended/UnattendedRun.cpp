#include "unattended/UnattendedRun.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/FormStorage.h"
#include "defrag/HardDiskPage.h"
#include "platform/ProductInfo.h"
#include "platform/Utf8.h"
#include "cleaner/Browsers.h"
#include "cleaner/InternetCleaner.h"
#include "defrag/DefragPass.h"
#include "defrag/DefragRelay.h"
#include "defrag/DefragStatus.h"
#include "monitor/MonitorText.h"
#include "platform/Handles.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "deletion/FolderPurge.h"
#include "speedup/LastRunStamp.h"
#include "deletion/SystemFolders.h"
#include "speedup/RamBooster.h"
#include "ui/DecimalText.h"

namespace kx {
namespace {

// Where the summary goes: the standard output the parent handed over (a pipe,
// a file), else the console of the parent (cmd, PowerShell). A program of the
// window subsystem has neither of its own; started from Explorer or the task
// scheduler there is none, and the summary goes nowhere.
class Console {
 public:
  Console() {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out && out != INVALID_HANDLE_VALUE && ::GetFileType(out) != FILE_TYPE_UNKNOWN) {
      out_ = out;
    } else if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
      owned_.reset(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
      out_ = owned_ ? owned_.get() : nullptr;
      // The shell did not wait for a window program: its prompt is already
      // on the line.
      Line(L"");
    }
  }
  bool Present() const { return out_ != nullptr; }

  void Line(const std::wstring& text) const {
    if (!out_) return;
    const std::wstring line = text + L"\r\n";
    DWORD mode = 0, written = 0;
    if (::GetConsoleMode(out_, &mode)) {
      ::WriteConsoleW(out_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
      return;
    }
    // A pipe or a file: UTF-8, which every reader of such output takes.
    const std::string bytes = Narrow(line);
    ::WriteFile(out_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }

 private:
  HANDLE out_ = nullptr;
  UniqueFileHandle owned_;
};

// The ticks of the run as the main window would restore them: the design
// values unless the stored settings are recent enough to be restored.
struct StoredTicks {
  bool windowsOptimization = true;
  bool ramBooster = true;
  bool internetCleanUp = false;
  bool hardDisk = true;
};

StoredTicks ReadStoredTicks() {
  StoredTicks ticks;
  UniqueKey key = reg::Open(HKEY_CURRENT_USER, kSettingsKey);
  if (!key || reg::ReadDword(key.get(), L"FormVersion").value_or(0) < kSettingsVersion) return ticks;
  auto flag = [&key](const wchar_t* name, bool& tick) {
    if (auto text = reg::ReadString(key.get(), name))
      if (auto value = FormStorage::ParseFlag(*text)) tick = *value;
  };
  flag(L"CheckWinOpt_Checked", ticks.windowsOptimization);
  flag(L"CheckRamDef_Checked", ticks.ramBooster);
  flag(L"CheckCleanInternet_Checked", ticks.internetCleanUp);
  flag(L"CheckHardDiskDef_Checked", ticks.hardDisk);
  return ticks;
}

// The run's stamp, as the window shows and saves it. Only the stamp is
// written; a key without a version gets one, or the window would never show it.
std::wstring WriteLastRunStamp() {
  const std::wstring stamp = FormatStamp(CurrentDateTime());
  UniqueKey key = reg::Create(HKEY_CURRENT_USER, kSettingsKey);
  if (!key) return stamp;
  if (!reg::ReadDword(key.get(), L"FormVersion")) reg::WriteDword(key.get(), L"FormVersion", kSettingsVersion);
  reg::WriteString(key.get(), L"LabelLastTime_Caption", stamp);
  return stamp;
}

// The drive the hard-disk page selects at start: the run defragments that one.
wchar_t RunDrive() {
  const auto drives = ListDrives(::GetLogicalDrives(), [](const wchar_t* root) { return ::GetDriveTypeW(root); });
  if (drives.empty()) return L'C';
  wchar_t windows[MAX_PATH] = {};
  ::GetWindowsDirectoryW(windows, MAX_PATH);
  return drives[static_cast<std::size_t>(DriveToSelect(drives, windows))][0];
}

bool DriveExists(wchar_t letter) {
  const wchar_t root[] = {letter, L':', L'\\', L'\0'};
  return ::GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR;
}

JobOutcome EmptyTemporaryFolder(const Console& console) {
  const std::wstring temp = SystemTempFolder();
  if (temp.empty()) {
    console.Line(L"Temporary folder: there is none that may be emptied.");
    return JobOutcome::Partly;
  }
  const PurgeTally removed = DeleteFolderTree(temp);
  if (!removed.refusal.empty()) {
    console.Line(L"Temporary folder: " + removed.refusal);
    return JobOutcome::Partly;
  }
  console.Line(L"Temporary folder: removed " + DecimalText(removed.files) + L" files (" +
               DecimalText(BytesToMegabytes(removed.bytes)) + L" MB) from " + temp + L".");
  return JobOutcome::Done;
}

JobOutcome BoostRam(const Console& console) {
  RamBooster booster(WindowsRamBoosterSystem());
  auto megabytes = [](std::int64_t bytes) {
    return static_cast<std::int64_t>(BytesToMegabytes(static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0))));
  };
  const std::int64_t before = megabytes(booster.FreeMemory());
  booster.DefragAllMemory();
  const std::int64_t after = megabytes(booster.FreeMemory());
  console.Line(L"RAM booster: freed " + DecimalText(std::max<std::int64_t>(after - before, 0)) + L" MB of RAM.");
  return JobOutcome::Done;
}

// The Internet clean-up with every item of the page ticked: the page ticks all
// five at every start and stores none of them.
class ConsoleCleanView final : public CleanView {
 public:
  explicit ConsoleCleanView(const Console& console) : console_(console) {}
  bool IsItemChecked(int) const override { return true; }
  void SetCleanBtnEnabled(bool) override {}
  void SetGaugeMax(int) override {}
  void SetGaugeValue(int) override {}
  void ProcessMessages() override {}
  void Pause(unsigned) override {}  // the pauses only pace the page's gauge
  void ReportError(const std::wstring& text) override {
    console_.Line(L"Internet clean-up failed: " + text);
    outcome = JobOutcome::Failed;
  }
  void ReportIncomplete() override {
    if (outcome == JobOutcome::Done) outcome = JobOutcome::Partly;
  }
  void ShowSummary(const std::wstring& text) override {
    std::wstring lines = text;
    for (std::size_t at = 0; (at = lines.find(L"\r\n", at)) != std::wstring::npos; at += 4)
      lines.replace(at, 2, L"\r\n  ");
    console_.Line(L"Internet clean-up: " + lines);
  }
  JobOutcome outcome = JobOutcome::Done;

 private:
  const Console& console_;
};

JobOutcome CleanInternet(const Console& console) {
  ConsoleCleanView view(console);
  RunInternetClean(view, CleanContext{ExecutableFolder(), IsNtFamily(), CurrentUserBrowserRoots(), nullptr});
  return view.outcome;
}

// The hard-disk page without its window: the same pass (lock, elevated helper,
// reasons), its status label read at the end, no companion offer.
class HeadlessDefragView final : public DefragView {
 public:
  HeadlessDefragView(std::wstring drive, HWND window) : drive_(std::move(drive)), window_(window) {}
  void SetStatusText(std::wstring_view text) override { status.assign(text); }
  void SetGaugeText(std::wstring_view) override {}
  void SetGaugeValue(int) override {}
  void SetStartEnabled(bool enabled) override {
    if (!enabled) running_ = true;
    if (!enabled || !running_) return;
    ended = true;
    // The end comes in a message sent from the library's thread, which the
    // message loop's wait handles without returning: a posted message wakes it.
    ::PostMessageW(window_, WM_NULL, 0, 0);
  }
  void SetCancelEnabled(bool) override {}
  void SetTimerEnabled(bool) override {}
  std::wstring SelectedDriveText() const override { return drive_; }
  void ShowDiskMap(UniqueBitmap) override {}
  void OfferCompanionScan() override {}  // asks no question
  bool Unattended() const override { return true; }

  std::wstring status;
  bool ended = false;

 private:
  std::wstring drive_;
  HWND window_;
  bool running_ = false;
};

constexpr wchar_t kPassWindowClass[] = L"KxUnattendedDefrag";

LRESULT CALLBACK PassWindowProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  if (auto* pass = reinterpret_cast<DefragPass*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) {
    LRESULT result = 0;
    if (pass->HandleMessage(message, wp, lp, result)) return result;
  }
  return ::DefWindowProcW(window, message, wp, lp);
}

struct WindowDestroyer {
  void operator()(HWND window) const { ::DestroyWindow(window); }
};

JobOutcome Defragment(const Console& console, wchar_t letter) {
  const std::wstring name{letter, L':'};
  WNDCLASSEXW windowClass{sizeof windowClass};
  windowClass.lpfnWndProc = PassWindowProc;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kPassWindowClass;
  ::RegisterClassExW(&windowClass);  // a second drive finds it registered
  // The callbacks' messages need a window; one that only takes messages.
  std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer> window(::CreateWindowExW(
      0, kPassWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr));
  if (!window) {
    console.Line(L"Drive " + name + L" not defragmented: no window for the pass's messages.");
    return JobOutcome::Failed;
  }
  HeadlessDefragView view(name + L"\\", window.get());
  DiskMapBitmap map(200, 165);
  DefragPass pass(view, map, window.get());
  ::SetWindowLongPtrW(window.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&pass));
  try {
    pass.Start();
  } catch (const std::exception& error) {
    console.Line(L"Drive " + name + L" not defragmented: " + Widen(error.what()));
    return JobOutcome::Failed;
  }
  MSG msg;
  while (!view.ended && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  pass.Shutdown();
  ::SetWindowLongPtrW(window.get(), GWLP_USERDATA, 0);
  if (view.status.empty()) {
    console.Line(L"Drive " + name + L" defragmented.");
    return JobOutcome::Done;
  }
  console.Line(L"Drive " + name + L" " + view.status);
  const std::string declined = kReasonDeclined;
  if (view.status.find(std::wstring(declined.begin(), declined.end())) != std::wstring::npos)
    return JobOutcome::Declined;
  return JobOutcome::Partly;
}

// The run's hard-disk step. The weekly task starts "/run" with nobody at the
// screen: a consent prompt there would wait unanswered until the task's time
// limit ends the run. Without the rights the step is skipped and says why; a
// "/defrag X:" typed at a console still asks.
JobOutcome DefragmentWithoutAsking(const Console& console, wchar_t letter) {
  const std::wstring name{letter, L':'};
  if (PassNeedsElevatedHelper(name + L"\\")) {
    console.Line(L"Drive " + name + L" Not defragmented: needs administrator rights, which /run never asks for " +
                 L"(the \"HardDisk SpeedUp\" page and /defrag " + name + L" ask).");
    return JobOutcome::Partly;
  }
  return Defragment(console, letter);
}

}  // namespace

int RunCommandLine(const CommandLine& line) {
  Console console;
  if (line.mode == StartMode::Usage) {
    // Asked for by hand: with no console to print on, the text comes in a box.
    if (console.Present()) {
      console.Line(UsageText());
    } else {
      ::MessageBoxW(nullptr, UsageText().c_str(), kProductName, MB_OK | MB_ICONINFORMATION);
    }
    return kExitDone;
  }
  if (line.mode == StartMode::UsageError) {
    console.Line(line.error);
    console.Line(L"");
    console.Line(UsageText());
    return kExitUsage;
  }

  UnattendedJobs jobs = line.jobs;
  for (wchar_t drive : jobs.drives) {
    if (!DriveExists(drive)) {
      console.Line(L"There is no drive " + std::wstring{drive, L':'} + L".");
      console.Line(L"");
      console.Line(UsageText());
      return kExitUsage;
    }
  }
  // The run's own drive, when it is not asked for by name as well.
  std::optional<wchar_t> runDrive;
  if (jobs.run) {
    const StoredTicks ticks = ReadStoredTicks();
    jobs.temp = jobs.temp || ticks.windowsOptimization;
    jobs.ram = jobs.ram || ticks.ramBooster;
    jobs.internet = jobs.internet || ticks.internetCleanUp;
    if (ticks.hardDisk) {
      const wchar_t drive = RunDrive();
      if (std::find(jobs.drives.begin(), jobs.drives.end(), drive) == jobs.drives.end()) runDrive = drive;
    }
  }

  // In the run's order; every job runs whatever the one before it did.
  std::vector<JobOutcome> outcomes;
  if (jobs.temp) outcomes.push_back(EmptyTemporaryFolder(console));
  if (jobs.ram) outcomes.push_back(BoostRam(console));
  if (jobs.internet) outcomes.push_back(CleanInternet(console));
  for (wchar_t drive : jobs.drives) outcomes.push_back(Defragment(console, drive));
  if (runDrive) outcomes.push_back(DefragmentWithoutAsking(console, *runDrive));
  if (jobs.run) console.Line(L"Last time this computer was Speed up: " + WriteLastRunStamp());

  const int code = RunExitCode(outcomes);
  static constexpr std::array<const wchar_t*, 5> kEndings = {L"All done.", L"", L"A job failed.", L"Done in part.",
                                                             L"Elevation declined."};
  console.Line(std::wstring(kEndings[static_cast<std::size_t>(code)]) + L" (exit code " + DecimalText(code) + L")");
  return code;
}

}  // namespace kx
