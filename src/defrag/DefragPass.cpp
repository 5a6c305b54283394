#include "defrag/DefragPass.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "defrag/DefragCallbacks.h"
#include "defrag/DefragMessages.h"
#include "defrag/DefragRelay.h"
#include "defrag/DefragStatus.h"

namespace kx {

namespace {

// The callbacks' texts are 8-bit in the system code page.
std::wstring Widen(const char* text) {
  if (!text || !*text) return {};
  const int length = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (length <= 1) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length) - 1);
  return wide;
}

}  // namespace

DefragWorker::DefragWorker(const DefragView& view, HWND owner, DefragLibraryLoader loadLibrary,
                           ElevationOptions elevation)
    : owner_(owner), elevation_(elevation) {
  // Read on the GUI thread before the worker exists, so the worker only ever
  // sees a finished value and never has to call back into the window.
  FetchDrivePath(view);
  elevation_.quiet = view.Unattended();
  relayed_ = PassNeedsElevatedHelper(drive_);
  // The helper loads (and checks) its own copy: this process needs none.
  if (!relayed_) {
    try {
      library_ = &loadLibrary();
    } catch (const UntrustedDefragLibrary&) {
      untrusted_ = true;
    }
  }
  lock_.emplace(drive_);
  ended_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!ended_ || !stop_) throw std::runtime_error("Could not start the defragmentation thread.");
  if (library_ && lock_->Held()) {
    library_->StopDefrag(0);
    library_->DefragInitialize(&DefragPhaseCallback, &DefragMoveCallback, &DefragAnalysisCallback, &DefragDebugCallback,
                               &DefragDrawCallback, &DefragClearCallback, DefragDebugMessages);
  }
  thread_ = std::thread([this] { Execute(); });
}

DefragWorker::~DefragWorker() {
  if (thread_.joinable()) thread_.join();
}

void DefragWorker::FetchDrivePath(const DefragView& view) {
  drive_ = DriveArgument(view.SelectedDriveText());
  DrivePath = drive_.c_str();
}

void DefragWorker::Execute() {
  if (!lock_->Held()) {
    EndPassWithReason(kReasonVolumeBusy);
  } else if (relayed_) {
    RunElevatedPass(drive_, owner_, stop_.get(), elevation_);
  } else if (untrusted_) {
    EndPassWithReason(kReasonUntrustedLibrary);
  } else {
    library_->RunDefrag(DrivePath, 2, 100, 1.0, nullptr);
  }
  lock_->Release();
  ::SetEvent(ended_.get());
}

void DefragWorker::Stop() const {
  if (!lock_->Held()) return;  // the library is another pass's
  if (relayed_) {
    ::SetEvent(stop_.get());
  } else if (library_) {
    library_->StopDefrag(0);
  }
}

bool DefragWorker::Ended() const { return ::WaitForSingleObject(ended_.get(), 0) == WAIT_OBJECT_0; }

