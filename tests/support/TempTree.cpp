/*
 * Makes and tears down real file trees for tests. TempFolder names a fresh folder below TempRoot,
 * and its destructor passes that folder to RemoveTree. The file helpers all go through Extended,
 * so long paths work, but every path must be absolute and use backslashes. Snapshot walks a tree
 * into a sorted map, so two states of a folder compare with one equality. Under Wine, UnixPathOf,
 * RunHost and MakeUnixSymlink create host symbolic links, and RemoveUnixLink must take those away
 * before RemoveTree runs on the folder that holds them.
 */
#include "TempTree.h"

#include <atomic>
#include <stdexcept>

namespace kx::test {

std::wstring TempRoot() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  std::wstring path(buffer, n);
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

TempFolder::TempFolder(const std::wstring& prefix) {
  // Shared by every TempFolder of the process, so two folders made within the same tick still get
  // different names.
  static std::atomic<int> counter{0};
  for (;;) {
    // For example, prefix "kx", process 4242, the third folder and tick count 123456789 give
    // "kx-4242-3-56789".
    path_ = TempRoot() + L"\\" + prefix + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter) + L"-" + std::to_wstring(::GetTickCount64() % 100000);
    // A name already taken, such as a folder left by an earlier run, only sends the loop round
    // with the next counter; any other failure throws.
    if (::CreateDirectoryW(path_.c_str(), nullptr)) return;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot create a temporary folder");
  }
}

TempFolder::~TempFolder() { RemoveTree(path_); }

static std::wstring Extended(const std::wstring& path) {
  // The "\\?\" prefix lifts the MAX_PATH limit and turns off path parsing, so "." and ".." are no
  // longer resolved and forward slashes are not converted.
  return path.rfind(L"\\\\?\\", 0) == 0 ? path : L"\\\\?\\" + path;
}

void MakeFolders(const std::wstring& path) {
  // Searching from index 3 skips the backslash of the drive root, so "C:\a\b" creates "C:\a" and
  // then "C:\a\b"; failures, such as a folder that already exists, are ignored.
  for (size_t pos = path.find(L'\\', 3);; pos = path.find(L'\\', pos + 1)) {
    std::wstring part = pos == std::wstring::npos ? path : path.substr(0, pos);
    ::CreateDirectoryW(Extended(part).c_str(), nullptr);
    if (pos == std::wstring::npos) break;
  }
}

