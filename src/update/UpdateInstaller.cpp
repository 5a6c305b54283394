#include "update/UpdateInstaller.h"

#include "deletion/FolderPurge.h"
#include "update/InstallJournal.h"
#include "update/UpdateCrypto.h"
#include "platform/Utf8.h"
#include "platform/Handles.h"
#include "platform/Paths.h"
#include "deletion/FolderPurge.h"

namespace kx::update {
namespace {

std::wstring Long(const std::wstring& path) { return ToExtendedPath(path); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Folders on the way to a file are held without delete sharing while it is
// worked on: nobody can rename one or put a link in its place meanwhile.
constexpr DWORD kShareHeld = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | SYNCHRONIZE;

bool FileExists(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(Long(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring Quote(const std::wstring& path) { return L"\"" + path + L"\""; }

// A file of the update inside the program folder, reached folder by folder:
// each folder on the way is opened as itself (never the target of a link),
// checked to lie where its name says, and held until the operation is done.
// A link anywhere on the way (a junction, a symbolic link, or a Unix link
// under Wine, which is not reported as one) stops the operation, so nothing
// outside the program folder is read, written, moved or deleted through it.
class HeldPath {
 public:
  // `relative` as the journal names it ("~update\new\help\index.html").
  // With `create`, missing folders on the way are made.
  HeldPath(const std::wstring& programFolder, const std::string& relative, bool create) {
    WalkFolder folder;
    if (!OpenWalkBase(programFolder, folder)) return;
    std::wstring rest = Widen(relative);
    for (std::size_t slash; (slash = rest.find(L'\\')) != std::wstring::npos; rest.erase(0, slash + 1)) {
      const std::wstring name = rest.substr(0, slash);
      if (name.empty() || name == L"." || name == L"..") return;
      WalkEntry next = OpenWalkEntry(folder, name, kFolderAccess, kShareHeld);
      if (next.kind == EntryKind::Unopened && create &&
          (::CreateDirectoryW(next.path.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS))
        next = OpenWalkEntry(folder, name, kFolderAccess, kShareHeld);
      if (next.kind != EntryKind::Plain || !(next.attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
      held_.push_back(std::move(folder));
      folder = std::move(next).AsFolder();
    }
    if (rest.empty() || rest == L"." || rest == L"..") return;
    parent_ = std::move(folder);
    leaf_ = std::move(rest);
    valid_ = true;
  }

  explicit operator bool() const { return valid_; }
  const WalkFolder& Parent() const { return parent_; }
  const std::wstring& Leaf() const { return leaf_; }
  std::wstring Path() const { return parent_.path + L'\\' + leaf_; }  // "\\?\" form
  // The file itself, opened as itself; Plain only when it is an ordinary
  // file where its name says.
  WalkEntry Open(DWORD access, DWORD share = kShareAll) const { return OpenWalkEntry(parent_, leaf_, access, share); }
  // Whether the name is free, or holds an ordinary file (never a link or a folder).
  bool LeafIsFreeOrFile() const {
    WalkEntry entry = Open(0);
    if (entry.kind == EntryKind::Unopened) return ::GetFileAttributesW(Path().c_str()) == INVALID_FILE_ATTRIBUTES;
    return entry.kind == EntryKind::Plain && !(entry.attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

 private:
  std::vector<WalkFolder> held_;
  WalkFolder parent_;
  std::wstring leaf_;
  bool valid_ = false;
};

bool IsHeldError(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// The program folder for the journal's sequence. Every change is on the disk
// when the call returns: a power cut after it cannot take it back. Every path
// is reached through HeldPath, so no link leads an operation outside.
class ProgramFolderFiles : public UpdateFiles {
 public:
  explicit ProgramFolderFiles(std::wstring folder) : folder_(std::move(folder)) {}

  // The error of the first operation that failed.
  DWORD FirstError() const { return firstError_; }

  bool Exists(const std::string& path) override {
    HeldPath held(folder_, path, false);
    if (!held) return false;
    WalkEntry entry = held.Open(0);
    return entry.kind == EntryKind::Plain && !(entry.attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  std::optional<std::string> Read(const std::string& path) override {
    HeldPath held(folder_, path, false);
    WalkEntry file = held ? held.Open(GENERIC_READ) : WalkEntry{};
    if (file.kind != EntryKind::Plain) return Failed<std::optional<std::string>>(std::nullopt);
    std::string content;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file.handle.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
      content.append(buffer, read);
    return content;
  }
  bool Write(const std::string& path, const std::string& content) override {
    HeldPath held(folder_, path, true);
    // Whatever had the name goes first (a link only itself): the file is
    // made new, never written through something that was there.
    if (!held || !RemoveWalkedTree(held.Parent(), held.Leaf())) return Failed(false);
    UniqueFileHandle file(::CreateFileW(held.Path().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    return (file && WriteAll(file.get(), content)) || Failed(false);
  }
  bool Append(const std::string& path, const std::string& text) override {
    HeldPath held(folder_, path, false);
    // Shared with every reader and writer of attributes: a scanner or the
    // indexer looking at the journal does not stop the append.
    WalkEntry file = held ? held.Open(FILE_APPEND_DATA) : WalkEntry{};
    if (file.kind != EntryKind::Plain) return Failed(false);
    return WriteAll(file.handle.get(), text) || Failed(false);
  }
  bool Move(const std::string& from, const std::string& to, bool replace) override {
    HeldPath source(folder_, from, false);
    HeldPath target(folder_, to, true);
    if (!source || !target || source.Open(0).kind != EntryKind::Plain || !target.LeafIsFreeOrFile())
      return Failed(false);
    // A running executable may be renamed (not overwritten): that is how the
    // program replaces itself.
    return ::MoveFileExW(source.Path().c_str(), target.Path().c_str(),
                         MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0)) ||
           Failed(false);
  }
  bool Copy(const std::string& from, const std::string& to) override {
    HeldPath source(folder_, from, false);
    HeldPath target(folder_, to, true);
    if (!source || !target || source.Open(0).kind != EntryKind::Plain ||
        !RemoveWalkedTree(target.Parent(), target.Leaf()) ||
        !::CopyFileW(source.Path().c_str(), target.Path().c_str(), TRUE))
      return Failed(false);
    // Opened only to flush it, shared with everyone: a scanner already
    // looking at the fresh copy must not make the flush fail.
    WalkEntry copy = target.Open(GENERIC_WRITE);
    return (copy.kind == EntryKind::Plain && ::FlushFileBuffers(copy.handle.get())) || Failed(false);
  }
  bool Remove(const std::string& path) override {
    HeldPath held(folder_, path, false);
    if (!held) return Failed(false);
    WalkEntry entry = held.Open(0);
    if (entry.kind == EntryKind::Plain && (entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) return Failed(false);
    entry.handle.reset();
    return RemoveWalkedTree(held.Parent(), held.Leaf()) || Failed(false);
  }
  bool RemoveTree(const std::string& folder) override {
    HeldPath held(folder_, folder, false);
    if (!held) return !FolderOnTheWayMissing(folder) ? Failed(false) : true;
    return RemoveWalkedTree(held.Parent(), held.Leaf()) || Failed(false);
  }
  void RemoveFolderIfEmpty(const std::string& folder) override {
    HeldPath held(folder_, folder, false);
    WalkEntry entry = held ? held.Open(0) : WalkEntry{};
    if (entry.kind != EntryKind::Plain || !(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    entry.handle.reset();
    RemoveEmptyFolder(held.Path());
  }
  bool LastFailureWasHeld() override { return IsHeldError(lastError_); }
  void PauseBeforeRetry(unsigned milliseconds) override { ::Sleep(milliseconds); }

 private:
  template <typename T>
  T Failed(T value) {
    lastError_ = ::GetLastError();
    if (firstError_ == 0) firstError_ = lastError_;
    return value;
  }
  static bool WriteAll(HANDLE file, const std::string& content) {
    DWORD written = 0;
    return ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
           written == content.size() && ::FlushFileBuffers(file);
  }
  // A tree whose folder on the way does not exist is gone already.
  bool FolderOnTheWayMissing(const std::string& folder) const {
    return ::GetFileAttributesW(Long(folder_ + Widen(folder)).c_str()) == INVALID_FILE_ATTRIBUTES &&
           (::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND);
  }

  std::wstring folder_;
  DWORD firstError_ = 0;
  DWORD lastError_ = 0;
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
  std::wstring trimmed = folder;
  while (trimmed.size() > 3 && trimmed.back() == L'\\') trimmed.pop_back();
  const std::size_t slash = trimmed.find_last_of(L'\\');
  if (slash == std::wstring::npos || slash + 1 >= trimmed.size()) return false;
  WalkFolder parent;
  if (!OpenWalkBase(trimmed.substr(0, slash), parent)) {
    const DWORD attributes = ::GetFileAttributesW(Long(trimmed).c_str());
    const DWORD error = ::GetLastError();
    return attributes == INVALID_FILE_ATTRIBUTES && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
  }
  return RemoveWalkedTree(parent, trimmed.substr(slash + 1));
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
  // The folders made on the way are checked as they are made (no link leads
  // the download elsewhere); whatever has the partial file's name goes, so
  // the download makes a new file there.
  HeldPath partial(programFolder_, std::string(kStagedFolder) + "\\" + name + ".part", true);
  return partial && RemoveWalkedTree(partial.Parent(), partial.Leaf());
}

void UpdateInstaller::RemoveDownloads() const {
  ProgramFolderFiles folder(programFolder_);
  folder.RemoveTree(kStagedFolder);
  // The staging folder itself goes when nothing else (kept files) is in it.
  folder.RemoveFolderIfEmpty(kStagingFolderName);
}

bool UpdateInstaller::PromoteDownload(const std::string& name) const {
  ProgramFolderFiles folder(programFolder_);
  PatientFiles patient(folder);
  const std::string staged = std::string(kStagedFolder) + "\\" + name;
  return patient.Move(staged + ".part", staged, true);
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
