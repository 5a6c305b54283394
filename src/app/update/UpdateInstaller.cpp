#include "app/update/UpdateInstaller.h"

#include "app/update/UpdateCrypto.h"
#include "platform/Utf8.h"
#include "platform/Handles.h"
#include "platform/Paths.h"

namespace kx::update {
namespace {

std::wstring Long(const std::wstring& path) { return ToExtendedPath(path); }

// Creates every folder on the way to path's parent.
bool CreateParentFolders(const std::wstring& path) {
  // Recurses up to the first existing folder and creates the missing ones on the way back: for
  // C:\P\a\b.dll with only C:\P present, C:\P\a is made.
  std::size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return true;
  std::wstring parent = path.substr(0, slash);
  DWORD attributes = ::GetFileAttributesW(Long(parent).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!CreateParentFolders(parent)) return false;
  // A folder another process made between the test and the create counts as made.
  return ::CreateDirectoryW(Long(parent).c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

bool FileExists(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(Long(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Without replace, a target that already exists makes the move fail.
bool Move(const std::wstring& from, const std::wstring& to, bool replace) {
  // A running executable may be renamed (not overwritten): that is how the
  // program replaces itself.
  return ::MoveFileExW(Long(from).c_str(), Long(to).c_str(),
                       MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0)) != 0;
}

// Clears a read-only attribute that would refuse the delete; a file already gone counts as
// deleted.
bool DeleteFileAnyway(const std::wstring& path) {
  std::wstring longPath = Long(path);
  ::SetFileAttributesW(longPath.c_str(), FILE_ATTRIBUTE_NORMAL);
  return ::DeleteFileW(longPath.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND ||
         ::GetLastError() == ERROR_PATH_NOT_FOUND;
}

std::wstring Quote(const std::wstring& path) { return L"\"" + path + L"\""; }

}  // namespace

// Removes folder and everything below it; a failing entry makes the result false but the walk goes
// on. A missing folder counts as removed.
bool DeleteTree(const std::wstring& folder) {
  std::wstring base = AddTrailingBackslash(folder);
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(::FindFirstFileW(Long(base + L"*").c_str(), &data));
  bool ok = true;
  if (find) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = base + name;
      // Never follow a link out of the tree: remove the link itself.
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        ok = DeleteTree(path) && ok;
      else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        ok = ::RemoveDirectoryW(Long(path).c_str()) && ok;
      else
        ok = DeleteFileAnyway(path) && ok;
    } while (::FindNextFileW(find.get(), &data));
  }
  find.reset();
  std::wstring bare = base.substr(0, base.size() - 1);
  if (::RemoveDirectoryW(Long(bare).c_str())) return ok;
  DWORD error = ::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ok : false;
}

// For C:\P\kx.exe with -MINI the command line is "C:\P\kx.exe" -MINI, started in C:\P\. With
// process given, the caller receives the process handle and must close it.
bool StartProgram(const std::wstring& executable, const std::wstring& parameters, HANDLE* process) {
  std::wstring commandLine = Quote(executable);
  if (!parameters.empty()) commandLine += L" " + parameters;
  // A bare name has no backslash: npos + 1 is 0, the folder is empty and the current one is
  // inherited.
  std::wstring folder = executable.substr(0, executable.find_last_of(L'\\') + 1);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info))
    return false;
  ::CloseHandle(info.hThread);
  if (process)
    *process = info.hProcess;
  else
    ::CloseHandle(info.hProcess);
  return true;
}

UpdateInstaller::UpdateInstaller(std::wstring programFolder) : programFolder_(AddTrailingBackslash(programFolder)) {}

std::wstring UpdateInstaller::StagingFolder() const { return programFolder_ + Widen(kStagingFolderName) + L"\\"; }

std::wstring UpdateInstaller::StagedPath(const std::string& name) const {
  return StagingFolder() + L"new\\" + Widen(name);
}

std::wstring UpdateInstaller::PartialPath(const std::string& name) const { return StagedPath(name) + L".part"; }

std::wstring UpdateInstaller::TargetPath(const std::string& name) const { return programFolder_ + Widen(name); }

std::wstring UpdateInstaller::PendingMarker() const { return StagingFolder() + L"pending"; }

bool UpdateInstaller::PrepareStagedFolder(const std::string& name) const {
  return CreateParentFolders(StagedPath(name));
}

void UpdateInstaller::RemoveDownloads() const {
  DeleteTree(StagingFolder() + L"new");
  // The staging folder itself goes when nothing else (kept files) is in it.
  ::RemoveDirectoryW(Long(StagingFolder().substr(0, StagingFolder().size() - 1)).c_str());
}

// Size is compared before the costlier hash; a missing file, a wrong size or digest, or a file
// that cannot be hashed gives false.
bool UpdateInstaller::StagedFilesIntact(const std::vector<UpdateFileEntry>& files) const {
  for (const UpdateFileEntry& file : files) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(Long(StagedPath(file.name)).c_str(), GetFileExInfoStandard, &data)) return false;
    // For example, high 1 and low 16 give 4294967312 bytes.
    std::uint64_t size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    if (size != file.size) return false;
    std::optional<Sha256Digest> digest = HashFile(StagedPath(file.name));
    if (!digest || *digest != file.sha256) return false;
  }
  return true;
}

