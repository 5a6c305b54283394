#include "defrag/DefragCallbacks.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "defrag/DefragMessages.h"
#include "defrag/DefragStatus.h"
#include "defrag/DiskMapGeometry.h"

// The signatures must stay those the library calls.
static_assert(std::is_same_v<decltype(&kx::DefragPhaseCallback), DefragPhaseCallbackFn>);
static_assert(std::is_same_v<decltype(&kx::DefragMoveCallback), DefragMoveCallbackFn>);
static_assert(std::is_same_v<decltype(&kx::DefragAnalysisCallback), DefragAnalysisCallbackFn>);
static_assert(std::is_same_v<decltype(&kx::DefragDebugCallback), DefragDebugCallbackFn>);
static_assert(std::is_same_v<decltype(&kx::DefragDrawCallback), DefragDrawCallbackFn>);
static_assert(std::is_same_v<decltype(&kx::DefragClearCallback), DefragClearCallbackFn>);

namespace kx {

namespace {

std::atomic<HWND> targetWindow{nullptr};
std::atomic<DiskMapBitmap*> targetMap{nullptr};

// One text at a time waits here while its sender is blocked in SendMessage.
struct TextMailbox {
  std::mutex lock;
  std::uint64_t lastTicket = 0;
  std::uint64_t pendingTicket = 0;  // 0: nothing waiting
  LPARAM where = 0;
  std::string text;
};
TextMailbox mailbox;

// What the pass reported that the end of the pass needs: whether anything was
// moved, why volumes were left alone. The library announces a move before
// making it and, when the file system refuses it, says so in a debug text
// before it announces anything else: an announced move counts once the next
// announcement or the end of the pass comes without that text.
struct PassRecord {
  std::mutex lock;
  std::int64_t announced = 0;
  std::int64_t moves = 0;  // settled: carried out
  bool unsettled = false;  // the last announced move, refused or not yet known
  std::vector<std::string> reasons;
  void Reset() {
    announced = 0;
    moves = 0;
    unsettled = false;
    reasons.clear();
  }
};
PassRecord passRecord;

// The gauge value last posted, as the gauge shows it (0..100); -1: none yet.
// A real volume makes about a million draw calls, and a thread's posted queue
// holds only some ten thousand messages: only a change is posted.
std::atomic<int> lastPostedGauge{-1};

void SendText(const std::string& text, LPARAM where) {
  HWND window = targetWindow.load();
  if (!window) return;
  std::uint64_t ticket;
  {
    std::lock_guard<std::mutex> hold(mailbox.lock);
    ticket = ++mailbox.lastTicket;
    mailbox.pendingTicket = ticket;
    mailbox.where = where;
    mailbox.text = text;
  }
  ::SendMessageW(window, WMAPP_DEFRAG_TEXT_TICKET, static_cast<WPARAM>(ticket), where);
  std::lock_guard<std::mutex> hold(mailbox.lock);
  if (mailbox.pendingTicket == ticket) mailbox.pendingTicket = 0;  // not taken: the window ignored it
}

void PostProgress(std::int64_t value) {
  HWND window = targetWindow.load();
  if (!window) return;
  const int shown = GaugeValue(value);
  if (lastPostedGauge.exchange(shown) == shown) return;
  ::PostMessageW(window, WMAPP_DEFRAG_GAUGE_VALUE, static_cast<WPARAM>(value), 0);
}

}  // namespace

void SetDefragCallbackTarget(HWND window, DiskMapBitmap* map) {
  targetWindow.store(window);
  targetMap.store(map);
  lastPostedGauge.store(-1);
  std::lock_guard<std::mutex> hold(passRecord.lock);
  passRecord.Reset();
}

DefragPassOutcome TakeDefragPassOutcome() {
  std::lock_guard<std::mutex> hold(passRecord.lock);
  const std::int64_t moves = passRecord.moves + (passRecord.unsettled ? 1 : 0);
  DefragPassOutcome outcome{moves, std::move(passRecord.reasons)};
  if (passRecord.announced > 0 && moves == 0) outcome.reasons.emplace_back(kReasonNothingMoved);
  passRecord.Reset();
  return outcome;
}

void AddDefragPassReason(std::string reason) {
  std::lock_guard<std::mutex> hold(passRecord.lock);
  passRecord.reasons.push_back(std::move(reason));
}

HWND DefragCallbackWindow() { return targetWindow.load(); }

void NoteMoveRefused() {
  std::lock_guard<std::mutex> hold(passRecord.lock);
  passRecord.unsettled = false;
}

void EndPassWithReason(std::string_view reason) {
  if (!reason.empty()) AddDefragPassReason(std::string(reason));
  DefragVolumeData end{};
  end.Phase = 7;
  DefragPhaseCallback(&end);
}

bool TakeDefragText(WPARAM ticket, LPARAM where, std::string& text) {
  std::lock_guard<std::mutex> hold(mailbox.lock);
  if (mailbox.pendingTicket == 0 || static_cast<std::uint64_t>(ticket) != mailbox.pendingTicket ||
      where != mailbox.where)
    return false;
  mailbox.pendingTicket = 0;
  text = std::move(mailbox.text);
  return true;
}

void JKDEFRAG_STDCALL DefragPhaseCallback(DefragVolumeData* data) {
  try {
    // For "Finished" the window runs its end-of-pass handling before this returns.
    SendText(PhaseText(data), kDefragTextGauge);
    PostProgress(100);
  } catch (...) {
  }
}

void JKDEFRAG_STDCALL DefragMoveCallback(std::int32_t, std::int64_t clusters, std::int64_t source,
                                         std::int64_t target) {
  try {
    {
      std::lock_guard<std::mutex> hold(passRecord.lock);
      if (passRecord.unsettled) ++passRecord.moves;
      passRecord.unsettled = true;
      ++passRecord.announced;
    }
    SendText(MoveText(clusters, source, target), kDefragTextLabel);
  } catch (...) {
  }
}

void JKDEFRAG_STDCALL DefragAnalysisCallback(DefragVolumeData* data, void*) {
  try {
    if (auto text = AnalysisText(data)) SendText(*text, kDefragTextLabel);
  } catch (...) {
  }
}

void JKDEFRAG_STDCALL DefragDebugCallback(std::int32_t, std::int32_t, const char* text) {
  // The debug texts are not shown as they come; those that say why a volume
  // was left alone are kept for the status label at the end of the pass.
  try {
    if (!text) return;
    if (IsMoveRefusedText(text)) {
      NoteMoveRefused();
    } else if (auto reason = NotDefragmentedReason(text)) {
      std::lock_guard<std::mutex> hold(passRecord.lock);
      passRecord.reasons.push_back(std::move(*reason));
    }
  } catch (...) {
  }
}

void JKDEFRAG_STDCALL DefragDrawCallback(DefragVolumeData* data, std::int64_t first, std::int64_t end,
                                         std::int32_t colour) {
  try {
    if (!data || data->TotalClusters == 0) return;
    if (auto progress = ProgressValue(data->PhaseDone, data->PhaseTodo)) PostProgress(*progress);
    DiskMapBitmap* map = targetMap.load();
    // An index outside the colour table paints nothing.
    if (!map || colour < 0 || colour >= kDiskMapColorCount) return;
    const DiskMapShape shape{map->Width(), map->Height(), data->TotalClusters};
    const std::vector<MapSegment> segments = MapSegments(first, end, shape);  // computed outside the lock
    map->Draw(segments, DiskMapColors[colour]);
  } catch (...) {
  }
}

std::int32_t JKDEFRAG_STDCALL DefragClearCallback(std::int32_t) {
  try {
    DiskMapBitmap* map = targetMap.load();
    if (map && map->Clear()) return 0;
  } catch (...) {
  }
  return -1;
}

}  // namespace kx
