// A hidden window standing in for the "HardDisk SpeedUp" page: it implements
// DefragView, owns the map and the pass, receives the callbacks' messages and
// records what the page's controls were told.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "defrag/DefragPass.h"
#include "defrag/DiskMapBitmap.h"

namespace kx::test {

class DefragTestPage : public DefragView {
 public:
  // probeVolume: what the pass learns of a volume before it asks for rights.
  explicit DefragTestPage(std::wstring selectedText = L"C:\\",
                          VolumeFacts (*probeVolume)(const std::wstring&) = &ProbeVolume);
  ~DefragTestPage() override;

  HWND Window() const { return window_; }
  DefragPass& Pass() { return *pass_; }
  DiskMapBitmap& Map() { return *map_; }
  // Destroys the window as closing the program does (its WM_DESTROY shuts the pass down).
  void Close();

  // DefragView
  void SetStatusText(std::wstring_view text) override;
  void SetGaugeText(std::wstring_view text) override;
  void SetGaugeValue(int value) override;
  void SetStartEnabled(bool enabled) override { startEnabled = enabled; }
  void SetCancelEnabled(bool enabled) override { cancelEnabled = enabled; }
  void SetTimerEnabled(bool enabled) override;
  std::wstring SelectedDriveText() const override { return selectedText; }
  void ShowDiskMap(UniqueBitmap picture) override;
  void OfferCompanionScan() override { ++offers; }

  // What the controls show, and every value they were given in order.
  std::wstring statusText;
  std::wstring gaugeText;
  int gaugeValue = 0;
  bool startEnabled = true;
  bool cancelEnabled = false;
  bool timerEnabled = false;
  int offers = 0;
  std::wstring selectedText;
  std::vector<std::wstring> statusTexts;
  std::vector<std::wstring> gaugeTexts;
  std::vector<int> gaugeValues;
  std::vector<std::int64_t> postedProgress;  // raw wParam of WMAPP_DEFRAG_GAUGE_VALUE
  UniqueBitmap picture;                      // DefragImage's copy
  int pictures = 0;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  HWND window_ = nullptr;
  std::unique_ptr<DiskMapBitmap> map_;
  std::unique_ptr<DefragPass> pass_;
};

// Handles this thread's messages until done() holds; false after timeoutMs.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000);
// Handles every message already queued (and those they cause).
void PumpPending();

}  // namespace kx::test
