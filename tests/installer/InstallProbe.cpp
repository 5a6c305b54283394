// The Windows-side eyes of the installer test (installer_test.sh): reads what
// the shell script cannot see from Linux, inside the test run's Wine prefix.
//
//   InstallProbe folders                  Profile=, LocalAppData=, Programs=, Temp= paths
//   InstallProbe snapshot                 the current user's whole registry, one
//                                         sorted line per key and per value
//   InstallProbe find-window <ms>         waits for the program's main window;
//                                         prints pid=, image=, title=
//   InstallProbe wait-exit <pid> <ms>     exit 0 once that process has ended
//   InstallProbe shortcut <file.lnk>      target=, arguments=, workdir= of a shortcut
//   InstallProbe run <command line>       runs a command line exactly as given (the
//                                         setup's /D= takes no quotes), waits,
//                                         and exits with its exit code
//   InstallProbe click <text> <button> <ms>
//                                         waits for a shown dialog whose title or
//                                         one of whose texts holds <text>, with an
//                                         enabled button captioned <button>, and
//                                         presses it; prints the dialog's texts
//   InstallProbe hold-window <ms>         shows no window but owns one of the
//                                         program's class that ignores WM_CLOSE,
//                                         for <ms> (a program that will not end)
//   InstallProbe close-all                closes every instance of the program
//                                         (clean-up after a failed test)
//   InstallProbe weekly-task register <exe>
//                                         registers the weekly speed-up's task as
//                                         the program's Options box does
//   InstallProbe weekly-task exists       exit 0 when the task is registered
//
// Exit code 0 on success, 1 when the thing looked for is not there, 2 on a
// usage error. Output is UTF-8.
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "ProgramDriver.h"
#include "platform/Handles.h"
#include "unattended/WeeklyTask.h"

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void Print(const std::wstring& line) {
  std::string bytes = Utf8(line) + "\n";
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring result;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
  ::CoTaskMemFree(path);
  return result;
}

int Folders() {
  Print(L"Profile=" + KnownFolder(FOLDERID_Profile));
  Print(L"LocalAppData=" + KnownFolder(FOLDERID_LocalAppData));
  Print(L"Programs=" + KnownFolder(FOLDERID_Programs));
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  if (length > 1 && temp[length - 1] == L'\\') --length;
  Print(L"Temp=" + std::wstring(temp, length));
  return 0;
}

// Control characters would break the one-line-per-entry form; escape them.
std::wstring Printable(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c < 0x20) {
      wchar_t buffer[8];
      std::swprintf(buffer, 8, L"\\x%02x", static_cast<unsigned>(c));
      out += buffer;
    } else {
      out += c;
    }
  }
  return out;
}

void DumpKey(HKEY parent, const std::wstring& path, std::vector<std::wstring>& lines) {
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS) return;
  kx::UniqueKey key(raw);
  lines.push_back(L"K " + path);

  DWORD subKeys = 0, maxSubKey = 0, values = 0, maxName = 0, maxData = 0;
  ::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values, &maxName, &maxData,
                     nullptr, nullptr);
  std::vector<wchar_t> name(std::max<DWORD>(maxName, maxSubKey) + 2);
  std::vector<BYTE> data(maxData + 2);
  for (DWORD i = 0;; ++i) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD dataLength = static_cast<DWORD>(data.size());
    DWORD type = 0;
    LONG rc = ::RegEnumValueW(key.get(), i, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength);
    if (rc == ERROR_MORE_DATA) {  // grew since the query: measure again
      name.resize(name.size() * 2 + 256);
      data.resize(data.size() * 2 + 4096);
      --i;
      continue;
    }
    if (rc != ERROR_SUCCESS) break;
    std::wstring hex;
    for (DWORD b = 0; b < dataLength; ++b) {
      wchar_t buffer[4];
      std::swprintf(buffer, 4, L"%02x", data[b]);
      hex += buffer;
    }
    lines.push_back(L"V " + path + L"\t" + Printable(std::wstring(name.data(), nameLength)) + L"\t" +
                    std::to_wstring(type) + L"\t" + hex);
  }
  std::vector<std::wstring> children;
  for (DWORD i = 0;; ++i) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    LONG rc = ::RegEnumKeyExW(key.get(), i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_MORE_DATA) {
      name.resize(name.size() * 2 + 256);
      --i;
      continue;
    }
    if (rc != ERROR_SUCCESS) break;
    children.emplace_back(name.data(), nameLength);
  }
  key.reset();
  for (const auto& child : children) DumpKey(parent, path.empty() ? child : path + L"\\" + child, lines);
}

int Snapshot() {
  std::vector<std::wstring> lines;
  DumpKey(HKEY_CURRENT_USER, L"", lines);
  std::sort(lines.begin(), lines.end());
  for (const auto& line : lines) Print(line);
  return 0;
}

std::wstring ImagePath(DWORD pid) {
  kx::UniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return {};
  wchar_t buffer[32768];
  DWORD length = 32768;
  if (!::QueryFullProcessImageNameW(process.get(), 0, buffer, &length)) return {};
  return std::wstring(buffer, length);
}

int FindWindowOfProgram(DWORD timeoutMs) {
  std::vector<HWND> found;
  kx::test::WaitUntil(
      [&] {
        found = kx::test::FindTopWindows(L"KestralixEx");
        return !found.empty();
      },
      std::chrono::milliseconds(timeoutMs));
  if (found.empty()) return 1;
  DWORD pid = 0;
  ::GetWindowThreadProcessId(found.front(), &pid);
  Print(L"pid=" + std::to_wstring(pid));
  Print(L"image=" + ImagePath(pid));
  Print(L"title=" + kx::test::WindowText(found.front()));
  return 0;
}

