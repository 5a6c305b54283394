// The "HardDisk SpeedUp" page of the main window: the disk map, the status
// label, the gauge, the drive list, Start and Cancel, and the map's refresh
// timer. It is the view a defragmentation pass reports to (DefragView), and
// it owns the pass and the map the library's callbacks paint.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "defrag/DefragPass.h"
#include "defrag/DiskMapBitmap.h"
#include "ui/Controls.h"
#include "ui/Timer.h"

namespace kx {

class HardDiskPage final : public DefragView {
 public:
  // page: the page's window; window: the one that receives the callbacks'
  // two messages and owns the consent prompt. offerCompanionScan: the advice
  // offer after a pass.
  HardDiskPage(HWND page, HWND window, std::function<void()> offerCompanionScan);
  HardDiskPage(const HardDiskPage&) = delete;
  HardDiskPage& operator=(const HardDiskPage&) = delete;
  ~HardDiskPage() override;  // Shutdown, then the map goes

  // Fills the drive list and selects the Windows drive, and holds the
  // defragmentation library once the window has painted (see the definition).
  void Start();
  void StartPass(CompanionOffer offer = CompanionOffer::WhenSomethingMoved);
  void CancelPass();
  // Copies the map into the page's picture.
  void RefreshMap();
  // WMAPP_DEFRAG_TEXT_TICKET and WMAPP_DEFRAG_GAUGE_VALUE; true when msg was one.
  bool HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  // Stops a running pass and waits for its worker: after this no callback
  // reaches the window or the map. Called when the window closes.
  void Shutdown();
  // The two halves of Shutdown for the end of a session (DefragPass).
  void RequestStop();
  bool EndedBy(std::chrono::steady_clock::time_point deadline);

  ui::Label& StatusLabel() { return *statusLabel_; }
  ui::Gauge& Gauge() { return *gauge_; }

  // DefragView.
  void SetStatusText(std::wstring_view text) override;
  void SetGaugeText(std::wstring_view text) override;
  void SetGaugeValue(int value) override;
  void SetStartEnabled(bool enabled) override;
  void SetCancelEnabled(bool enabled) override;
  void SetTimerEnabled(bool enabled) override;
  std::wstring SelectedDriveText() const override;
  void ShowDiskMap(UniqueBitmap picture) override;
  void OfferCompanionScan() override;

 private:
  std::function<void()> offerCompanionScan_;
  std::unique_ptr<ui::Picture> diskMapPicture_;
  std::unique_ptr<ui::Label> statusLabel_;
  std::unique_ptr<ui::Gauge> gauge_;
  std::unique_ptr<ui::ComboBox> driveList_;
  std::unique_ptr<ui::Button> startButton_, cancelButton_;
  std::unique_ptr<ui::Timer> mapTimer_;
  // The pass reaches the map until Shutdown: declared before it, destroyed after it.
  DiskMapBitmap diskMap_;
  std::unique_ptr<DefragPass> pass_;
};

// The drive list: root paths "X:\" of removable and fixed drives, A to Z.
// driveType is asked for each root whose bit is set in the mask.
std::vector<std::wstring> ListDrives(DWORD logicalDrives, UINT (*driveType)(const wchar_t* root));
// Index to select: the Windows drive when listed at an index above 0, else 0.
int DriveToSelect(const std::vector<std::wstring>& drives, const std::wstring& windowsFolder);

}  // namespace kx
