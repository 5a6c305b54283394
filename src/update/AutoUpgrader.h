// The online updater component: fetches the signed information file, compares
// its version with the program's own, downloads and checks the files, puts them
// in place and restarts the program with "-MINI". Transfers run on a worker
// thread; every event reaches the owner on the thread that created the
// component (the GUI thread), through a hidden message window it owns.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Version.h"
#include "update/HttpClient.h"
#include "update/UpdateInfo.h"
#include "update/UpdateInstaller.h"
#include "update/UpdateSettings.h"

namespace kx::update {

namespace detail {
struct UpdateJob;
struct WorkerEvent;
}  // namespace detail

struct BeginUpgradeEvent {
  std::wstring upgradeMsg;          // "Version x.yy" of the information file
  int upgradeMethod = 0;            // always 0: files are replaced in place
  std::vector<std::wstring> files;  // names relative to the program folder
  bool canUpgrade = false;          // answer: true starts the download
};

struct ProgressEvent {
  std::wstring fileUrl;
  std::uint64_t fileSize = 0;
  std::uint64_t bytesRead = 0;
  std::uint32_t elapsedTime = 0;        // ms since the download began
  std::uint32_t estimatedTimeLeft = 0;  // ms, for all files
  std::uint8_t percentsDone = 0;        // of this file
  std::uint8_t totalPercentsDone = 0;   // of all files
  float transferRate = 0;               // bytes per second
};

struct EndUpgradeEvent {
  bool restartImmediately = false;  // answer: true installs and restarts now
};

struct HostUnreachableEvent {
  std::wstring url;
  std::wstring hostname;
};

struct LostFileEvent {
  std::wstring fileUrl;
  int errorCode = 0;  // HTTP status, or a Win32 error for a refused file
  // The server answered, but what came is not what the signed information file
  // lists (or it could not be put in place): the update was refused and the
  // program folder is as it was. False for a file the server did not deliver.
  bool refused = false;
  bool continueUpgrade = false;  // answer; an incomplete update is never installed
};

struct AutoUpgraderOptions {
  std::wstring programFolder;      // where the files go; ends with "\"
  std::wstring restartExecutable;  // started after the install
  std::wstring restartParameters = L"-MINI";
  std::string ownVersion = KX_VERSION_TEXT;  // what the build was published as
  std::wstring infoPath = kInfoFilePath;
  UpdateSettings settings;         // server and public key
  UINT firstCheckDelayMs = 10000;  // the automatic check's first interval
  UINT retryDelayMs = 900000;      // after an automatic check found no server
  HttpTimeouts timeouts;
  DWORD restartConfirmTimeoutMs = 30000;
  std::function<bool()> isOnline;      // default: IsNetworkConnected
  std::function<void()> closeProgram;  // default: post WM_QUIT to this thread
};

// Options for the running program: its own folder and executable, settings
// from the registry.
AutoUpgraderOptions DefaultAutoUpgraderOptions();

class AutoUpgrader {
 public:
  enum class State { kIdle, kChecking, kAsking, kDownloading, kRestarting };

  explicit AutoUpgrader(AutoUpgraderOptions options);
  ~AutoUpgrader();
  AutoUpgrader(const AutoUpgrader&) = delete;
  AutoUpgrader& operator=(const AutoUpgrader&) = delete;

  // Events; each runs on the GUI thread.
  std::function<void(BeginUpgradeEvent&)> onBeginUpgrade;
  std::function<void(const ProgressEvent&)> onProgress;
  std::function<void(EndUpgradeEvent&)> onEndUpgrade;
  std::function<void()> onNoUpdateAvailable;
  std::function<void(const HostUnreachableEvent&)> onHostUnreachable;
  std::function<void()> onConnLost;
  std::function<void(LostFileEvent&)> onLostFile;
  std::function<void()> onAborted;

  // Confirms the first start of an installed update once the message loop
  // runs, or clears what an earlier update left, and arms the automatic check
  // (when it is on and has not run in this run). Call once the events are
  // bound.
  void Start();

  // Starts a check and returns at once; false (nothing done) while a check,
  // a question or a transfer is under way.
  bool CheckNow();

  // Stops any transfer, removes partly downloaded files and fires onAborted
  // before it returns.
  void Abort();

  // Switching off stops the automatic-check timer for the rest of the run.
  void SetAutoCheck(bool on);
  bool AutoCheck() const { return autoCheck_; }

  State state() const { return state_; }
  // True once the files are installed and the program has been asked to close.
  bool RestartPending() const { return restartPending_; }
  // Starts the new program with the restart parameters and waits for its sign
  // of life, rolling back when it fails. Call after the main window is gone
  // (the new instance must not find it); the destructor calls it otherwise.
  bool CompleteRestart();

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void OnTimer(UINT_PTR id);
  void OnWorkerEvents(std::uint32_t jobId);
  void Dispatch(detail::WorkerEvent& event);
  // Runs a failure event; when its handler did not abort, aborts.
  void ReportFailure(const std::function<void()>& fire);
  void ArmAutoCheck(UINT intervalMs);
  // Confirms an installed update and removes the old files, retrying while
  // the previous version still holds them.
  void ConfirmOrRetry();
  void StartCheck();
  void StartDownload();
  void Install();
  void CancelJob();

  AutoUpgraderOptions options_;
  UpdateInstaller installer_;
  HWND window_ = nullptr;
  bool autoCheck_ = true;
  bool autoCheckStarted_ = false;
  bool automaticCheck_ = false;
  bool timerArmed_ = false;
  bool restartPending_ = false;
  bool restartDone_ = false;
  int cleanupTries_ = 0;
  State state_ = State::kIdle;
  std::uint32_t nextJobId_ = 1;
  std::uint32_t runId_ = 0;  // changes with every check and abort
  std::shared_ptr<detail::UpdateJob> job_;
  std::vector<UpdateFileEntry> files_;
};

}  // namespace kx::update
