// The main window: the top panel, the five pages and the tray icon. It composes
// the pages and tools (monitor panel, speed-up run, Internet clean-up, hard-disk
// page, online update), starts and stops them (StartPages, StopPages), handles
// the hand-off from a second start and the end of the session, and keeps the
// settings in the registry.
#pragma once

#include <memory>
#include <string>

#include "update/UpdateController.h"
#include "cleaner/InternetCleanPage.h"
#include "defrag/HardDiskPage.h"
#include "monitor/MonitorPanel.h"
#include "speedup/SpeedUpPage.h"
#include "unattended/WeeklySpeedUpOption.h"
#include "speedup/AdviceDialog.h"
#include "ui/Controls.h"
#include "ui/Form.h"
#include "ui/TrayBar.h"

namespace kx {

class FormStorage;

class MainWindow final : public ui::Form, private SpeedUpHost {
 public:
  // trayIcon: the icon of a start to the tray, already shown (MakeTrayIcon),
  // which keeps the window hidden; a start with the window passes none and
  // the window makes its own.
  explicit MainWindow(std::unique_ptr<ui::TrayBar> trayIcon = nullptr);
  ~MainWindow() override;

  // The free-memory tray icon, drawn once with the percentage (none when it
  // cannot be read), not yet shown.
  static std::unique_ptr<ui::TrayBar> MakeTrayIcon();

  // Log-off, shut-down or Restart Manager's close (WM_ENDSESSION with a true
  // wParam): what must be kept is written, every worker is told to stop and
  // given a bounded share of the few seconds Windows waits, and the handler
  // returns; Windows may end the process any time after.
  void EndSession();
  // Hands the updater to the program's entry once the window is gone.
  std::unique_ptr<update::AutoUpgrader> TakeUpdater() { return update_->TakeUpdater(); }

  bool SettingsRestored() const { return settingsRestored_; }

  // The pages, for tests that fill them with their longest texts.
  MonitorPanel& Monitor() { return *monitor_; }
  SpeedUpPage& SpeedUp() { return *speedUpPage_; }
  // Makes the pages not on screen at a start, should they not exist yet.
  HardDiskPage& HardDisk() {
    CreateHiddenPages();
    return *hardDiskPage_;
  }

 private:
  void CreateTopPanel();
  void CreatePages();
  void BindSettings();
  void StartPages();
  // Ends the work of the pages whose threads reach this window: a running
  // pass and a running clean are stopped and awaited. Idempotent.
  void StopPages();
  void ArmAfterFirstPaint();
  void AfterFirstPaint();
  void CreateHiddenPages();
  AdviceDialog& Advice();

  // The window's own events.
  void FirstShow();
  bool CanClose();
  void Closing();
  // Deletes "Note.html" and writes or removes the Run entry.
  void LeaveNoteAndRunEntry();
  void Destroying();
  bool HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  void ShowMainAtom(WPARAM atom);
  void RestoreFromTray();

  // SpeedUpHost.
  void SaveSettings() override;
  void ShowMainWindow() override { Show(); }
  void HideMainWindow() override { Hide(); }
  void SetMonitorTicking(bool ticking) override { monitor_->SetTicking(ticking); }
  void HoldDefragLibrary() override;
  void StartInternetClean(std::function<void()> finished) override;
  void StartHardDiskPass() override;
  void ShowSpeedUpPage() override;
  void OfferCompanionScan() override;

  // The executable's folder with one trailing "\": prefix of every file the
  // program opens beside itself.
  const std::wstring appFolder_;

  std::unique_ptr<ui::TrayBar> tray_;
  // Top panel.
  std::unique_ptr<ui::Panel> topPanel_;
  std::unique_ptr<ui::Picture> logo_, decoration_;
  std::unique_ptr<ui::Button> moreSoftwareButton_, helpButton_;
  std::unique_ptr<UpdateController> update_;
  // Pages.
  std::unique_ptr<ui::PageControl> pages_;
  std::unique_ptr<SpeedUpPage> speedUpPage_;
  std::unique_ptr<HardDiskPage> hardDiskPage_;
  std::unique_ptr<InternetCleanPage> cleanPage_;
  std::unique_ptr<ui::CheckBox> startWithWindowsCheck_, autoSpeedUpCheck_;  // "Options"
  std::unique_ptr<WeeklySpeedUpOption> weeklySpeedUp_;                      // "Options"
  std::unique_ptr<ui::RichLabel> aboutLabel_;
  std::unique_ptr<MonitorPanel> monitor_;
  std::unique_ptr<AdviceDialog> adviceDialog_;
  // A close asked for while the advice dialog was up: carried out once the
  // dialog's loop has returned.
  bool closeAfterAdvice_ = false;

  std::unique_ptr<FormStorage> formStorage_;
  bool afterFirstPaintArmed_ = false;
  bool firstPaintDone_ = false;
  bool weeklySyncAfterFirstPaint_ = false;
  bool settingsRestored_ = false;
  bool savedSinceRestore_ = false;
};

}  // namespace kx
