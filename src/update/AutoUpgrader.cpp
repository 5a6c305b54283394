/*
 * Runs the update cycle on the GUI thread and hands network work to detached worker threads.
 * StartCheck and StartDownload each create a fresh UpdateJob shared with one thread. The worker
 * queues WorkerEvents under the job's mutex and wakes the window; WindowProc passes the wake to
 * OnWorkerEvents, which feeds Dispatch. Dispatch moves state_ from kChecking through kAsking and
 * kDownloading to kRestarting, asking the owner's handlers at each step. runId_ lets code that
 * called a handler notice an abort made meanwhile, and CancelJob cuts a worker off without waiting
 * for it.
 */
#include "update/AutoUpgrader.h"

#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "deletion/FolderPurge.h"
#include "update/NetworkState.h"
#include "update/UpdateCrypto.h"
#include "platform/Utf8.h"
#include "platform/Handles.h"
#include "platform/Paths.h"
#include "ui/MessageOrigin.h"
#include "ui/WindowMessages.h"

namespace kx::update {
namespace {

constexpr wchar_t kWindowClass[] = L"KxAutoUpgraderWindow";
constexpr UINT kConfirmDelayMs = 500;
// OnTimer retries cleanup every 2000 ms up to 30 times, which gives the previous version about 60
// s to release its files.
constexpr UINT kCleanupIntervalMs = 2000;
constexpr int kCleanupTries = 30;
// Error codes of the file-lost event for a file that arrived but is not what
// the signed information file describes.
constexpr int kBadSignature = static_cast<int>(0x80090006);  // NTE_BAD_SIGNATURE
constexpr int kBadContent = ERROR_INVALID_DATA;

}  // namespace

namespace detail {

// One message from a worker to the GUI thread. Only the fields that suit the kind are filled: info
// for kInfo, errorCode and refused for kLostFile, and progress for kProgress.
struct WorkerEvent {
  enum class Kind { kInfo, kHostUnreachable, kConnLost, kLostFile, kProgress, kDone };
  Kind kind = Kind::kDone;
  UpdateInfo info;
  std::wstring url;
  int errorCode = 0;
  bool refused = false;  // kLostFile: see LostFileEvent::refused
  ProgressEvent progress;
};

// What a worker thread shares with the component. The component may give up
// on a job (abort) while its worker is still blocked in a network call (Wine's
// WinHTTP cannot be interrupted): the worker then finds `cancelled` set and
// leaves without touching a file or posting, whenever its call returns.
struct UpdateJob {
  UpdateJob(std::uint32_t jobId, HWND target) : id(jobId), window(target) {}

  // Each new job gets the next id, and OnWorkerEvents matches it against job_->id. A wake message
  // still queued for a replaced or cancelled job is therefore ignored.
  const std::uint32_t id;
  const HWND window;
  std::mutex mutex;
  bool cancelled = false;          // guarded by mutex
  std::deque<WorkerEvent> events;  // guarded by mutex
  // Held under the mutex so that CancelJob on the GUI thread can close and delete the file while
  // the worker is blocked in HttpGet. The write callback takes the same lock for each chunk.
  UniqueFileHandle partial;        // guarded by mutex
  std::wstring partialPath;        // guarded by mutex

