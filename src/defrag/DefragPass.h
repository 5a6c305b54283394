// The "HardDisk SpeedUp" page's side of a defragmentation pass: start, cancel,
// the map refresh, the two messages from the library's callbacks and the
// end-of-pass handling. The page's controls are reached through DefragView,
// which HardDiskPage implements; the pass itself runs on DefragWorker.
#pragma once

#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "defrag/DefragLibrary.h"
#include "defrag/DefragRelay.h"
#include "defrag/DefragVolumeLock.h"
#include "defrag/DiskMapBitmap.h"
#include "platform/Handles.h"

namespace kx {

inline constexpr UINT kDefragTimerIntervalMs = 9000;

// When the end of a pass offers the companion program: a pass from the page
// only when it moved something; the speed-up run's pass always, since the
// offer ends the run.
enum class CompanionOffer { WhenSomethingMoved, Always };

// The page's controls as the pass sees them.
class DefragView {
 public:
  virtual ~DefragView() = default;
  virtual void SetStatusText(std::wstring_view text) = 0;  // the status label's caption
  virtual void SetGaugeText(std::wstring_view text) = 0;   // the gauge's progress text
  virtual void SetGaugeValue(int value) = 0;               // the gauge's value, 0..100
  virtual void SetStartEnabled(bool enabled) = 0;          // "Speedup HardDisk Now"
  virtual void SetCancelEnabled(bool enabled) = 0;         // "Cancel"
  // the map timer (kDefragTimerIntervalMs); its tick calls DefragPass::RefreshMap.
  virtual void SetTimerEnabled(bool enabled) = 0;
  virtual std::wstring SelectedDriveText() const = 0;  // the drive list's chosen entry
  virtual void ShowDiskMap(UniqueBitmap picture) = 0;  // the map picture takes the copy
  // The advice offer: the dialog when the companion program exists (modal).
  virtual void OfferCompanionScan() = 0;
  // Nobody at a window: no error box, from the system either.
  virtual bool Unattended() const { return false; }
};

// One pass of the library on its own thread. The drive is read from the page
// on the creating (GUI) thread before the thread starts; RunDefrag runs once,
// here or, for a live volume when this process lacks the rights, in the
// elevated helper whose callbacks the thread replays (DefragRelay.h); only a
// pass run here loads the library (loadLibrary, which may throw). owner: the
// window the consent prompt belongs to.
class DefragWorker {
 public:
  DefragWorker(const DefragView& view, HWND owner, DefragLibraryLoader loadLibrary, ElevationOptions elevation);
  ~DefragWorker();  // joins: call WaitForEnd first on the GUI thread
  DefragWorker(const DefragWorker&) = delete;
  DefragWorker& operator=(const DefragWorker&) = delete;

  // The chosen entry of the drive list in lower case; never null.
  const wchar_t* DrivePath = nullptr;

  // The library this pass runs here; null for a pass in the helper.
  const DefragLibrary* Library() const { return library_; }
  bool Ended() const;
  // Asks the pass to stop (the library's StopDefrag, or the helper's).
  void Stop() const;
  // Waits for RunDefrag to return while the calling GUI thread keeps handling
  // sent messages, so a callback inside SendMessage cannot deadlock the wait.
  // False when the time ran out first.
  bool WaitForEnd(DWORD timeoutMs = INFINITE) const;

 private:
  void FetchDrivePath(const DefragView& view);
  void Execute();

  const DefragLibrary* library_ = nullptr;
  bool untrusted_ = false;  // JkDefrag.dll is not the one built with the program
  std::wstring drive_;
  HWND owner_ = nullptr;
  bool relayed_ = false;
  ElevationOptions elevation_;
  // Held from the start to the end of the pass; a pass that cannot take it
  // reports the volume busy and leaves the library alone.
  std::optional<DefragVolumeLock> lock_;
  UniqueKernelHandle ended_;
  UniqueKernelHandle stop_;
  std::thread thread_;
};

class DefragPass {
 public:
  // window receives WMAPP_DEFRAG_TEXT_TICKET / WMAPP_DEFRAG_GAUGE_VALUE and forwards them to
  // HandleMessage; map is the page's DiskMapBitmap. Both must outlive Shutdown.
  // The library is asked for at the first start, not before.
  // probeVolume: what the pass learns of a volume before it asks for rights.
  DefragPass(DefragView& view, DiskMapBitmap& map, HWND window, DefragLibraryLoader loadLibrary = &ProgramDefragLibrary,
             VolumeFacts (*probeVolume)(const std::wstring&) = &ProbeVolume);
  ~DefragPass();  // Shutdown
  DefragPass(const DefragPass&) = delete;
  DefragPass& operator=(const DefragPass&) = delete;

  // Starts a pass. A pass still running is stopped first and its end awaited
  // (its "Finished" is handled as usual) before the library is called again.
  // Throws, with the controls as they were, when a pass that runs here has no
  // library; one that is not the library built with the program ends the
  // pass with that reason.
  void Start(CompanionOffer offer = CompanionOffer::WhenSomethingMoved);
  // Asks the pass to stop and blacks the map; the controls keep their running
  // state until the library reports the end of the pass.
  void Cancel();
  // Copies the map into the page's picture.
  void RefreshMap();
  LRESULT DeliverText(WPARAM wParam, LPARAM lParam);
  LRESULT DeliverGaugeValue(WPARAM wParam);

  // Routes the two messages; true when message was one of them.
  bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  // For closing the window: stops a running pass and waits for its worker,
  // after which no callback touches the window or the map. The page ignores
  // the library from here on. Idempotent.
  void Shutdown();
  // Shutdown in two halves, for the end of a session, which may not wait
  // long: the stop request, then a wait for the worker until the deadline
  // (true when it has ended). A pass still running then is cut off: no
  // callback reaches the window or the map from then on, and Shutdown still
  // waits for its worker.
  void RequestStop();
  bool EndedBy(std::chrono::steady_clock::time_point deadline);

 private:
  void EndOfPass();
  void FinishWorker();

  DefragView& view_;
  DiskMapBitmap& map_;
  HWND window_;
  DefragLibraryLoader loadLibrary_;
  VolumeFacts (*probeVolume_)(const std::wstring&);
  const DefragLibrary* library_ = nullptr;  // from the first pass run here on
  std::unique_ptr<DefragWorker> worker_;
  CompanionOffer offer_ = CompanionOffer::WhenSomethingMoved;  // the running pass's
  bool starting_ = false;
  bool closing_ = false;
  // The end-of-pass offer is on screen: the library's thread waits in its
  // SendMessage for this thread, further up whose stack the offer runs.
  bool offering_ = false;
  // Cut off at the end of the session: the pass's messages are ignored.
  bool cutOff_ = false;
};

}  // namespace kx
