/*
 * Drives the program under test from outside its process. ProgramFolder copies the dist folder
 * into a fresh TempFolder, Program starts the executable from there and finds its main window, and
 * the window helpers find, read and click controls across the process boundary by class and text.
 * Clicks are posted and do not wait, so tests pair them with WaitUntil polling. Close posts
 * WM_CLOSE and waits for the exit code, and the destructor terminates a program still running ten
 * seconds later.
 */
#include "ProgramDriver.h"

#include <shellapi.h>

#include <stdexcept>
#include <thread>

#include "platform/Paths.h"
#include "platform/Registry.h"

namespace kx::test {

// Polls cond every 20 ms and evaluates it at least once. It returns false only when cond is still
// false past the deadline, so a call can overrun the timeout by one sleep plus one cond.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TempFolder::TempFolder() {
  wchar_t base[MAX_PATH + 1] = {};
  ::GetTempPathW(MAX_PATH, base);
  static int counter = 0;
  // The process id, a per-process counter and the tick count keep folders apart, both across test
  // processes running at once and among folders made in one process.
  path_ = AddTrailingBackslash(std::wstring(base) + L"kxtest-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                               std::to_wstring(++counter) + L"-" + std::to_wstring(::GetTickCount64()));
  ::CreateDirectoryW(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() { RemoveTree(path_); }

// Attributes are reset before each delete so that read-only entries can be removed.
void RemoveTree(const std::wstring& path) {
  std::wstring folder = AddTrailingBackslash(path);
  WIN32_FIND_DATAW fd;
  UniqueFindHandle find(::FindFirstFileW(ToExtendedPath(folder + L"*").c_str(), &fd));
  if (find) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring full = folder + name;
      ::SetFileAttributesW(ToExtendedPath(full).c_str(), FILE_ATTRIBUTE_NORMAL);
      // Only real directories are emptied recursively. A directory that is a reparse point is just
      // removed, so the tree it points to is left untouched.
      if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveTree(full);
      } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        ::RemoveDirectoryW(ToExtendedPath(full).c_str());
      } else {
        ::DeleteFileW(ToExtendedPath(full).c_str());
      }
    } while (::FindNextFileW(find.get(), &fd));
  }
  // Closes the search handle before the folder itself is removed, so no handle into the folder is
  // still open.
  find.reset();
  ::RemoveDirectoryW(ToExtendedPath(folder).c_str());
}