  // The caller must hold the mutex, and nothing is queued after cancellation. The window is woken
  // only when the queue was empty, because OnWorkerEvents drains the whole queue per wake. For
  // example, three progress events queued before the GUI runs cost one message.
  void PostLocked(WorkerEvent event) {
    if (cancelled) return;
    bool wake = events.empty();
    events.push_back(std::move(event));
    if (wake) ::PostMessageW(window, WMAPP_UPDATE_EVENTS_WAITING, id, 0);
  }
  void Post(WorkerEvent event) {
    std::lock_guard lock(mutex);
    PostLocked(std::move(event));
  }
  bool Cancelled() {
    std::lock_guard lock(mutex);
    return cancelled;
  }
  // Closes and deletes the file being downloaded.
  void DropPartialLocked() {
    // The handle is closed before the file is removed, because RunDownload opened it with share
    // mode 0.
    partial.reset();
    if (!partialPath.empty()) RemoveOwnFile(partialPath);
    partialPath.clear();
  }
};

}  // namespace detail

namespace {

using detail::UpdateJob;
using detail::WorkerEvent;
using Kind = WorkerEvent::Kind;

WorkerEvent Event(Kind kind, std::wstring url = {}, int errorCode = 0) {
  WorkerEvent event;
  event.kind = kind;
  event.url = std::move(url);
  event.errorCode = errorCode;
  return event;
}

// A file that came but is refused, or could not be stored or put in place.
WorkerEvent Refused(std::wstring url, int errorCode) {
  WorkerEvent event = Event(Kind::kLostFile, std::move(url), errorCode);
  event.refused = true;
  return event;
}

// The event for a transfer that did not complete; none when it was stopped.
std::optional<WorkerEvent> FailureEvent(const HttpResult& result, const std::wstring& url) {
  // kHttpError reports the HTTP status as not refused, and kTooLarge counts as refused content.
  // kOk and kStopped give nothing, so a stopped transfer's cause (cancel or write error) is
  // reported by the caller.
  switch (result.outcome) {
    case HttpOutcome::kHostUnreachable:
      return Event(Kind::kHostUnreachable, url);
    case HttpOutcome::kConnectionLost:
      return Event(Kind::kConnLost, url);
    case HttpOutcome::kHttpError:
      return Event(Kind::kLostFile, url, static_cast<int>(result.status));
    case HttpOutcome::kTooLarge:
      return Refused(url, kBadContent);
    case HttpOutcome::kOk:
    case HttpOutcome::kStopped:
      break;
  }
  return std::nullopt;
}

// Every argument is taken by value, so the detached thread owns its copies. The shared_ptr keeps
// the job alive after the GUI thread drops it.
void RunCheck(std::shared_ptr<UpdateJob> job, HttpServer server, std::wstring infoPath, UpdateSettings settings,
              HttpTimeouts timeouts) {
  std::wstring url = server.UrlOf(infoPath);
  std::string content;
  // The callback returns false to end the transfer once the job is cancelled. The body is capped
  // at kMaxInfoBytes.
  HttpResult result = HttpGet(server, infoPath, kMaxInfoBytes, timeouts, [&](const void* data, std::size_t size) {
    if (job->Cancelled()) return false;
    content.append(static_cast<const char*>(data), size);
    return true;
  });
  if (result.outcome != HttpOutcome::kOk) {
    if (auto failure = FailureEvent(result, url)) job->Post(std::move(*failure));
    return;
  }
  // Nothing in the file is looked at before its signature holds; a missing or
  // broken key verifies nothing.
  std::optional<SignedContent> signedContent = SplitSignedContent(content, nullptr);
  // A key not marked valid fails the same way as a bad signature.
  if (!signedContent || !settings.publicKeyValid ||
      !VerifyEcdsaP256(settings.publicKey, signedContent->signedPart, signedContent->signature)) {
    job->Post(Refused(url, kBadSignature));
    return;
  }
  // Only the verified part is parsed, never the signature block.
  std::optional<UpdateInfo> info = ParseUpdateInfo(signedContent->signedPart, nullptr);
  if (!info) {
    job->Post(Refused(url, kBadContent));
    return;
  }
  WorkerEvent event = Event(Kind::kInfo, url);
  event.info = std::move(*info);
  job->Post(std::move(event));
}

// Downloads the files in order into partial files, hashing as bytes arrive, and promotes each one
// only after its size and SHA-256 match. The first failure posts one event and ends the run, and
// kDone follows only when every file is promoted.
void RunDownload(std::shared_ptr<UpdateJob> job, HttpServer server, std::vector<UpdateFileEntry> files,
                 UpdateInstaller installer, HttpTimeouts timeouts) {
  const ULONGLONG start = ::GetTickCount64();
  std::uint64_t totalBytes = 0;
  for (const UpdateFileEntry& file : files) totalBytes += file.size;
  std::uint64_t doneBytes = 0;

  for (const UpdateFileEntry& file : files) {
    const std::wstring url = server.UrlOf(Widen(file.urlPath));
    {
      std::lock_guard lock(job->mutex);
      if (job->cancelled) return;
      // The path is recorded under the lock before the file exists, so a CancelJob from now on
      // also deletes it.
      job->partialPath = installer.PartialPath(file.name);
      // A new file, never one (or a link) that was there: PrepareStagedFolder
      // removed whatever had the name.
      if (installer.PrepareStagedFolder(file.name))
        job->partial.reset(::CreateFileW(ToExtendedPath(job->partialPath).c_str(), GENERIC_WRITE, 0, nullptr,
                                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!job->partial) {
        job->partialPath.clear();
        // The error code comes from whichever of PrepareStagedFolder or CreateFileW failed last.
        job->PostLocked(Refused(url, static_cast<int>(::GetLastError())));
        return;
      }
    }

    Sha256 hasher;
    std::uint64_t received = 0;
    // Starting at -1 makes the first report() post a 0 % event (or 100 % for an empty file).
    int lastPercent = -1;
    DWORD writeError = 0;
    auto report = [&] {
      // For example, 50000 of 200000 bytes gives 25. An event is posted only when this integer
      // changes, so there are at most 101 progress events per file.
      int percent = file.size == 0 ? 100 : static_cast<int>(received * 100 / file.size);
      if (percent == lastPercent) return;
      lastPercent = percent;
      WorkerEvent event = Event(Kind::kProgress, url);
      ProgressEvent& p = event.progress;
      p.fileUrl = url;
      p.fileSize = file.size;
      p.bytesRead = received;
      ULONGLONG elapsed = ::GetTickCount64() - start;
      p.elapsedTime = static_cast<std::uint32_t>(elapsed);
      std::uint64_t all = doneBytes + received;
      // Bytes per second over all files so far. For example, 3000000 bytes in 1500 ms gives
      // 2000000.
      p.transferRate = elapsed > 0 ? static_cast<float>(all) * 1000.0f / static_cast<float>(elapsed) : 0.0f;
      if (all > 0 && totalBytes > all)
        p.estimatedTimeLeft = static_cast<std::uint32_t>(elapsed * (totalBytes - all) / all);
      p.percentsDone = static_cast<std::uint8_t>(percent);
      p.totalPercentsDone = static_cast<std::uint8_t>(totalBytes == 0 ? 100 : all * 100 / totalBytes);
      job->Post(std::move(event));
    };
    report();
    HttpResult result =
        HttpGet(server, Widen(file.urlPath), file.size, timeouts, [&](const void* data, std::size_t size) {
          {
            // The cancel check and the write happen under one lock, so CancelJob cannot close the
            // handle between them. report() stays outside because Post takes the same
            // non-recursive mutex.
            std::lock_guard lock(job->mutex);
            if (job->cancelled) return false;
            DWORD written = 0;
            if (!::WriteFile(job->partial.get(), data, static_cast<DWORD>(size), &written, nullptr) ||
                written != size) {
              writeError = ::GetLastError();
              return false;
            }
          }
          hasher.Update(data, size);
          received += size;
          report();
          return true;
        });

    // The lock is held to the end of the loop body, so a cancel cannot interleave with promoting
    // or dropping the file.
    std::lock_guard lock(job->mutex);
    if (job->cancelled) return;
    // A file counts as whole only when the transfer completed, exactly file.size bytes arrived,
    // and the hash matches the signed entry.
    bool intact = result.outcome == HttpOutcome::kOk && received == file.size && hasher.Finish() == file.sha256;
    if (intact) {
      // On the disk before the install moves it: a power cut must not leave
      // a listed file whose content never reached the disk.
      bool flushed = ::FlushFileBuffers(job->partial.get()) != FALSE;
      job->partial.reset();
      if (!flushed || !installer.PromoteDownload(file.name)) {
        int error = static_cast<int>(::GetLastError());
        job->DropPartialLocked();
        job->PostLocked(Refused(url, error));
        return;
      }
      // Cleared after promotion so that a later DropPartialLocked or CancelJob does not remove
      // whatever now has the partial name.
      job->partialPath.clear();
      doneBytes += file.size;
      continue;
    }
    job->DropPartialLocked();
    // A local write error is reported first, then a complete transfer that failed its checks, then
    // a transport failure. A cancelled job already returned above.
    if (writeError != 0) {
      job->PostLocked(Refused(url, static_cast<int>(writeError)));
    } else if (result.outcome == HttpOutcome::kOk) {
      job->PostLocked(Refused(url, kBadContent));  // wrong size or hash
    } else if (auto failure = FailureEvent(result, url)) {
      job->PostLocked(std::move(*failure));
    }
    return;
  }
  // Posted through Post, so it is dropped if the job was cancelled after the last file.
  job->Post(Event(Kind::kDone));
}

}  // namespace

AutoUpgraderOptions DefaultAutoUpgraderOptions() {
  AutoUpgraderOptions options;
  options.programFolder = ExecutableFolder();
  options.restartExecutable = ExecutablePath();
  options.settings = ReadUpdateSettings();
  options.isOnline = ProgramNetworkCheck();
  return options;
}

AutoUpgrader::AutoUpgrader(AutoUpgraderOptions options)
    : options_(std::move(options)), installer_(options_.programFolder) {
  if (!options_.isOnline) options_.isOnline = IsNetworkConnected;
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  ::RegisterClassExW(&windowClass);  // fails harmlessly when already registered
  // A message-only window on the creating thread. `this` travels as the creation parameter and is
  // picked up in WindowProc, so the object must not move; copying is deleted.
  window_ = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
}

AutoUpgrader::~AutoUpgrader() {
  // The teardown order matters. A pending restart runs first, then the worker is cut off, then
  // half-finished downloads are removed. GWLP_USERDATA is cleared before DestroyWindow so that no
  // message during destruction reaches this object.
  if (restartPending_ && !restartDone_) CompleteRestart();
  CancelJob();
  if (state_ == State::kDownloading) installer_.RemoveDownloads();
  if (window_) {
    ::KillTimer(window_, kUpdateAutoCheckTimer);
    ::KillTimer(window_, kUpdateCleanupTimer);
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
}

LRESULT CALLBACK AutoUpgrader::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The component comes with the window's creation on this thread, into an
  // empty slot, once. A WM_NCCREATE another program sends later carries a
  // pointer of its choosing and is not taken (its posted copies never arrive:
  // ui::DropForgedPostedMessages).
  if (message == WM_NCCREATE && ::GetWindowLongPtrW(window, GWLP_USERDATA) == 0 && !ui::SentFromAnotherThread()) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Null until WM_NCCREATE stores the pointer, and again after the destructor clears it. Such
  // messages go to DefWindowProcW.
  auto* self = reinterpret_cast<AutoUpgrader*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self) {
    if (message == WM_TIMER) {
      self->OnTimer(wParam);
      return 0;
    }
    if (message == WMAPP_UPDATE_EVENTS_WAITING) {
      // wParam carries the id of the job that posted.
      self->OnWorkerEvents(static_cast<std::uint32_t>(wParam));
      return 0;
    }
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// With an update on trial, confirmation waits kConfirmDelayMs for the message loop. With no
// journal it is confirmed at once. With a journal and no trial, nothing in the folder is touched.
void AutoUpgrader::Start() {
  const bool trial = installer_.TrialPending();
  // Any other journal is left whole for the recovery of the next start.
  if (trial || ::GetFileAttributesW(ToExtendedPath(installer_.JournalPath()).c_str()) == INVALID_FILE_ATTRIBUTES) {
    // Downloads of a run that ended before installing them are of no use now.
    if (state_ == State::kIdle) installer_.RemoveDownloads();
    if (!trial)
      ConfirmOrRetry();
    else if (window_)
      ::SetTimer(window_, kUpdateConfirmTimer, kConfirmDelayMs, nullptr);
  }
  // Arms the automatic check only if it has not already run or been armed in this run.
  if (autoCheck_ && !autoCheckStarted_ && !timerArmed_) ArmAutoCheck(options_.firstCheckDelayMs);
}

void AutoUpgrader::ConfirmOrRetry() {
  if (!ConfirmUpdateStarted(installer_.ProgramFolder()) && window_) {
    // The previous version is still ending and holds its files: try again.
    cleanupTries_ = 0;
    ::SetTimer(window_, kUpdateCleanupTimer, kCleanupIntervalMs, nullptr);
  }
}

void AutoUpgrader::ArmAutoCheck(UINT intervalMs) {
  if (!window_) return;
  ::SetTimer(window_, kUpdateAutoCheckTimer, intervalMs, nullptr);
  timerArmed_ = true;
}

void AutoUpgrader::SetAutoCheck(bool on) {
  autoCheck_ = on;
  if (!on) {
    if (window_) ::KillTimer(window_, kUpdateAutoCheckTimer);
    timerArmed_ = false;
  } else if (!autoCheckStarted_ && !timerArmed_) {
    ArmAutoCheck(options_.firstCheckDelayMs);
  }
}

void AutoUpgrader::OnTimer(UINT_PTR id) {
  if (id == kUpdateConfirmTimer) {
    ::KillTimer(window_, kUpdateConfirmTimer);
    ConfirmOrRetry();
    return;
  }
  if (id == kUpdateCleanupTimer) {
    if (ConfirmUpdateStarted(installer_.ProgramFolder()) || ++cleanupTries_ >= kCleanupTries)
      ::KillTimer(window_, kUpdateCleanupTimer);
    return;
  }
  if (id != kUpdateAutoCheckTimer) return;
  if (!autoCheck_) {
    ::KillTimer(window_, kUpdateAutoCheckTimer);
    timerArmed_ = false;
    return;
  }
  // A check the user started is still running: look again at the next tick.
  if (state_ != State::kIdle || !options_.isOnline()) return;
  ::KillTimer(window_, kUpdateAutoCheckTimer);
  timerArmed_ = false;
  // Only one automatic check per run: Start and SetAutoCheck will not rearm after this. Only a
  // kHostUnreachable result rearms.
  autoCheckStarted_ = true;
  automaticCheck_ = true;
  StartCheck();
}

bool AutoUpgrader::CheckNow() {
  if (state_ != State::kIdle) return false;
  automaticCheck_ = false;
  StartCheck();
  return true;
}

void AutoUpgrader::StartCheck() {
  ++runId_;
  state_ = State::kChecking;
  files_.clear();
  // A fresh job per check, so events from an earlier job's id never match.
  job_ = std::make_shared<UpdateJob>(nextJobId_++, window_);
  std::thread(RunCheck, job_, options_.settings.server, options_.infoPath, options_.settings, options_.timeouts)
      .detach();
}

void AutoUpgrader::StartDownload() {
  // Clears leftovers first because the worker creates each partial file with CREATE_NEW.
  installer_.RemoveDownloads();
  state_ = State::kDownloading;
  job_ = std::make_shared<UpdateJob>(nextJobId_++, window_);
  // files_ and installer_ are copied for the thread, so later changes on the GUI thread do not
  // reach it.
  std::thread(RunDownload, job_, options_.settings.server, files_, installer_, options_.timeouts).detach();
}

// Under the lock it marks the job cancelled, discards queued events, and deletes the partial file.
// Dropping job_ then ends the OnWorkerEvents loop. The worker keeps its own reference until its
// network call returns.
void AutoUpgrader::CancelJob() {
  if (!job_) return;
  {
    std::lock_guard lock(job_->mutex);
    job_->cancelled = true;
    job_->events.clear();
    job_->DropPartialLocked();
  }
  job_.reset();
}

void AutoUpgrader::Abort() {
  ++runId_;
  CancelJob();
  // In kRestarting the files are already installed, so state and file list are kept.
  if (state_ != State::kRestarting) {
    if (state_ == State::kDownloading) installer_.RemoveDownloads();
    state_ = State::kIdle;
    files_.clear();
  }
  if (onAborted) onAborted();
}

void AutoUpgrader::ReportFailure(const std::function<void()>& fire) {
  // If the handler aborted, runId_ has moved on (for example 5 to 6), so no second Abort or
  // onAborted follows.
  std::uint32_t run = runId_;
  fire();
  // Every failure ends in an abort; the program's handlers usually do it.
  if (run == runId_ && state_ != State::kIdle) Abort();
}

void AutoUpgrader::OnWorkerEvents(std::uint32_t jobId) {
  // job_ is checked again on each pass, because Dispatch may reset it or start a new job with a
  // different id.
  while (job_ && job_->id == jobId) {
    WorkerEvent event;
    {
      std::lock_guard lock(job_->mutex);
      if (job_->events.empty()) return;
      event = std::move(job_->events.front());
      job_->events.pop_front();
    }
    Dispatch(event);
  }
}

void AutoUpgrader::Dispatch(WorkerEvent& event) {
  switch (event.kind) {
    case Kind::kInfo: {
      job_.reset();
      // Equal or older versions end the run as "no update".
      if (CompareVersionNumbers(event.info.version, options_.ownVersion) <= 0) {
        state_ = State::kIdle;
        if (onNoUpdateAvailable) onNoUpdateAvailable();
        return;
      }
      state_ = State::kAsking;
      files_ = event.info.files;
      BeginUpgradeEvent begin;
      begin.upgradeMsg = L"Version " + Widen(event.info.version);
      for (const UpdateFileEntry& file : files_) begin.files.push_back(Widen(file.name));
      std::uint32_t run = runId_;
      if (onBeginUpgrade) onBeginUpgrade(begin);
      // A handler that aborted or changed the state meanwhile owns the outcome, so nothing more is
      // done here.
      if (run != runId_ || state_ != State::kAsking) return;  // aborted meanwhile
      // canUpgrade starts false, so a handler that does not answer declines the update.
      if (begin.canUpgrade) {
        StartDownload();
      } else {
        state_ = State::kIdle;
        files_.clear();
      }
      return;
    }
    case Kind::kHostUnreachable: {
      // Read before the handler runs, because a handler may start a new check through CheckNow,
      // which clears it.
      bool automatic = automaticCheck_;
      HostUnreachableEvent unreachable{event.url, options_.settings.server.host};
      ReportFailure([&] {
        if (onHostUnreachable) onHostUnreachable(unreachable);
      });
      // Only an automatic check is retried after a missing server, using retryDelayMs (15 minutes
      // by default).
      if (automatic && autoCheck_ && !timerArmed_) ArmAutoCheck(options_.retryDelayMs);
      return;
    }
    case Kind::kConnLost:
      ReportFailure([&] {
        if (onConnLost) onConnLost();
      });
      return;
    case Kind::kLostFile: {
      LostFileEvent lost{event.url, event.errorCode, event.refused, false};
      ReportFailure([&] {
        if (onLostFile) onLostFile(lost);
      });
      return;
    }
    case Kind::kProgress:
      if (onProgress) onProgress(event.progress);
      return;
    case Kind::kDone: {
      job_.reset();
      EndUpgradeEvent end;
      std::uint32_t run = runId_;
      if (onEndUpgrade) onEndUpgrade(end);
      // The handler may have aborted, which resets the state, and then nothing is installed.
      if (run != runId_ || state_ != State::kDownloading) return;
      if (end.restartImmediately) {
        Install();
      } else {
        // Declining discards the verified downloads and installs nothing.
        installer_.RemoveDownloads();
        state_ = State::kIdle;
        files_.clear();
      }
      return;
    }
  }
}

void AutoUpgrader::Install() {
  InstallError error;
  // Staged files are checked again just before installing. If they fail, the information file's
  // URL is reported with kBadContent; otherwise the installer's failing path and error are
  // reported.
  bool intact = installer_.StagedFilesIntact(files_);
  if (!intact || !installer_.Install(files_, options_.restartExecutable, &error)) {
    LostFileEvent lost{intact ? error.path : options_.settings.server.UrlOf(options_.infoPath),
                       intact ? static_cast<int>(error.error) : kBadContent, true, false};
    ReportFailure([&] {
      if (onLostFile) onLostFile(lost);
    });
    return;
  }
  // From here Abort no longer resets the state, and the restart itself waits for CompleteRestart
  // after the main window is gone.
  state_ = State::kRestarting;
  restartPending_ = true;
  if (options_.closeProgram)
    options_.closeProgram();
  else
    ::PostQuitMessage(0);
}

bool AutoUpgrader::CompleteRestart() {
  if (!restartPending_ || restartDone_) return false;
  // Set before the attempt, so a failed restart is not tried a second time by the destructor.
  restartDone_ = true;
  return installer_.Restart(options_.restartExecutable, options_.restartParameters, options_.restartConfirmTimeoutMs);
}

}  // namespace kx::update