bool DefragWorker::WaitForEnd(DWORD timeoutMs) const {
  HANDLE ended = ended_.get();
  const ULONGLONG start = ::GetTickCount64();
  for (;;) {
    DWORD wait = INFINITE;
    if (timeoutMs != INFINITE) {
      const ULONGLONG waited = ::GetTickCount64() - start;
      wait = waited >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - waited);
    }
    const DWORD woken = ::MsgWaitForMultipleObjects(1, &ended, FALSE, wait, QS_SENDMESSAGE);
    if (woken == WAIT_TIMEOUT) return false;
    if (woken != WAIT_OBJECT_0 + 1) return true;  // ended (or the wait itself failed)
    // A callback is blocked in SendMessage to this thread: peeking runs its
    // handler. Posted messages stay queued.
    MSG msg;
    ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

DefragPass::DefragPass(DefragView& view, DiskMapBitmap& map, HWND window, DefragLibraryLoader loadLibrary,
                       VolumeFacts (*probeVolume)(const std::wstring&))
    : view_(view), map_(map), window_(window), loadLibrary_(loadLibrary), probeVolume_(probeVolume) {}

DefragPass::~DefragPass() { Shutdown(); }

void DefragPass::FinishWorker() {
  if (!worker_->Ended()) worker_->Stop();
  worker_->WaitForEnd();
}

void DefragPass::Start(CompanionOffer offer) {
  if (closing_ || starting_) return;
  if (worker_) {
    // The library serves one pass at a time: let the previous one end (its
    // "Finished" runs the end-of-pass handling here) before starting again.
    starting_ = true;
    FinishWorker();
    starting_ = false;
    worker_.reset();
    // Gauge values the old pass posted must not land on the new pass.
    MSG msg;
    while (::PeekMessageW(&msg, window_, WMAPP_DEFRAG_GAUGE_VALUE, WMAPP_DEFRAG_GAUGE_VALUE, PM_REMOVE)) {
    }
    if (closing_) return;
  }

  offer_ = offer;
  view_.SetGaugeValue(0);
  view_.SetTimerEnabled(true);
  view_.SetStartEnabled(false);
  view_.SetCancelEnabled(true);
  SetDefragCallbackTarget(window_, &map_);
  try {
    worker_ = std::make_unique<DefragWorker>(view_, window_, loadLibrary_, ElevationOptions{probeVolume_, false});
    if (worker_->Library()) library_ = worker_->Library();
  } catch (...) {
    // Without a worker nothing would ever report the end of the pass.
    view_.SetTimerEnabled(false);
    view_.SetStartEnabled(true);
    view_.SetCancelEnabled(false);
    throw;
  }
}

void DefragPass::Cancel() {
  if (closing_) return;
  if (worker_) {
    worker_->Stop();
  } else if (library_) {
    library_->StopDefrag(0);  // without it no pass ever ran
  }
  map_.Clear();
}

void DefragPass::RefreshMap() {
  if (closing_) return;
  if (UniqueBitmap picture = map_.Copy()) view_.ShowDiskMap(std::move(picture));
}

LRESULT DefragPass::DeliverText(WPARAM wParam, LPARAM lParam) {
  // Taken before the closing check, so a text is never left waiting.
  std::string narrow;
  if (!TakeDefragText(wParam, lParam, narrow)) return 0;  // not from our callbacks
  if (closing_) return 0;
  const std::wstring text = Widen(narrow.c_str());
  if (lParam == kDefragTextGauge) {
    view_.SetGaugeText(text);
    // Only the gauge text arriving as "Finished" ends the pass: a label text
    // while the gauge still shows the previous pass's "Finished" does not.
    if (text == L"Finished") EndOfPass();
  } else if (lParam == kDefragTextLabel) {
    view_.SetStatusText(text);
  }
  return 0;
}

LRESULT DefragPass::DeliverGaugeValue(WPARAM wParam) {
  if (closing_) return 0;
  view_.SetGaugeValue(GaugeValue(static_cast<std::int64_t>(wParam)));
  return 0;
}

bool DefragPass::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (cutOff_ && (message == WMAPP_DEFRAG_TEXT_TICKET || message == WMAPP_DEFRAG_GAUGE_VALUE)) {
    result = 0;
    return true;
  }
  if (message == WMAPP_DEFRAG_TEXT_TICKET) {
    result = DeliverText(wParam, lParam);
    return true;
  }
  if (message == WMAPP_DEFRAG_GAUGE_VALUE) {
    result = DeliverGaugeValue(wParam);
    return true;
  }
  return false;
}

void DefragPass::EndOfPass() {
  const DefragPassOutcome outcome = TakeDefragPassOutcome();
  view_.SetTimerEnabled(false);
  // Every reason a volume was left alone stays readable after the pass.
  view_.SetStatusText(Widen(PassOutcomeText(outcome.reasons).c_str()));
  view_.SetStartEnabled(true);
  view_.SetCancelEnabled(false);
  // A pass from the page that moved nothing made the PC no faster: nothing to
  // congratulate. The run's pass makes the run's offer all the same.
  if (outcome.moves == 0 && offer_ == CompanionOffer::WhenSomethingMoved) return;
  // Modal: the library's thread waits in its SendMessage until the offer is answered.
  offering_ = true;
  view_.OfferCompanionScan();
  offering_ = false;
}

void DefragPass::Shutdown() {
  if (closing_) return;
  closing_ = true;
  // A shutdown from inside the offer (the program ending at log-off) cannot
  // wait for the library's thread, which waits for this one; its pass has
  // ended, and the destructor joins it once the offer has returned.
  if (worker_ && !offering_) {
    FinishWorker();
    // A start waiting on this worker further up the stack joins it itself.
    if (!starting_) worker_.reset();
  }
  if (DefragCallbackWindow() == window_) SetDefragCallbackTarget(nullptr, nullptr);
}

void DefragPass::RequestStop() {
  if (worker_ && !offering_ && !worker_->Ended()) worker_->Stop();
}

bool DefragPass::EndedBy(std::chrono::steady_clock::time_point deadline) {
  // During the offer the pass is over: its thread only waits for the offer.
  if (!worker_ || offering_ || closing_) return true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (worker_->WaitForEnd(static_cast<DWORD>(std::max<std::int64_t>(left.count(), 0)))) return true;
  cutOff_ = true;
  if (DefragCallbackWindow() == window_) SetDefragCallbackTarget(nullptr, nullptr);
  return false;
}

}  // namespace kx
