// Start-up against the system's own small program: starts Kestralix and
// notepad alternately and prints the median time until each shows its window,
// and until a "-MINI" start has its tray icon, as ratios against notepad.
//
//   bench_startup.exe [runs] [folder of Kestralix.exe]
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

double Seconds() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct Found {
  DWORD pid;
  const wchar_t* className;
  bool mustBeVisible;
  HWND hwnd = nullptr;
};

BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM lp) {
  auto* found = reinterpret_cast<Found*>(lp);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(hwnd, &pid);
  if (pid != found->pid) return TRUE;
  wchar_t name[64] = {};
  ::GetClassNameW(hwnd, name, 64);
  if (std::wstring(name) != found->className) return TRUE;
  if (found->mustBeVisible && !::IsWindowVisible(hwnd)) return TRUE;
  found->hwnd = hwnd;
  return FALSE;
}

HWND FindProcessWindow(DWORD pid, const wchar_t* className, bool mustBeVisible) {
  Found found{pid, className, mustBeVisible};
  ::EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&found));
  return found.hwnd;
}

BOOL CALLBACK CountWineTrayIcons(HWND hwnd, LPARAM lp) {
  wchar_t name[64] = {};
  ::GetClassNameW(hwnd, name, 64);
  std::wstring className = name;
  if (className == L"__winex11_tray_icon" || className == L"__wine_tray_icon") ++*reinterpret_cast<int*>(lp);
  ::EnumChildWindows(hwnd, CountWineTrayIcons, lp);
  return TRUE;
}

// Wine's tray answers no Shell_NotifyIconGetRect; it shows each icon as a
// window of its own, so a new one of those is the icon having arrived.
int WineTrayIconCount() {
  int count = 0;
  ::EnumWindows(CountWineTrayIcons, reinterpret_cast<LPARAM>(&count));
  return count;
}

// Whether the tray holds the icon that the window added (id 1).
bool TrayIconPresent(HWND owner, int wineIconsBefore) {
  NOTIFYICONIDENTIFIER id{};
  id.cbSize = sizeof(id);
  id.hWnd = owner;
  id.uID = 1;
  RECT rect{};
  if (SUCCEEDED(::Shell_NotifyIconGetRect(&id, &rect))) return true;
  return WineTrayIconCount() > wineIconsBefore;
}

struct Started {
  PROCESS_INFORMATION pi{};
  double startedAt = 0;
};

Started Start(std::wstring commandLine) {
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  Started s;
  s.startedAt = Seconds();
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &s.pi)) {
    std::fwprintf(stderr, L"cannot start %ls (error %lu)\n", commandLine.c_str(), ::GetLastError());
    std::exit(1);
  }
  return s;
}

// Time from the start until ready() holds, in milliseconds; -1 after 20 s.
double WaitReady(const Started& s, const std::function<bool()>& ready) {
  while (Seconds() - s.startedAt < 20) {
    if (ready()) return (Seconds() - s.startedAt) * 1000;
    ::Sleep(1);
  }
  return -1;
}

void Stop(Started& s, const wchar_t* windowClass) {
  // A close through the program's own path, so the next start finds nothing
  // left. A start to the tray has its icon before its main window exists.
  const double since = Seconds();
  HWND w = FindProcessWindow(s.pi.dwProcessId, windowClass, false);
  while (!w && Seconds() - since < 5) {
    ::Sleep(1);
    w = FindProcessWindow(s.pi.dwProcessId, windowClass, false);
  }
  if (w) ::PostMessageW(w, WM_CLOSE, 0, 0);
  if (::WaitForSingleObject(s.pi.hProcess, 5000) != WAIT_OBJECT_0) {
    ::TerminateProcess(s.pi.hProcess, 1);
    ::WaitForSingleObject(s.pi.hProcess, 5000);
  }
  ::CloseHandle(s.pi.hThread);
  ::CloseHandle(s.pi.hProcess);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Report(const wchar_t* what, const std::vector<double>& ours, const std::vector<double>& notepad) {
  double a = Median(ours), b = Median(notepad);
  std::wprintf(L"%-44ls median %7.1f ms   notepad %7.1f ms   ratio %.2f\n", what, a, b, a / b);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int runs = argc > 1 ? std::max(1, _wtoi(argv[1])) : 5;
  std::wstring folder;
  if (argc > 2) {
    folder = argv[2];
  } else {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    folder = self;
    folder.resize(folder.find_last_of(L'\\'));
    folder += L"\\..\\dist";
  }
  // A second build, started in turn with this one in the same run, for a
  // before-and-after figure on a machine whose speed drifts.
  std::wstring otherFolder = argc > 3 ? argv[3] : L"";

  struct Build {
    std::wstring exe;
    std::vector<double> shown, tray;
  };
  std::vector<Build> builds{{L"\"" + folder + L"\\Kestralix.exe\"", {}, {}}};
  if (!otherFolder.empty()) builds.push_back({L"\"" + otherFolder + L"\\Kestralix.exe\"", {}, {}});
  std::vector<double> notepad;
  auto measureNotepad = [&] {
    Started s = Start(L"notepad.exe");
    DWORD pid = s.pi.dwProcessId;
    notepad.push_back(WaitReady(s, [pid] { return FindProcessWindow(pid, L"Notepad", true) != nullptr; }));
    Stop(s, L"Notepad");
  };
  auto measureShown = [&](Build& b) {
    Started s = Start(b.exe);
    DWORD pid = s.pi.dwProcessId;
    b.shown.push_back(WaitReady(s, [pid] { return FindProcessWindow(pid, L"KestralixEx", true) != nullptr; }));
    Stop(s, L"KestralixEx");
  };
  auto measureTray = [&](Build& b) {
    int wineIconsBefore = WineTrayIconCount();
    Started s = Start(b.exe + L" -MINI");
    DWORD pid = s.pi.dwProcessId;
    b.tray.push_back(WaitReady(s, [pid, wineIconsBefore] {
      HWND owner = FindProcessWindow(pid, L"KxTrayBar", false);
      return owner && TrayIconPresent(owner, wineIconsBefore);
    }));
    Stop(s, L"KestralixEx");
  };

  // One start of each first, unmeasured: the first start of a program after a
  // build pays for reading it from disk.
  measureNotepad();
  for (Build& b : builds) measureShown(b), measureTray(b);
  notepad.clear();
  for (Build& b : builds) b.shown.clear(), b.tray.clear();
  for (int i = 0; i < runs; ++i) {
    if (i % 2) {
      measureNotepad();
      for (Build& b : builds) measureShown(b), measureTray(b);
    } else {
      for (auto b = builds.rbegin(); b != builds.rend(); ++b) measureTray(*b), measureShown(*b);
      measureNotepad();
    }
  }
  for (const Build& b : builds) {
    for (double v : b.shown)
      if (v < 0) std::wprintf(L"warning: a start did not show its window within 20 s\n");
    for (double v : b.tray)
      if (v < 0) std::wprintf(L"warning: a -MINI start had no tray icon within 20 s\n");
  }
  std::wprintf(L"%d starts each, alternating\n", runs);
  Report(L"main window visible", builds[0].shown, notepad);
  Report(L"-MINI: tray icon present", builds[0].tray, notepad);
  if (builds.size() > 1) {
    Report(L"other build: main window visible", builds[1].shown, notepad);
    Report(L"other build: -MINI: tray icon present", builds[1].tray, notepad);
    std::wprintf(L"this build against the other: window ratio %.2f, tray icon ratio %.2f\n",
                 Median(builds[0].shown) / Median(builds[1].shown), Median(builds[0].tray) / Median(builds[1].tray));
  }
  return 0;
}