void WriteBytes(const std::wstring& path, const std::string& bytes, DWORD attributes) {
  HANDLE file =
      ::CreateFileW(Extended(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create a test file");
  DWORD written = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
  // Attributes are applied only after the content is written and the handle is closed, so a file
  // meant to be read-only can still be filled.
  if (attributes != FILE_ATTRIBUTE_NORMAL) ::SetFileAttributesW(Extended(path).c_str(), attributes);
}

std::string ReadBytes(const std::wstring& path) {
  // Every share mode is granted, so a file the program under test still holds open can be read.
  HANDLE file =
      ::CreateFileW(Extended(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  // This marker differs from the "" of an empty file, so a snapshot tells a file that cannot be
  // opened from an empty one.
  if (file == INVALID_HANDLE_VALUE) return "<unreadable>";
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read) bytes.append(buffer, read);
  ::CloseHandle(file);
  return bytes;
}

bool Exists(const std::wstring& path) {
  return ::GetFileAttributesW(Extended(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

DWORD Attributes(const std::wstring& path) { return ::GetFileAttributesW(Extended(path).c_str()); }

std::wstring CurrentFolder() {
  wchar_t buffer[MAX_PATH];
  DWORD n = ::GetCurrentDirectoryW(MAX_PATH, buffer);
  return std::wstring(buffer, n);
}

static void SnapshotInto(const std::wstring& root, const std::wstring& relative,
                         std::map<std::wstring, std::string>& out) {
  WIN32_FIND_DATAW data;
  std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
  HANDLE find = ::FindFirstFileW(Extended(folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring rel = relative.empty() ? name : relative + L"\\" + name;
    // The archive bit is masked out because writing a file sets it, which would make an untouched
    // tree and a rewritten one differ; a plain folder gives "16:<dir>".
    std::string attrs = std::to_string(data.dwFileAttributes & ~FILE_ATTRIBUTE_ARCHIVE) + ":";
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out[rel] = attrs + "<dir>";
      // A folder that is a reparse point is recorded but not entered, so a link is not followed
      // into its target.
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) SnapshotInto(root, rel, out);
    } else {
      out[rel] = attrs + ReadBytes(root + L"\\" + rel);
    }
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
}

// Keys are paths relative to root, such as "sub\file.txt". std::map keeps them sorted, so two
// snapshots compare equal whatever order the folders were listed in.
std::map<std::wstring, std::string> Snapshot(const std::wstring& root) {
  std::map<std::wstring, std::string> out;
  SnapshotInto(root, L"", out);
  return out;
}

void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileW(Extended(path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      // Attributes are cleared first, so read-only files and folders can be deleted.
      std::wstring child = path + L"\\" + name;
      ::SetFileAttributesW(Extended(child).c_str(), FILE_ATTRIBUTE_NORMAL);
      // A real folder is emptied recursively, while a folder that is a reparse point is only
      // unlinked, leaving its target's content alone. Every failure is ignored, so a locked entry
      // just stays.
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        RemoveTree(child);
      else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        ::RemoveDirectoryW(Extended(child).c_str());
      else
        ::DeleteFileW(Extended(child).c_str());
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
  }
  ::SetFileAttributesW(Extended(path).c_str(), FILE_ATTRIBUTE_NORMAL);
  ::RemoveDirectoryW(Extended(path).c_str());
}

bool RunningOnWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

std::string UnixPathOf(const std::wstring& windowsPath) {
  using Convert = char*(CDECL*)(const wchar_t*);
  auto convert = reinterpret_cast<Convert>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  // Returns "" when the export is missing, as it is outside Wine, or when the path cannot be
  // converted; the string Wine returns comes from the process heap and is freed there.
  if (!convert) return {};
  char* unix = convert(windowsPath.c_str());
  if (!unix) return {};
  std::string path = unix;
  ::HeapFree(::GetProcessHeap(), 0, unix);
  return path;
}

bool RunHost(const std::string& program, const std::vector<std::string>& args) {
  // The host program is reached through Wine's Z: drive, with slashes turned into backslashes;
  // "/bin/ln" becomes "Z:\bin\ln".
  std::wstring image = L"Z:" + std::wstring(program.begin(), program.end());
  for (auto& c : image)
    if (c == L'/') c = L'\\';
  std::string line = program;
  // Each argument is wrapped in double quotes, so a Unix path with spaces stays one argument.
  for (const auto& arg : args) line += " \"" + arg + "\"";
  std::wstring commandLine;
  // With -1 the count includes the terminator, and the buffer is kept writable because
  // CreateProcessW may modify its command line.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, nullptr, 0);
  commandLine.resize(n);
  ::MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, commandLine.data(), n);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(image.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
    return false;
  ::WaitForSingleObject(process.hProcess, 10000);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // True only means the program started: a 10-second wait that ran out, or a program that failed,
  // still returns true.
  return true;
}

bool MakeUnixSymlink(const std::wstring& target, const std::wstring& link) {
  std::string unixTarget = UnixPathOf(target);
  std::string unixLink = UnixPathOf(link);
  if (unixTarget.empty() || unixLink.empty()) return false;
  if (!RunHost("/bin/ln", {"-s", unixTarget, unixLink})) return false;
  // Wait until the new link is visible through Wine.
  for (int i = 0; i < 100 && !Exists(link); ++i) ::Sleep(10);
  return Exists(link);
}

void RemoveUnixLink(const std::wstring& link) {
  std::string unixLink = UnixPathOf(link);
  // rm -f removes the link itself, not its target, and does not fail when the link is already
  // gone; outside Wine the path is empty and nothing runs.
  if (!unixLink.empty()) RunHost("/bin/rm", {"-f", unixLink});
}

}  // namespace kx::test
