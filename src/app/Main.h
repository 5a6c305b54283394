// The main window (TMainForm): layout, life cycle, tray behaviour, the
// hand-off from a second start, and the settings it keeps in the registry.
// The subsystems hang their handlers on its controls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/update/AutoUpgrader.h"
#include "app/update/UpgradeProgressDialog.h"
#include "defrag/DiskMapBitmap.h"
#include "monitor/IdleRule.h"
#include "monitor/ModalMessageGuard.h"
#include "ui/Controls.h"
#include "ui/Form.h"
#include "ui/Timer.h"
#include "ui/TrayBar.h"

namespace kx {

class FormStorage;
class CleanWorker;

// Message a second start posts to the running instance: wParam is a global
// atom named "ShowMain", lParam 0.
inline constexpr UINT WM_SHOWMAIN = 0x6D69;

// Folder of the executable, ending in "\": prefix of every file the program
// opens beside itself.
extern std::wstring AppFolder;
// Idle-sample counter of the monitor.
extern int IdleTicks;
// The disk map painted by the defragmentation callbacks.
extern std::unique_ptr<DiskMapBitmap> DiskMap;

class TMainForm : public ui::Form {
 public:
  TMainForm();
  ~TMainForm() override;

  // Life cycle.
  void FormCreate();
  void FormShow();
  void FormClose();
  void FormDestroy();
  // Log-off or shut-down (WM_ENDSESSION with a true wParam): the whole close,
  // before the handler returns and Windows may end the process.
  void EndSession();

  // Start and tray.
  void GetMainMsg(WPARAM wParam);
  void TrayProgressBarDblClick();
  void spDynamicSkinForm1MinimizeToTray();

  void HelpBtnClick();
  void MoreWareBtnClick();
  void DefragTimerTimer();

  // Each subsystem declares its handlers and state in its own section below and
  // defines them in its own folder; WireSubsystems() in Main.cpp connects them.

  // --- Memory monitor and idle rule (src/monitor/) ---
  void UpdateRamTimerTimer();
  void AnimateFreeRamBar();
  IdleRule idleRule;
  ModalMessageGuard nowMessageGuard;
  ModalMessageGuard tickErrorGuard;

  // --- Speed-up run (src/speedup/) ---
  void SpeedUpNowClick();
  void RunSpeedUp();
  // The steps after the Internet clean-up, which may have to wait for it.
  void FinishSpeedUp();

  // --- Internet clean-up page (src/cleaner/) ---
  // Starts the clean on its worker and returns; `finished` runs on this
  // thread when it is over (not when the window closes first).
  void CleanBtnClick(std::function<void()> finished = {});
  void WireCleanPage();
  bool HandleCleanMessage(UINT msg, LRESULT& result);
  // Stops a running clean between files and waits for its worker.
  void ShutdownCleanPage();
  struct CleanWorkerDeleter {
    void operator()(CleanWorker* worker) const;
  };
  std::unique_ptr<CleanWorker, CleanWorkerDeleter> cleanWorker_;

  // --- Hard-disk page (src/defrag/) ---
  // Start, cancel and the map refresh (DefragTimerTimer, above) of a pass
  // (src/defrag/DefragPage.cpp).
  void DefragStartClick();
  void DefragCancelClick();
  // The advice offer after a run or a pass (src/speedup/Warn.cpp).
  void OfferCompanionScan();
  // The page as the pass sees it, and the pass; made with the disk map.
  struct DefragPage;
  struct DefragPageDeleter {
    void operator()(DefragPage* page) const;
  };
  std::unique_ptr<DefragPage, DefragPageDeleter> defragPage_;
  void WireDefragPage();
  bool HandleDefragMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  // Stops a running pass and waits for its worker: called when the window
  // closes, before the window and the disk map go.
  void ShutdownDefragPage();

  // --- Weekly speed-up (src/unattended/) ---
  // The Options box registers or removes the scheduler's task; the restored
  // setting brings the task in step.
  void WireWeeklySpeedUp();
  void SyncWeeklySpeedUp(bool reportFailure);