bool UpdateInstaller::Install(const std::vector<UpdateFileEntry>& files, InstallError* error) {
  std::wstring oldFolder = StagingFolder() + L"old\\";
  // Left-overs of an earlier update are not the files this one replaces.
  DeleteTree(oldFolder);
  ::DeleteFileW(Long(PendingMarker()).c_str());

  std::vector<UpdateFileEntry> done;
  auto fail = [&](const std::wstring& path) {
    // The error is read before RollBack's own calls can change it.
    if (error) *error = InstallError{path, ::GetLastError()};
    RollBack(done);
    return false;
  };
  for (const UpdateFileEntry& file : files) {
    std::wstring target = TargetPath(file.name);
    std::wstring kept = oldFolder + Widen(file.name);
    if (!CreateParentFolders(target)) return fail(target);
    if (FileExists(target)) {
      if (!CreateParentFolders(kept) || !Move(target, kept, false)) return fail(target);
    }
    // Added before the staged move so that, if that move fails, RollBack still restores the target
    // already renamed into old\.
    done.push_back(file);
    if (!Move(StagedPath(file.name), target, false)) return fail(target);
  }
  // Written only after every file is in place; while it exists the new program has not confirmed
  // its start.
  UniqueFileHandle marker(::CreateFileW(Long(PendingMarker()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!marker) return fail(PendingMarker());
  marker.reset();
  DeleteTree(StagingFolder() + L"new");
  return true;
}

bool UpdateInstaller::RollBack(const std::vector<UpdateFileEntry>& files) {
  std::wstring oldFolder = StagingFolder() + L"old\\";
  bool ok = true;
  // Newest first, so that a file named twice along the way ends as it began.
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    std::wstring target = TargetPath(it->name);
    std::wstring kept = oldFolder + Widen(it->name);
    // A target with a kept original gets it back, the new file being deleted or renamed aside as
    // .failed first. Without a kept copy, the target counts as added by the update only when its
    // staged file is gone, so the move into place did happen.
    if (FileExists(kept)) {
      // The new file may be the executable that just failed: still moveable.
      if (FileExists(target) && !DeleteFileAnyway(target)) {
        ok = Move(target, StagedPath(it->name) + L".failed", true) && ok;
      }
      ok = Move(kept, target, true) && ok;
    } else if (FileExists(target) && !FileExists(StagedPath(it->name))) {
      // Added by the update: nothing to restore, so it goes.
      ok = DeleteFileAnyway(target) && ok;
    }
  }
  ::DeleteFileW(Long(PendingMarker()).c_str());
  // When any restore failed, the staging folder stays with the originals still in old\.
  if (ok) DeleteTree(StagingFolder());
  return ok;
}

// Polls every 100 ms: a vanished marker, or a program still running at the deadline, counts as
// started. A program that ends with the marker still there, or that cannot start, is rolled back
// and started again.
bool UpdateInstaller::RestartAndConfirm(const std::vector<UpdateFileEntry>& files, const std::wstring& executable,
                                        const std::wstring& parameters, DWORD timeoutMs) {
  HANDLE rawProcess = nullptr;
  if (StartProgram(executable, parameters, &rawProcess)) {
    UniqueKernelHandle process(rawProcess);
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
      if (!FileExists(PendingMarker())) return true;
      DWORD wait = ::WaitForSingleObject(process.get(), 100);
      if (wait == WAIT_OBJECT_0) {
        if (!FileExists(PendingMarker())) return true;
        break;  // ended without a sign of life
      }
      if (::GetTickCount64() >= deadline) return true;  // slow, but running: leave it be
    }
  }
  RollBack(files);
  StartProgram(executable, parameters, nullptr);
  return false;
}

bool ConfirmUpdateStarted(const std::wstring& programFolder) {
  UpdateInstaller installer(programFolder);
  ::DeleteFileW(Long(installer.PendingMarker()).c_str());
  std::wstring staging = installer.StagingFolder();
  if (::GetFileAttributesW(Long(staging).c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  // Only the kept files: a download may already be under way in ~update\new.
  bool gone = DeleteTree(staging + L"old");
  ::RemoveDirectoryW(Long(staging.substr(0, staging.size() - 1)).c_str());
  return gone;
}

}  // namespace kx::update
