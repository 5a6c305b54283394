#include "deletion/PurgeScope.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdint>
#include <vector>

#include "platform/Handles.h"
#include "platform/Paths.h"
#include "deletion/SystemFolders.h"

namespace kx {
namespace {

// Windows 8 and later; the headers declare it only for newer targets.
constexpr auto kFileNormalizedNameInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(24);

// The places whose loss would cost the system, a program or the user's own
// files, with the name a refusal gives them. A folder marked `ifSetUp` is
// protected only when the system knows it (the cloud provider's folders exist
// only where it was set up); every other one must be found, or nothing is
// purged.
struct ProtectedFolder {
  const KNOWNFOLDERID* id;
  const wchar_t* name;
  bool ifSetUp = false;
};

const ProtectedFolder kProtectedFolders[] = {
    {&FOLDERID_Windows, L"Windows"},
    {&FOLDERID_System, L"system"},
    {&FOLDERID_SystemX86, L"system (32-bit)"},
    {&FOLDERID_ProgramFiles, L"Program Files"},
    {&FOLDERID_ProgramFilesX86, L"Program Files (x86)"},
    {&FOLDERID_ProgramData, L"ProgramData"},
    {&FOLDERID_Profile, L"user profile"},
    {&FOLDERID_Documents, L"Documents"},
    {&FOLDERID_Desktop, L"Desktop"},
    {&FOLDERID_Downloads, L"Downloads"},
    {&FOLDERID_Pictures, L"Pictures"},
    {&FOLDERID_Music, L"Music"},
    {&FOLDERID_Videos, L"Videos"},
    {&FOLDERID_Favorites, L"Favorites"},
    {&FOLDERID_LocalAppData, L"AppData\\Local"},
    {&FOLDERID_RoamingAppData, L"AppData\\Roaming"},
    {&FOLDERID_LocalAppDataLow, L"AppData\\LocalLow", true},
    {&FOLDERID_SavedGames, L"Saved Games", true},
    {&FOLDERID_Contacts, L"Contacts", true},
    {&FOLDERID_Links, L"Links", true},
    {&FOLDERID_SkyDrive, L"OneDrive", true},
    {&FOLDERID_SkyDriveDocuments, L"OneDrive Documents", true},
    {&FOLDERID_SkyDrivePictures, L"OneDrive Pictures", true},
    {&FOLDERID_SkyDriveMusic, L"OneDrive Music", true},
    {&FOLDERID_SkyDriveCameraRoll, L"OneDrive Camera Roll", true},
};

// The cloud provider's folders that are no known folder (a work or school
// account's), as its client publishes them to every program it starts.
const wchar_t* const kCloudFolderVariables[] = {L"OneDrive", L"OneDriveConsumer", L"OneDriveCommercial"};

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

std::wstring EnvironmentPath(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  DWORD n = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(n < value.size() ? n : 0);
  return value;
}

std::wstring NotATemporaryFolder(const std::wstring& shown) {
  return L"Nothing was deleted: " + (shown.empty() ? std::wstring(L"the folder") : shown) +
         L" is not a temporary folder.";
}

std::wstring CouldNotBeChecked(const std::wstring& name) {
  return L"Nothing was deleted: the " + name + L" folder could not be checked.";
}

// The refusal when the purge root (`volume`, `location`) is `path` or above
// it; empty when it is not, or when `path` is empty and `ifSetUp`.
std::wstring RefusalFor(DWORD volume, const std::wstring& location, const std::wstring& shown, const std::wstring& path,
                        const std::wstring& name, bool ifSetUp) {
  if (path.empty()) return ifSetUp ? std::wstring() : CouldNotBeChecked(name);
  ResolvedFolder folder;
  if (!ResolvePath(path, folder)) return CouldNotBeChecked(name);
  if (folder.volume == volume && IsSameOrAbove(location, folder.location)) return NotATemporaryFolder(shown);
  return {};
}

}  // namespace

std::wstring ResolvedLocation(HANDLE handle) {
  // The normalised name has long names where the folder was opened through
  // short ones; systems without it report the name as opened.
  std::wstring name;
  if (NameInfo(handle, kFileNormalizedNameInfo, name) || NameInfo(handle, FileNameInfo, name)) return name;
  return {};
}

std::wstring PurgeScopeRefusal(DWORD volume, const std::wstring& location, const std::wstring& shown) {
  if (location.empty() || location == L"\\") return NotATemporaryFolder(shown);
  for (const ProtectedFolder& known : kProtectedFolders) {
    std::wstring refusal = RefusalFor(volume, location, shown, KnownFolderPath(*known.id), known.name, known.ifSetUp);
    if (!refusal.empty()) return refusal;
  }
  for (const wchar_t* variable : kCloudFolderVariables) {
    std::wstring refusal = RefusalFor(volume, location, shown, EnvironmentPath(variable), L"OneDrive", true);
    if (!refusal.empty()) return refusal;
  }
  // The program's own files, wherever it was unpacked (a folder inside the
  // temporary folder included: then that folder is not emptied at all).
  std::wstring program = ExecutableFolder();
  while (program.size() > 3 && program.back() == L'\\') program.pop_back();
  return RefusalFor(volume, location, shown, program, L"program's", false);
}

}  // namespace kx