void WriteFile(const std::wstring& path, const std::string& content) {
  UniqueFileHandle f(::CreateFileW(ToExtendedPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) throw std::runtime_error("cannot create test file");
  DWORD written = 0;
  ::WriteFile(f.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
}

std::string ReadFile(const std::wstring& path) {
  UniqueFileHandle f(::CreateFileW(ToExtendedPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
  // A file that cannot be opened reads as empty, the same as an empty file. The share flags let it
  // read a file the program still holds open for writing.
  if (!f) return {};
  std::string content;
  char buffer[4096];
  DWORD read = 0;
  while (::ReadFile(f.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) content.append(buffer, read);
  return content;
}

bool FileExists(const std::wstring& path) { return PathExists(path); }

// KX_DIST_DIR must expand to a narrow string literal; pasted after L"" it becomes one wide
// literal.
std::wstring DistFolder() { return AddTrailingBackslash(L"" KX_DIST_DIR); }

namespace {
// Both paths must end in a backslash, since names are appended directly. Files already in the
// target are overwritten.
void CopyTree(const std::wstring& from, const std::wstring& to) {
  ::CreateDirectoryW(to.c_str(), nullptr);
  WIN32_FIND_DATAW fd;
  UniqueFindHandle find(::FindFirstFileW((from + L"*").c_str(), &fd));
  if (!find) return;
  do {
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      CopyTree(from + name + L"\\", to + name + L"\\");
    } else {
      ::CopyFileW((from + name).c_str(), (to + name).c_str(), FALSE);
    }
  } while (::FindNextFileW(find.get(), &fd));
}
}  // namespace

// Each test gets its own copy, so deleting or adding files there leaves the dist folder as it was.
ProgramFolder::ProgramFolder() { CopyTree(DistFolder(), temp_.Path()); }

Program::Program(const std::wstring& exe, const std::wstring& args) {
  // The path is quoted so that a folder with spaces stays one argument. CreateProcessW gets a
  // writable buffer because it may modify the command line.
  std::wstring commandLine = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    throw std::runtime_error("cannot start the program");
  process_.reset(pi.hProcess);
  ::CloseHandle(pi.hThread);
  pid_ = pi.dwProcessId;
}

Program::~Program() {
  if (Running()) {
    // A program that has not exited within 10 s of the close request is terminated with code 1.
    // This also happens when it had no window to receive WM_CLOSE.
    if (Close(10s) < 0) ::TerminateProcess(process_.get(), 1);
  }
}

bool Program::Running() const { return ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

long Program::WaitExit(std::chrono::milliseconds timeout) const {
  if (::WaitForSingleObject(process_.get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  ::GetExitCodeProcess(process_.get(), &code);
  return static_cast<long>(code);
}

bool Program::WaitInputIdle(std::chrono::milliseconds timeout) const {
  return ::WaitForInputIdle(process_.get(), static_cast<DWORD>(timeout.count())) == 0;
}

HWND Program::MainWindow(std::chrono::milliseconds timeout) const {
  HWND found = nullptr;
  // The pages not on screen at a start get their controls just after the
  // window's first paint (or, started to the tray, at the loop's first turn):
  // the window counts as found once the last of them is there.
  WaitUntil(
      [&] {
        auto windows = FindTopWindows(L"KestralixEx", pid_);
        found = windows.empty() ? nullptr : windows.front();
        return found != nullptr && FindChild(found, L"Clean Selected Now") != nullptr;
      },
      timeout);
  // After a timeout this returns the last window seen, even if its button never came, or nullptr
  // if the program had no window of that class.
  return found;
}

bool Program::MainVisible() const {
  HWND w = MainWindow(1s);
  return w && ::IsWindowVisible(w);
}

long Program::Close(std::chrono::milliseconds timeout) {
  // If no main window is found within a second, no close is sent, yet the exit is still awaited.
  // The result is then -1 if the program keeps running.
  if (HWND w = MainWindow(1s)) ::PostMessageW(w, WM_CLOSE, 0, 0);
  return WaitExit(timeout);
}

std::vector<HWND> FindTopWindows(const std::wstring& className, DWORD pid) {
  struct Ctx {
    std::wstring cls;
    DWORD pid;
    std::vector<HWND> found;
  } ctx{className, pid, {}};
  ::EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* c = reinterpret_cast<Ctx*>(p);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(w, &owner);
        // A pid of 0 matches windows of any process. The class must match exactly, and all matches
        // are collected in enumeration order.
        if ((c->pid == 0 || owner == c->pid) && ClassName(w) == c->cls) c->found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&ctx));
  return ctx.found;
}

std::vector<HWND> VisibleTopWindows(const std::wstring& className, DWORD pid) {
  std::vector<HWND> visible;
  for (HWND w : FindTopWindows(className, pid))
    if (::IsWindowVisible(w)) visible.push_back(w);
  return visible;
}

// EnumChildWindows visits descendants at every depth. The first one whose whole text matches is
// returned, and an empty className accepts any class.
HWND FindChild(HWND parent, const std::wstring& text, const std::wstring& className) {
  struct Ctx {
    std::wstring text, cls;
    HWND found = nullptr;
  } ctx{text, className};
  ::EnumChildWindows(
      parent,
      [](HWND w, LPARAM p) -> BOOL {
        auto* c = reinterpret_cast<Ctx*>(p);
        if (WindowText(w) == c->text && (c->cls.empty() || ClassName(w) == c->cls)) {
          c->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&ctx));
  return ctx.found;
}

HWND FindChildOfClass(HWND parent, const std::wstring& className) {
  struct Ctx {
    std::wstring cls;
    HWND found = nullptr;
  } ctx{className};
  ::EnumChildWindows(
      parent,
      [](HWND w, LPARAM p) -> BOOL {
        auto* c = reinterpret_cast<Ctx*>(p);
        if (ClassName(w) != c->cls) return TRUE;
        c->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&ctx));
  return ctx.found;
}

std::wstring WindowText(HWND hwnd) {
  wchar_t buffer[1024] = {};
  // WM_GETTEXT reads the text across processes; GetWindowText would not for controls.
  ::SendMessageTimeoutW(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 5000, nullptr);
  // Texts longer than 1023 characters come back cut. The zeroed buffer makes a failed or timed-out
  // send read as empty.
  return buffer;
}

std::vector<std::wstring> ChildTexts(HWND parent) {
  std::vector<std::wstring> texts;
  ::EnumChildWindows(
      parent,
      [](HWND w, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<std::wstring>*>(p)->push_back(WindowText(w));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

std::wstring ClassName(HWND hwnd) {
  wchar_t buffer[256] = {};
  ::GetClassNameW(hwnd, buffer, 256);
  return buffer;
}

// The message is posted, not sent, so this returns before the button's handler runs and tests must
// wait for the effect.
void Click(HWND button) { ::PostMessageW(button, BM_CLICK, 0, 0); }

bool IsChecked(HWND checkBox) {
  DWORD_PTR result = 0;
  ::SendMessageTimeoutW(checkBox, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
  // On a failed send the result stays 0 and reads as unchecked; an indeterminate box also reads as
  // unchecked.
  return result == BST_CHECKED;
}

std::vector<std::uint32_t> ScreenPixels(HWND window) {
  RECT rc{};
  ::GetWindowRect(window, &rc);
  const int width = rc.right - rc.left, height = rc.bottom - rc.top;
  if (width <= 0 || height <= 0) return {};
  BITMAPINFO info{};
  // A negative height makes the bitmap top-down, so row 0 is the window's top edge, and 32 bits
  // give one uint32 per pixel.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  UniqueBitmap bitmap(::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  UniqueMemDc memory(::CreateCompatibleDC(screen));
  if (bitmap && memory) {
    SelectGuard select(memory.get(), bitmap.get());
    ::BitBlt(memory.get(), 0, 0, width, height, screen, rc.left, rc.top, SRCCOPY);
  }
  ::ReleaseDC(nullptr, screen);
  if (!bits) return {};
  const auto* pixels = static_cast<const std::uint32_t*>(bits);
  std::vector<std::uint32_t> copy(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  // Only the low 24 bits are kept, so pixels compare by colour alone.
  for (auto& p : copy) p &= 0xFFFFFF;
  return copy;
}

// Deletes the key's subtree, then the key itself if it still stands. Failures, such as a missing
// key, are ignored.
void DeleteKeyTree(const std::wstring& path) {
  ::RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
  ::RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
}

std::wstring ReadRegString(const std::wstring& path, const std::wstring& name, bool* exists) {
  auto key = reg::Open(HKEY_CURRENT_USER, path);
  auto value = reg::ReadString(key.get(), name);
  // An absent value reads as empty; exists tells that case apart from a stored empty string.
  if (exists) *exists = value.has_value();
  return value.value_or(L"");
}

DWORD ReadRegDword(const std::wstring& path, const std::wstring& name, bool* exists) {
  auto key = reg::Open(HKEY_CURRENT_USER, path);
  auto value = reg::ReadDword(key.get(), name);
  if (exists) *exists = value.has_value();
  return value.value_or(0);
}

void WriteRegString(const std::wstring& path, const std::wstring& name, const std::wstring& value) {
  reg::WriteString(reg::Create(HKEY_CURRENT_USER, path).get(), name, value);
}

void WriteRegDword(const std::wstring& path, const std::wstring& name, DWORD value) {
  reg::WriteDword(reg::Create(HKEY_CURRENT_USER, path).get(), name, value);
}

}  // namespace kx::test
