#include "update/UpdateInstaller.h"

#include "deletion/FolderPurge.h"
#include "update/InstallJournal.h"
#include "update/UpdateCrypto.h"
#include "platform/Utf8.h"
#include "platform/Handles.h"
#include "platform/Paths.h"

namespace kx::update {
namespace {

std::wstring Long(const std::wstring& path) { return ToExtendedPath(path); }

// Creates every folder on the way to path's parent.
bool CreateParentFolders(const std::wstring& path) {
  std::size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return true;
  std::wstring parent = path.substr(0, slash);
  DWORD attributes = ::GetFileAttributesW(Long(parent).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!CreateParentFolders(parent)) return false;
  return ::CreateDirectoryW(Long(parent).c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

bool FileExists(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(Long(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Read-only or not; a link loses only itself.
bool DeleteFileAnyway(const std::wstring& path) { return RemoveOwnFile(path); }

std::wstring Quote(const std::wstring& path) { return L"\"" + path + L"\""; }

// The program folder for the journal's sequence. Every change is on the disk
// when the call returns: a power cut after it cannot take it back.
class ProgramFolderFiles : public UpdateFiles {
 public:
  explicit ProgramFolderFiles(std::wstring folder) : folder_(std::move(folder)) {}

  // The error of the first operation that failed.
  DWORD FirstError() const { return firstError_; }

  bool Exists(const std::string& path) override { return FileExists(Full(path)); }
  std::optional<std::string> Read(const std::string& path) override {
    UniqueFileHandle file(::CreateFileW(Long(Full(path)).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return Failed<std::optional<std::string>>(std::nullopt);
    std::string content;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) content.append(buffer, read);
    return content;
  }
  bool Write(const std::string& path, const std::string& content) override {
    return Store(path, content, CREATE_ALWAYS, GENERIC_WRITE);
  }
  bool Append(const std::string& path, const std::string& text) override {
    return Store(path, text, OPEN_EXISTING, FILE_APPEND_DATA);
  }
  bool Move(const std::string& from, const std::string& to, bool replace) override {
    std::wstring target = Full(to);
    if (!CreateParentFolders(target)) return Failed(false);
    // A running executable may be renamed (not overwritten): that is how the
    // program replaces itself.
    return ::MoveFileExW(Long(Full(from)).c_str(), Long(target).c_str(),
                         MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0)) ||
           Failed(false);
  }
  bool Copy(const std::string& from, const std::string& to) override {
    std::wstring target = Full(to);
    if (!CreateParentFolders(target) || !::CopyFileW(Long(Full(from)).c_str(), Long(target).c_str(), FALSE))
      return Failed(false);
    UniqueFileHandle file(
        ::CreateFileW(Long(target).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return (file && ::FlushFileBuffers(file.get())) || Failed(false);
  }
  bool Remove(const std::string& path) override { return DeleteFileAnyway(Full(path)) || Failed(false); }
  bool RemoveTree(const std::string& folder) override { return DeleteTree(Full(folder)); }
  void RemoveFolderIfEmpty(const std::string& folder) override { RemoveEmptyFolder(Full(folder)); }

 private:
  std::wstring Full(const std::string& path) const { return folder_ + Widen(path); }
  template <typename T>
  T Failed(T value) {
    if (firstError_ == 0) firstError_ = ::GetLastError();
    return value;
  }
  bool Store(const std::string& path, const std::string& content, DWORD disposition, DWORD access) {
    std::wstring full = Full(path);
    if (disposition == CREATE_ALWAYS && !CreateParentFolders(full)) return Failed(false);
    UniqueFileHandle file(::CreateFileW(Long(full).c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file || !::WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) ||
        written != content.size() || !::FlushFileBuffers(file.get()))
      return Failed(false);
    return true;
  }

  std::wstring folder_;
  DWORD firstError_ = 0;
};

// The tests' failure point: with KX_TEST_UPDATE_STOP_AFTER=<n> the process
// ends at once, as at a power cut, after the n-th step of an install or of a
// start's recovery. Only test builds read it.
StepHook TestStopHook() {
#ifdef KX_TEST_HOOKS
  wchar_t value[16] = {};
  DWORD n = ::GetEnvironmentVariableW(L"KX_TEST_UPDATE_STOP_AFTER", value, 16);
  if (n == 0 || n >= 16) return nullptr;
  int stopAfter = _wtoi(value);
  return [stopAfter](int step) {
    if (step == stopAfter) ::TerminateProcess(::GetCurrentProcess(), kStoppedForTestExitCode);
  };
#else
  return nullptr;
#endif
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// How long the new program waits for the old one to end before it gives up
// and puts the old version back; how long it then waits for the installed
// version's sign of life.
constexpr ULONGLONG kSwapWaitMs = 30000;
constexpr DWORD kFinisherConfirmMs = 30000;

// This process's command line without the program's own name.
std::wstring CommandTail() {
  const wchar_t* p = ::GetCommandLineW();
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

}  // namespace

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
        ok = RemoveEmptyFolder(path) && ok;
      else
        ok = DeleteFileAnyway(path) && ok;
    } while (::FindNextFileW(find.get(), &data));
  }
  find.reset();
  std::wstring bare = base.substr(0, base.size() - 1);
  return RemoveEmptyFolder(bare) && ok;
}

bool StartProgram(const std::wstring& executable, const std::wstring& parameters, HANDLE* process) {
  std::wstring commandLine = Quote(executable);
  if (!parameters.empty()) commandLine += L" " + parameters;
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

std::wstring UpdateInstaller::JournalPath() const { return programFolder_ + Widen(kJournalPath); }

bool UpdateInstaller::PrepareStagedFolder(const std::string& name) const {
  return CreateParentFolders(StagedPath(name));
}

void UpdateInstaller::RemoveDownloads() const {
  DeleteTree(StagingFolder() + L"new");
  // The staging folder itself goes when nothing else (kept files) is in it.
  RemoveEmptyFolder(StagingFolder().substr(0, StagingFolder().size() - 1));
}

bool UpdateInstaller::StagedFilesIntact(const std::vector<UpdateFileEntry>& files) const {
  for (const UpdateFileEntry& file : files) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(Long(StagedPath(file.name)).c_str(), GetFileExInfoStandard, &data)) return false;
    std::uint64_t size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    if (size != file.size) return false;
    std::optional<Sha256Digest> digest = HashFile(StagedPath(file.name));
    if (!digest || *digest != file.sha256) return false;
  }
  return true;
}

bool UpdateInstaller::Install(const std::vector<UpdateFileEntry>& files, const std::wstring& runningProgram,
                              InstallError* error) {
  ProgramFolderFiles folder(programFolder_);
  std::vector<std::string> names;
  for (const UpdateFileEntry& file : files) names.push_back(file.name);
  std::string running;
  if (runningProgram.size() > programFolder_.size() &&
      SameName(runningProgram.substr(0, programFolder_.size()), programFolder_)) {
    std::string name = Narrow(runningProgram.substr(programFolder_.size()));
    // The listed spelling, which the journal and the staged file carry.
    for (const std::string& listed : names)
      if (SameName(Widen(listed), Widen(name))) running = listed;
  }
  std::string failed;
  if (InstallStaged(folder, names, running, &failed, TestStopHook())) return true;
  if (error) *error = InstallError{failed.empty() ? JournalPath() : TargetPath(failed), folder.FirstError()};
  return false;
}

bool UpdateInstaller::RollBack() {
  ProgramFolderFiles folder(programFolder_);
  return RollBackJournal(folder).complete;
}

bool UpdateInstaller::TrialPending() const {
  ProgramFolderFiles folder(programFolder_);
  return update::TrialPending(folder);
}

bool UpdateInstaller::Restart(const std::wstring& executable, const std::wstring& parameters, DWORD timeoutMs) {
  ProgramFolderFiles folder(programFolder_);
  std::string running;
  if (!SwapPending(folder, &running)) return RestartAndConfirm(executable, parameters, timeoutMs);
  // The new program swaps itself in once this one has ended, then starts
  // and watches the installed version (RunUpdateFinisher).
  if (StartProgram(StagedPath(running), parameters, nullptr)) return true;
  RollBack();
  StartProgram(executable, parameters, nullptr);
  return false;
}

bool UpdateInstaller::RestartAndConfirm(const std::wstring& executable, const std::wstring& parameters,
                                        DWORD timeoutMs) {
  HANDLE rawProcess = nullptr;
  if (StartProgram(executable, parameters, &rawProcess)) {
    UniqueKernelHandle process(rawProcess);
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
      if (!FileExists(JournalPath())) return true;
      DWORD wait = ::WaitForSingleObject(process.get(), 100);
      if (wait == WAIT_OBJECT_0) {
        if (!FileExists(JournalPath())) return true;
        break;  // ended without a sign of life
      }
      if (::GetTickCount64() >= deadline) return true;  // slow, but running: leave it be
    }
  }
  RollBack();
  StartProgram(executable, parameters, nullptr);
  return false;
}

bool ConfirmUpdateStarted(const std::wstring& programFolder) {
  ProgramFolderFiles folder(AddTrailingBackslash(programFolder));
  return ConfirmInstalled(folder);
}

std::optional<int> RunUpdateFinisher() {
  const std::wstring self = ExecutablePath();
  const std::wstring ownFolder = ExecutableFolder();
  const std::wstring staged = Widen(kStagedFolder) + L"\\";
  if (ownFolder.size() <= staged.size() || !SameName(ownFolder.substr(ownFolder.size() - staged.size()), staged))
    return std::nullopt;
  const std::wstring programFolder = ownFolder.substr(0, ownFolder.size() - staged.size());
  ProgramFolderFiles folder(programFolder);
  std::string running;
  if (!SwapPending(folder, &running) || !SameName(Widen(running), self.substr(ownFolder.size()))) return std::nullopt;

  UpdateInstaller installer(programFolder);
  const std::wstring target = installer.TargetPath(running);
  const std::wstring parameters = CommandTail();
  // Started with the staging folder as its current folder, which would keep
  // that folder from being removed.
  ::SetCurrentDirectoryW(programFolder.c_str());
  // The old program is ending; until it has, Windows refuses the rename.
  const ULONGLONG deadline = ::GetTickCount64() + kSwapWaitMs;
  while (!FinishSwap(folder, TestStopHook())) {
    if (::GetTickCount64() >= deadline) {
      installer.RollBack();
      StartProgram(target, parameters, nullptr);
      return 1;
    }
    ::Sleep(100);
  }
  if (!installer.RestartAndConfirm(target, parameters, kFinisherConfirmMs)) return 1;
  installer.RemoveDownloads();
  return 0;
}

bool RecoverInterruptedUpdate() {
  const std::wstring programFolder = ExecutableFolder();
  ProgramFolderFiles folder(programFolder);
  Recovery recovery = RecoverAtStart(folder, TestStopHook());
  if (recovery.action != StartAction::kRolledBack) return false;
  const std::wstring self = ExecutablePath().substr(programFolder.size());
  for (const std::string& name : recovery.rollBack.restored)
    if (SameName(Widen(name), self)) return true;
  return false;
}

bool HandOverToRestoredVersion() { return StartProgram(ExecutablePath(), CommandTail(), nullptr); }

}  // namespace kx::update
