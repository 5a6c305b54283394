/*
 * Builds the "HardDisk SpeedUp" page's controls and passes button clicks, timer ticks and the two
 * callback messages on to the owned DefragPass, which writes back into the controls through the
 * DefragView methods here. The constructor builds the map before the pass, and the pass gets
 * references to this page and to the map. Start fills the drive list once the controls exist.
 * Shutdown and RequestStop reach the pass before they disable the map timer.
 */
#include "defrag/HardDiskPage.h"

#include <cwctype>

#include "defrag/DefragCallbacks.h"
#include "forms/MainLayout.h"

namespace kx {
namespace {
namespace layout = forms::main;

// ListDrives takes the drive query as a function pointer, so a caller can substitute another one
// for GetDriveTypeW.
UINT SystemDriveType(const wchar_t* root) { return ::GetDriveTypeW(root); }

}  // namespace

std::vector<std::wstring> ListDrives(DWORD logicalDrives, UINT (*driveType)(const wchar_t*)) {
  std::vector<std::wstring> drives;
  // Bit i of the mask stands for drive letter 'A' + i; for example, mask 0x5 yields "A:\" and
  // "C:\".
  for (int i = 0; i < 26; ++i) {
    if (!(logicalDrives & (1u << i))) continue;
    std::wstring root{static_cast<wchar_t>(L'A' + i), L':', L'\\'};
    // A root that is not removable is queried a second time; network, optical and other drive
    // types are skipped.
    if (driveType(root.c_str()) == DRIVE_REMOVABLE) {
      drives.push_back(root);
    } else if (driveType(root.c_str()) == DRIVE_FIXED) {
      drives.push_back(root);
    }
  }
  return drives;
}

int DriveToSelect(const std::vector<std::wstring>& drives, const std::wstring& windowsFolder) {
  if (windowsFolder.empty()) return 0;
  // Only the first character is used, upper-cased, so "c:\Windows" matches "C:\".
  std::wstring root{static_cast<wchar_t>(std::towupper(windowsFolder[0])), L':', L'\\'};
  // Starting at 1 costs nothing, because a match at index 0 returns the same 0 as no match; an
  // empty list also yields 0.
  for (size_t i = 1; i < drives.size(); ++i) {
    if (drives[i] == root) return static_cast<int>(i);
  }
  return 0;
}

// The map has the logo's size, which the pass's geometry was designed for;
// the picture shows it stretched.
HardDiskPage::HardDiskPage(HWND page, HWND window, std::function<void()> offerCompanionScan)
    : offerCompanionScan_(std::move(offerCompanionScan)), diskMap_(layout::kLogo.width, layout::kLogo.height) {
  diskMapPicture_ = std::make_unique<ui::Picture>(ui::Picture::CreateArgs{page, layout::kDiskMap, true, L"Disk map"});
  statusLabel_ = std::make_unique<ui::Label>(ui::Label::CreateArgs{page, layout::kDiskStatus, L"", DT_CENTER});
  gauge_ = std::make_unique<ui::Gauge>(ui::Gauge::CreateArgs{page, layout::kDiskGauge, 0, 100, 0, false});
  driveList_ = std::make_unique<ui::ComboBox>(ui::ComboBox::CreateArgs{page, layout::kDriveList, L"Drive"});
  startButton_ =
      std::make_unique<ui::Button>(ui::Button::CreateArgs{page, layout::kDiskStart, L"Speedup HardDisk Now"});
  // Clicking Start uses the default offer, CompanionOffer::WhenSomethingMoved.
  startButton_->onClick = [this] { StartPass(); };
  cancelButton_ =
      std::make_unique<ui::Button>(ui::Button::CreateArgs{page, layout::kDiskCancel, L"Cancel", false, false});
  cancelButton_->onClick = [this] { CancelPass(); };
  mapTimer_ = std::make_unique<ui::Timer>(kDefragTimerIntervalMs, [this] { RefreshMap(); });
  // The pass is created last, after the map and every control it can reach through this view.
  pass_ = std::make_unique<DefragPass>(*this, diskMap_, window);
}

HardDiskPage::~HardDiskPage() { Shutdown(); }

void HardDiskPage::Start() {
  auto drives = ListDrives(::GetLogicalDrives(), SystemDriveType);
  for (const auto& d : drives) driveList_->Add(d);
  wchar_t windows[MAX_PATH] = {};
  ::GetWindowsDirectoryW(windows, MAX_PATH);
  driveList_->SetSelectedIndex(DriveToSelect(drives, windows));
  RefreshMap();
}

void HardDiskPage::StartPass(CompanionOffer offer) { pass_->Start(offer); }
void HardDiskPage::CancelPass() { pass_->Cancel(); }
void HardDiskPage::RefreshMap() { pass_->RefreshMap(); }

bool HardDiskPage::HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  // For any other message this returns false and leaves result untouched, so the caller handles
  // it.
  if (msg != WMAPP_DEFRAG_TEXT_TICKET && msg != WMAPP_DEFRAG_GAUGE_VALUE) return false;
  // The 0 stands unless the pass overwrites it.
  result = 0;
  pass_->HandleMessage(msg, wp, lp, result);
  return true;
}

void HardDiskPage::Shutdown() {
  pass_->Shutdown();
  mapTimer_->SetEnabled(false);
}

void HardDiskPage::RequestStop() {
  pass_->RequestStop();
  mapTimer_->SetEnabled(false);
}

bool HardDiskPage::EndedBy(std::chrono::steady_clock::time_point deadline) { return pass_->EndedBy(deadline); }

void HardDiskPage::SetStatusText(std::wstring_view text) { statusLabel_->SetText(std::wstring(text)); }
void HardDiskPage::SetGaugeText(std::wstring_view text) { gauge_->SetShownText(std::wstring(text)); }
void HardDiskPage::SetGaugeValue(int value) { gauge_->SetValue(value); }
void HardDiskPage::SetStartEnabled(bool enabled) { startButton_->SetEnabled(enabled); }
void HardDiskPage::SetCancelEnabled(bool enabled) { cancelButton_->SetEnabled(enabled); }
void HardDiskPage::SetTimerEnabled(bool enabled) { mapTimer_->SetEnabled(enabled); }
std::wstring HardDiskPage::SelectedDriveText() const { return driveList_->ItemText(driveList_->SelectedIndex()); }
void HardDiskPage::ShowDiskMap(UniqueBitmap picture) { diskMapPicture_->SetBitmap(std::move(picture)); }
void HardDiskPage::OfferCompanionScan() {
  if (offerCompanionScan_) offerCompanionScan_();
}

}  // namespace kx