  // --- Online update (src/app/update/) ---
  // src/app/update/UpdateHandlers.cpp: the updater, its event handlers and the
  // progress dialog; WireOnlineUpdate creates them and starts the updater.
  void spSkinButton1Click();
  void UpGradeProgressDialogCancel();
  void acAutoUpgraderBeginUpgrade(update::BeginUpgradeEvent& e);
  void acAutoUpgraderProgress(const update::ProgressEvent& e);
  void acAutoUpgraderEndUpgrade(update::EndUpgradeEvent& e);
  void acAutoUpgraderAborted();
  void acAutoUpgraderConnLost();
  void acAutoUpgraderLostFile(update::LostFileEvent& e);
  void acAutoUpgraderHostUnreachable(const update::HostUnreachableEvent& e);
  void acAutoUpgraderNoUpdateAvailable();
  void WireOnlineUpdate();
  // Hands the updater to the program's entry once the window is gone: an
  // installed update restarts the program from there. Its events are unbound.
  std::unique_ptr<update::AutoUpgrader> TakeAutoUpgrader();
  std::unique_ptr<update::AutoUpgrader> acAutoUpgrader;
  std::unique_ptr<UpgradeProgressDialog> UpGradeProgressDialog;
  // Set by "Check For Update", cleared when the no-update outcome has been
  // shown; while set, failures and "no update" are reported to the user.
  bool UpdateCheckByUser = false;

  // Settings (registry).
  void SaveSettings();
  bool SettingsRestored() const { return settingsRestored_; }

  // Top panel.
  std::unique_ptr<ui::Panel> TopPanel;
  std::unique_ptr<ui::Picture> Image1, Image2;
  std::unique_ptr<ui::Label> spSkinStdLabel1, TotalMemLabel, spSkinStdLabel2, FreeMemLabel, spSkinStdLabel3,
      TotalVRamLabel, spSkinStdLabel4, FreeVRamLabel, spSkinLabel1;
  std::unique_ptr<ui::Bar3D> FreeRamBar;
  std::unique_ptr<ui::Button> MoreWareBtn, spSkinButton1, HelpBtn;

  // Pages.
  std::unique_ptr<ui::PageControl> MainPageControl;
  std::unique_ptr<ui::CheckBox> CheckWinOpt, CheckRamDef, CheckCleanInternet, CheckHardDiskDef;
  std::unique_ptr<ui::Button> SpeedUpNow;
  std::unique_ptr<ui::Panel> StatusStrip;
  std::unique_ptr<ui::Label> LabelTime, LabelLastTime;
  std::unique_ptr<ui::Led> JvLED1;
  std::unique_ptr<ui::Picture> DefragImage;
  std::unique_ptr<ui::Label> DefragLabel1;
  std::unique_ptr<ui::Gauge> DefragProg;
  std::unique_ptr<ui::ComboBox> DefragComboBox;
  std::unique_ptr<ui::Button> DefragStart, DefragCancel;
  std::unique_ptr<ui::CheckGroup> CleanList;
  std::unique_ptr<ui::Gauge> ClearGauge;
  std::unique_ptr<ui::Button> CleanBtn;
  std::unique_ptr<ui::Label> CleanStatus;  // what the last clean removed and skipped
  std::unique_ptr<ui::CheckBox> CheckStartWithWin, CheckAutoSpeed, CheckWeeklySpeedUp;
  std::unique_ptr<ui::RichLabel> JvHTLabel1;

  // Components without a visible control.
  std::unique_ptr<ui::Timer> UpdateRamTimer, DefragTimer;
  std::unique_ptr<ui::TrayBar> TrayProgressBar;

 private:
  void CreateControls();
  void WireSubsystems();
  void CreateTopPanel();
  void CreatePages();
  void FillDriveList();
  void BindSettings();
  bool HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);

  std::unique_ptr<FormStorage> formStorage_;
  bool settingsRestored_ = false;
  bool savedSinceRestore_ = false;
};

// The drive list: root paths "X:\" of removable and fixed drives, A to Z.
// driveType is asked for each root whose bit is set in the mask.
std::vector<std::wstring> ListDrives(DWORD logicalDrives, UINT (*driveType)(const wchar_t* root));
// Index to select: the Windows drive when listed at an index above 0, else 0.
int DriveToSelect(const std::vector<std::wstring>& drives, const std::wstring& windowsFolder);

}  // namespace kx
