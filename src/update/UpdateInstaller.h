// The program folder's side of an update: the staging folder the downloads go
// to, the swap of staged files into place with the replaced files kept, the
// restart of the new program, and the roll-back when it does not come up. The
// order of the swap and what a start does after a cut are InstallJournal's.
//
// Layout inside the program folder (kStagingFolderName = "~update"):
//   ~update\new\<name>        verified downloads waiting to be installed
//   ~update\new\<name>.part   a download in progress
//   ~update\old\<name>        a replaced file (a copy, for the running program),
//                             kept until the new program runs
//   ~update\journal           written before the first move; removed by the
//                             new program (ConfirmUpdateStarted) as its sign of
//                             life, once its message loop has run
//   ~update\failed\<name>     a new file a roll-back could not delete
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "update/UpdateInfo.h"

namespace kx::update {

// Exit code of a process the tests' failure point stopped.
inline constexpr UINT kStoppedForTestExitCode = 0x5707;

struct InstallError {
  std::wstring path;  // the file that could not be put in place
  DWORD error = 0;
};

class UpdateInstaller {
 public:
  // programFolder ends with "\".
  explicit UpdateInstaller(std::wstring programFolder);

  const std::wstring& ProgramFolder() const { return programFolder_; }
  std::wstring StagingFolder() const;  // ends with "~update\"
  std::wstring StagedPath(const std::string& name) const;
  std::wstring PartialPath(const std::string& name) const;
  std::wstring TargetPath(const std::string& name) const;
  std::wstring JournalPath() const;

  // Creates the folders a staged or partial file of that name needs.
  bool PrepareStagedFolder(const std::string& name) const;
  // Removes ~update\new with everything in it (finished and partial downloads).
  void RemoveDownloads() const;
  // Renames a finished download (its ".part" file) to its staged name, on the
  // disk on return; tried again for a while when a scanner holds the fresh
  // file. False (with the error set) when it cannot be done.
  bool PromoteDownload(const std::string& name) const;

  // True when every staged file still has its listed size and SHA-256.
  bool StagedFilesIntact(const std::vector<UpdateFileEntry>& files) const;

  // Puts the staged files in place. Each replaced file moves to ~update\old
  // first; a failure puts back everything moved so far and returns false.
  // runningProgram (a full path) is only copied there: the new program swaps
  // itself in after this one has ended (Restart). On success the journal
  // waits for the new program's start.
  bool Install(const std::vector<UpdateFileEntry>& files, const std::wstring& runningProgram, InstallError* error);

  // Undoes an Install from its journal: the kept files go back, files the
  // update added are deleted, the journal and ~update are removed.
  bool RollBack();

  // True when this run is the first start of installed files, which confirms
  // once it runs.
  bool TrialPending() const;

  // Restarts after an Install: when the running program is to be swapped,
  // starts the staged one, which finishes the install once this process has
  // ended (RunUpdateFinisher); otherwise RestartAndConfirm. False when the
  // update was rolled back.
  bool Restart(const std::wstring& executable, const std::wstring& parameters, DWORD timeoutMs);

  // Starts executable with parameters and waits until the new program confirms
  // (the journal disappears). When the start fails, or the new program ends
  // without confirming, rolls back and starts the restored program instead.
  // Returns true when the new program confirmed or is still running at timeout
  // (should it die later, its next start rolls back).
  bool RestartAndConfirm(const std::wstring& executable, const std::wstring& parameters, DWORD timeoutMs);

 private:
  std::wstring programFolder_;
};

// Called by the new program once its message loop runs: confirms an
// installed update and removes the files the previous version left in
// ~update\old. Returns false while some of them are still in use (the old
// program is still ending); call again later. Downloads in ~update\new are left
// alone.
bool ConfirmUpdateStarted(const std::wstring& programFolder);

// Called first at start: when this is the new program started from
// ~update\new to finish an install, swaps it in, starts the installed version,
// waits for its sign of life (rolling back without one) and gives the exit
// code. Nothing for any other start.
std::optional<int> RunUpdateFinisher();

// Called at start, before anything reads the program's files: finishes the
// trial of an installed update or undoes an install that was cut short or
// whose first start died. True when the running executable was itself put
// back: this process must hand over to it (HandOverToRestoredVersion) and end.
bool RecoverInterruptedUpdate();

// Starts the program file again with this process's arguments.
bool HandOverToRestoredVersion();

// Starts "executable" parameters with the program folder as current folder.
bool StartProgram(const std::wstring& executable, const std::wstring& parameters, HANDLE* process);

// Deletes a folder tree; true when it is gone. The folder itself and every
// entry in it are removed as what they are: a link loses only itself, and
// nothing it points at is entered.
bool DeleteTree(const std::wstring& folder);

}  // namespace kx::update
