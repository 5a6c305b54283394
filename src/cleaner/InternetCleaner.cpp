#include "cleaner/InternetCleaner.h"

#include <chrono>
#include <random>

#include "cleaner/FileFinder.h"
#include "platform/Handles.h"
#include "platform/Libraries.h"
#include "platform/Paths.h"
#include "deletion/FolderPurge.h"
#include "ui/DecimalText.h"

namespace kx {
namespace {

std::string ToUtf8(const std::wstring& text) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring FromUtf8(const char* text) {
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  return out;
}

// The system's text for an error code, without the trailing full stop and
// line break, so it can be joined into a sentence.
std::wstring SystemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n ? std::wstring(buffer, n) : L"System error " + DecimalText(code);
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) text.pop_back();
  return text;
}

// Registry paths are written with a leading "\" (relative to the root key).
std::wstring SubkeyOf(const std::wstring& key) {
  size_t start = key.find_first_not_of(L'\\');
  return start == std::wstring::npos ? std::wstring() : key.substr(start);
}

std::wstring ShellFolder(const wchar_t* valueName) {
  DWORD bytes = 0;
  const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  if (::RegGetValueW(HKEY_CURRENT_USER, kShellFoldersKey, valueName, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
    return {};
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (::RegGetValueW(HKEY_CURRENT_USER, kShellFoldersKey, valueName, flags, nullptr, text.data(), &bytes) !=
      ERROR_SUCCESS)
    return {};
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

void WriteZeros(HANDLE file, DWORD count, const std::wstring& path) {
  static constexpr std::array<char, 256> kZeroBlock{};
  DWORD written = 0;
  if (!::WriteFile(file, kZeroBlock.data(), count, &written, nullptr) || written != count)
    throw CleanupError(L"Cannot write file \"" + path + L"\". " + SystemErrorText(::GetLastError()));
}

void RunCleanItem(int item, const CleanContext& context, PurgeTally& removed) {
  switch (item) {
    case 0:
      ResetRegistryKey(HKEY_CURRENT_USER, kTypedUrlsKey, 1);
      break;
    case 1: {
      FileFinder finder;
      finder.FileName = L"index.dat";
      finder.Location = GetDirHistory() + L";" + GetDirCache() + L";" + GetDirCookies();
      finder.OnFileMatch = FindSFileFileMatch;
      finder.Execute();
      break;
    }
    case 2:
      // An empty value names no folder: DeleteFolderTree does nothing then.
      removed += DeleteFolderTree(GetDirCache(), context.stop);
      break;
    case 3:
      EraseFormData(context.appFolder, context.ntFamily);
      break;
    case 4:
      removed += DeleteFolderTree(GetDirHistory(), context.stop);
      break;
  }
}

}  // namespace

CleanupError::CleanupError(std::wstring text) : std::runtime_error(ToUtf8(text)), text_(std::move(text)) {}

void RunInternetClean(CleanView& view, const CleanContext& context) {
  view.SetCleanBtnEnabled(false);
  view.SetGaugeMax(kCleanItemCount);
  view.SetGaugeValue(0);
  view.ProcessMessages();
  std::mt19937 random(static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<unsigned> pause(0, kCleanPauseRange - 1);
  auto stopped = [&] { return context.stop && context.stop->load(); };
  PurgeTally removed;
  std::vector<Browser> browsers;
  std::vector<BrowserOutcome> outcomes;
  try {
    browsers = FindBrowsers(context.browserRoots);
    for (const Browser& browser : browsers) outcomes.push_back(BrowserOutcome{browser.name, {}, 0, {}, {}});
    for (int item = 0; item < kCleanItemCount && !stopped(); ++item) {
      if (view.IsItemChecked(item)) {
        RunCleanItem(item, context, removed);
        for (size_t i = 0; i < browsers.size() && !stopped(); ++i) {
          if (!outcomes[i].skipped.empty()) continue;
          // Asked again before every item: a browser started meanwhile is
          // left alone from then on.
          if (IsBrowserRunning(browsers[i])) {
            outcomes[i].skipped = RunningBrowserText(browsers[i]);
            continue;
          }
          CleanBrowserItem(browsers[i], item, outcomes[i], context.stop);
        }
      }
      view.Pause(pause(random));
      view.SetGaugeValue(item + 1);
      view.ProcessMessages();
    }
  } catch (const CleanupError& error) {
    view.ReportError(error.Text());
  } catch (const std::exception& error) {
    view.ReportError(FromUtf8(error.what()));
  }
  std::uint64_t entries = 0;
  bool incomplete = !removed.refusal.empty();
  for (const BrowserOutcome& outcome : outcomes) {
    removed += outcome.files;
    entries += outcome.entries;
    incomplete = incomplete || !outcome.skipped.empty() || !outcome.problems.empty();
  }
  if (incomplete) view.ReportIncomplete();
  view.ShowSummary(CleanSummaryText(removed, entries, outcomes));
  // Enabled again after an error too, so the page stays usable.
  view.SetCleanBtnEnabled(true);
}

std::wstring CleanSummaryText(const PurgeTally& files, std::uint64_t entries,
                              const std::vector<BrowserOutcome>& outcomes) {
  // Tenths of a megabyte, rounded; at least 0.1 when anything at all went.
  std::uint64_t tenths = (files.bytes * 10 + 524288) / 1048576;
  if (tenths == 0 && files.bytes > 0) tenths = 1;
  std::wstring text = L"Removed " + DecimalText(files.files) + (files.files == 1 ? L" file (" : L" files (") +
                      DecimalText(tenths / 10) + L"." + DecimalText(tenths % 10) + L" MB) and " + DecimalText(entries) +
                      (entries == 1 ? L" history or form entry." : L" history and form entries.");
  // The cache or history folder the scope guard would not empty, said once.
  if (!files.refusal.empty()) text += L"\r\n" + files.refusal;
  // Every part that was left, however many: the user decides what to do about each.
  for (const BrowserOutcome& outcome : outcomes) {
    if (!outcome.skipped.empty()) text += L"\r\n" + outcome.skipped;
    for (const std::wstring& problem : outcome.problems) text += L"\r\nNot cleaned: " + problem;
  }
  return text;
}

void ResetRegistryKey(HKEY root, const std::wstring& key, int recreate) {
  const std::wstring subkey = SubkeyOf(key);
  if (subkey.empty()) return;  // never the root key itself
  {
    UniqueKey existing;
    if (::RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ, existing.put()) != ERROR_SUCCESS) return;
  }
  ::RegDeleteTreeW(root, subkey.c_str());
  if (recreate != 1) return;
  UniqueKey created;
  if (::RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, created.put(), nullptr) !=
      ERROR_SUCCESS)
    throw CleanupError(L"Failed to create key " + key);
}

WipePlan PlanWipe(std::uint64_t size) {
  return WipePlan{size / kWipeBlockSize, static_cast<std::uint32_t>(size % kWipeBlockSize)};
}

void WipeFile(const std::wstring& path) {
  UniqueFileHandle opened(::CreateFileW(ToExtendedPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!opened) throw CleanupError(L"Cannot open file \"" + path + L"\". " + SystemErrorText(::GetLastError()));
  WipeOpenedFile(opened.get(), path);
}

void WipeOpenedFile(HANDLE opened, const std::wstring& path) {
  // The same file object, whatever its name now leads to. (Wine reopens by
  // the name the file was opened with, so the identity is checked below.)
  UniqueFileHandle file(::ReOpenFile(opened, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0));
  if (!file) throw CleanupError(L"Cannot open file \"" + path + L"\". " + SystemErrorText(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION checked{}, info{};
  if (!::GetFileInformationByHandle(opened, &checked) || !::GetFileInformationByHandle(file.get(), &info))
    throw CleanupError(L"Cannot read the size of file \"" + path + L"\". " + SystemErrorText(::GetLastError()));
  // Another file than the one checked, a link, or a file with another name
  // somewhere else: not ours to wipe.
  const bool sameFile = info.dwVolumeSerialNumber == checked.dwVolumeSerialNumber &&
                        info.nFileIndexHigh == checked.nFileIndexHigh && info.nFileIndexLow == checked.nFileIndexLow;
  if (!sameFile || info.nNumberOfLinks != 1 || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size))
    throw CleanupError(L"Cannot read the size of file \"" + path + L"\". " + SystemErrorText(::GetLastError()));
  const WipePlan plan = PlanWipe(static_cast<std::uint64_t>(size.QuadPart));
  for (std::uint64_t block = 0; block < plan.fullBlocks; ++block) WriteZeros(file.get(), kWipeBlockSize, path);
  if (plan.remainder) WriteZeros(file.get(), plan.remainder, path);
}

void FindSFileFileMatch(const std::wstring& folder, const WIN32_FIND_DATAW&, HANDLE file) {
  // Through the handle the finder checked, never reopened by name. The error
  // text names the file as "Index.dat" whatever the letter case found.
  WipeOpenedFile(file, folder + L"Index.dat");
}

void EraseFormData(const std::wstring& appFolder, bool ntFamily) {
  if (!ntFamily) return;
  ::RegDeleteTreeW(HKEY_CURRENT_USER, SubkeyOf(kIntelliFormsKey).c_str());
  // Only the program's own folder: without a full folder there is no library
  // to load, never one found along the search path.
  if (!IsFullPath(appFolder)) return;
  HMODULE library = LoadLibraryByFullPath(AddTrailingBackslash(appFolder) + L"NTAMK.dll");
  if (!library) return;
  // Not freed: the library stays loaded until the program ends.
  using NtamkEntry = void(WINAPI*)();
  if (auto entry = LibraryExport<NtamkEntry>(library, "NTAMK")) entry();
}

bool IsNtFamily() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  return ::GetVersionExW(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

std::wstring GetDirCache() { return ShellFolder(L"Cache"); }
std::wstring GetDirCookies() { return ShellFolder(L"Cookies"); }
std::wstring GetDirHistory() { return ShellFolder(L"History"); }

}  // namespace kx
