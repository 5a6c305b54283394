#include "deletion/PurgeScope.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdint>
#include <vector>

#include "platform/Handles.h"
#include "platform/Paths.h"

namespace kx {
namespace {

// Windows 8 and later; the headers declare it only for newer targets.
constexpr auto kFileNormalizedNameInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(24);

// The folders whose loss would cost the system or the user's own files.
const KNOWNFOLDERID* const kProtectedFolders[] = {
    &FOLDERID_Windows,     &FOLDERID_System,  &FOLDERID_SystemX86, &FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86,
    &FOLDERID_ProgramData, &FOLDERID_Profile, &FOLDERID_Documents, &FOLDERID_Desktop,      &FOLDERID_Downloads,
    &FOLDERID_Pictures,    &FOLDERID_Music,   &FOLDERID_Videos,    &FOLDERID_Favorites,
};

struct ResolvedFolder {
  DWORD volume = 0;
  std::wstring location;
};

bool NameInfo(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, std::wstring& name) {
  std::vector<std::uint64_t> buffer(64);  // aligned for FILE_NAME_INFO
  for (;;) {
    const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
    if (::GetFileInformationByHandleEx(handle, kind, buffer.data(), bytes)) {
      const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
      name.assign(info->FileName, info->FileNameLength / sizeof(wchar_t));
      return true;
    }
    if (::GetLastError() != ERROR_MORE_DATA || bytes >= 1u << 17) return false;
    buffer.resize(buffer.size() * 2);
  }
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// True when `outer` is `inner` or one of the folders above it.
bool IsSameOrAbove(const std::wstring& outer, const std::wstring& inner) {
  if (SamePath(outer, inner)) return true;
  std::wstring prefix = AddTrailingBackslash(outer);
  return inner.size() > prefix.size() && SamePath(prefix, inner.substr(0, prefix.size()));
}

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

// Where `path` lies, or would lie: a folder that does not exist yet resolves
// through its nearest existing parent, so a link above it still counts.
bool ResolvePath(std::wstring path, ResolvedFolder& resolved) {
  std::wstring missingTail;
  for (;;) {
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    UniqueFileHandle handle(::CreateFileW(ToExtendedPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (handle) {
      BY_HANDLE_FILE_INFORMATION info{};
      if (!::GetFileInformationByHandle(handle.get(), &info)) return false;
      resolved.volume = info.dwVolumeSerialNumber;
      resolved.location = ResolvedLocation(handle.get());
      if (resolved.location.empty()) return false;
      if (!missingTail.empty()) resolved.location = AddTrailingBackslash(resolved.location) + missingTail;
      return true;
    }
    if (!IsMissing(::GetLastError())) return false;
    size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash + 1 >= path.size() || slash < 2) return false;
    std::wstring name = path.substr(slash + 1);
    missingTail = missingTail.empty() ? name : name + L'\\' + missingTail;
    path.erase(slash + 1);
  }
}

bool ResolveKnownFolder(const KNOWNFOLDERID& id, ResolvedFolder& resolved) {
  // Without verification: a folder that does not exist (yet) is still where
  // the user's files would go.
  wchar_t* raw = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &raw);
  std::wstring path = SUCCEEDED(hr) && raw ? raw : L"";
  ::CoTaskMemFree(raw);
  return !path.empty() && ResolvePath(path, resolved);
}

}  // namespace

std::wstring ResolvedLocation(HANDLE handle) {
  // The normalised name has long names where the folder was opened through
  // short ones; systems without it report the name as opened.
  std::wstring name;
  if (NameInfo(handle, kFileNormalizedNameInfo, name) || NameInfo(handle, FileNameInfo, name)) return name;
  return {};
}

bool IsOutsidePurgeScope(DWORD volume, const std::wstring& location) {
  if (location.empty() || location == L"\\") return true;
  for (const KNOWNFOLDERID* id : kProtectedFolders) {
    ResolvedFolder folder;
    if (!ResolveKnownFolder(*id, folder)) return true;
    if (folder.volume == volume && IsSameOrAbove(location, folder.location)) return true;
  }
  return false;
}

}  // namespace kx