int WaitExit(DWORD pid, DWORD timeoutMs) {
  kx::UniqueKernelHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!process) return 0;  // already gone
  return ::WaitForSingleObject(process.get(), timeoutMs) == WAIT_OBJECT_0 ? 0 : 1;
}

int Shortcut(const wchar_t* file) {
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  int result = 1;
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link)))) {
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_PPV_ARGS(&persist)))) {
      if (SUCCEEDED(persist->Load(file, STGM_READ))) {
        wchar_t buffer[32768] = {};
        if (SUCCEEDED(link->GetPath(buffer, 32768, nullptr, SLGP_RAWPATH))) Print(L"target=" + std::wstring(buffer));
        buffer[0] = L'\0';
        link->GetArguments(buffer, 32768);
        Print(L"arguments=" + std::wstring(buffer));
        buffer[0] = L'\0';
        link->GetWorkingDirectory(buffer, 32768);
        Print(L"workdir=" + std::wstring(buffer));
        result = 0;
      }
      persist->Release();
    }
    link->Release();
  }
  ::CoUninitialize();
  return result;
}

int Run(const wchar_t* commandLine) {
  std::wstring line = commandLine;  // CreateProcessW may write to it
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return 1;
  kx::UniqueKernelHandle process(info.hProcess);
  kx::UniqueKernelHandle thread(info.hThread);
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(process.get(), &code);
  return static_cast<int>(code);
}

bool Shown(HWND window) { return ::IsWindowVisible(window) && ::IsWindowEnabled(window); }

// The texts of a dialog's shown children, in window order.
std::vector<HWND> ShownChildren(HWND dialog) {
  std::vector<HWND> children;
  ::EnumChildWindows(
      dialog,
      [](HWND w, LPARAM p) -> BOOL {
        if (::IsWindowVisible(w)) reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}

int ClickButton(const std::wstring& text, const std::wstring& caption, DWORD timeoutMs) {
  HWND dialog = nullptr;
  HWND button = nullptr;
  kx::test::WaitUntil(
      [&] {
        for (HWND candidate : kx::test::FindTopWindows(L"#32770")) {
          if (!Shown(candidate)) continue;
          bool matches = kx::test::WindowText(candidate).find(text) != std::wstring::npos;
          HWND found = nullptr;
          for (HWND child : ShownChildren(candidate)) {
            std::wstring childText = kx::test::WindowText(child);
            if (childText.find(text) != std::wstring::npos) matches = true;
            if (childText == caption && kx::test::ClassName(child) == L"Button" && ::IsWindowEnabled(child))
              found = child;
          }
          if (matches && found) {
            dialog = candidate;
            button = found;
            return true;
          }
        }
        return false;
      },
      std::chrono::milliseconds(timeoutMs));
  if (!button) return 1;
  Print(L"title=" + kx::test::WindowText(dialog));
  for (HWND child : ShownChildren(dialog)) {
    std::wstring childText = kx::test::WindowText(child);
    if (!childText.empty()) Print(L"text=" + Printable(childText));
  }
  kx::test::Click(button);
  return 0;
}

LRESULT CALLBACK StubbornWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) return 0;
  return ::DefWindowProcW(window, message, wParam, lParam);
}

int HoldWindow(DWORD ms) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = StubbornWindowProc;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"KestralixEx";
  if (!::RegisterClassW(&windowClass)) return 1;
  HWND window = ::CreateWindowExW(0, L"KestralixEx", L"stubborn", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
  if (!window) return 1;
  ::SetTimer(window, 1, ms, nullptr);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER && message.hwnd == window) break;
    ::DispatchMessageW(&message);
  }
  ::DestroyWindow(window);
  return 0;
}

int CloseAll() {
  for (HWND window : kx::test::FindTopWindows(L"KestralixEx")) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    kx::UniqueKernelHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    if (process && ::WaitForSingleObject(process.get(), 10000) != WAIT_OBJECT_0) ::TerminateProcess(process.get(), 1);
  }
  return 0;
}

int WeeklyTask(const std::wstring& what, const std::wstring& program) {
  if (what == L"register" && !program.empty()) return kx::SetWeeklySpeedUpTask(true, program) ? 0 : 1;
  if (what == L"exists") return kx::WeeklySpeedUpTaskXml() ? 0 : 1;
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Plain "\n" line ends: the script reads the output on Linux.
  _setmode(_fileno(stdout), _O_BINARY);
  std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"weekly-task" && argc >= 3) return WeeklyTask(argv[2], argc > 3 ? argv[3] : L"");
  if (command == L"folders" && argc == 2) return Folders();
  if (command == L"snapshot" && argc == 2) return Snapshot();
  if (command == L"find-window" && argc == 3) return FindWindowOfProgram(std::wcstoul(argv[2], nullptr, 10));
  if (command == L"wait-exit" && argc == 4)
    return WaitExit(std::wcstoul(argv[2], nullptr, 10), std::wcstoul(argv[3], nullptr, 10));
  if (command == L"shortcut" && argc == 3) return Shortcut(argv[2]);
  if (command == L"close-all" && argc == 2) return CloseAll();
  if (command == L"run" && argc == 3) return Run(argv[2]);
  if (command == L"hold-window" && argc == 3) return HoldWindow(std::wcstoul(argv[2], nullptr, 10));
  if (command == L"click" && argc == 5) return ClickButton(argv[2], argv[3], std::wcstoul(argv[4], nullptr, 10));
  std::fputs(
      "usage: InstallProbe folders | snapshot | find-window <ms> | wait-exit <pid> <ms> | shortcut <lnk> | run "
      "<command line> | close-all\n",
      stderr);
  return 2;
}
