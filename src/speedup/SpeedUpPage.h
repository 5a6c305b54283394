// The "Kestralix" page of the main window and the one-click run it starts:
// "SpeedUp Computer Now" runs the ticked steps in order (optimisation and the
// RAM booster in the optimisation window, then the Internet clean-up and the
// hard-disk pass on their pages), reports the memory freed and stamps the run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "speedup/OptimizationWindow.h"
#include "ui/Controls.h"

namespace kx {

// What the run needs of the window around it; the main window implements it.
class SpeedUpHost {
 public:
  virtual ~SpeedUpHost() = default;
  virtual void SaveSettings() = 0;
  virtual void ShowMainWindow() = 0;
  virtual void HideMainWindow() = 0;
  virtual void SetMonitorTicking(bool ticking) = 0;
  // Loads and holds the defragmentation library now: the run's purge may
  // reach a program folder inside the temporary folder.
  virtual void HoldDefragLibrary() = 0;
  // Shows the "Internet CleanUp" page and starts its clean, or joins the one
  // under way; `finished` runs on this thread when it is over (not when the
  // window closes first).
  virtual void StartInternetClean(std::function<void()> finished) = 0;
  // Shows the "HardDisk SpeedUp" page and starts its pass, whose end makes the
  // advice offer even when the pass moved nothing. Throws when the pass
  // cannot start (no defragmentation library).
  virtual void StartHardDiskPass() = 0;
  virtual void ShowSpeedUpPage() = 0;
  // The advice dialog, when the companion program is installed.
  virtual void OfferCompanionScan() = 0;
};

class SpeedUpPage {
 public:
  // page: the "Kestralix" page. appFolder: the program's folder, ending in "\".
  // Creates the optimisation window (hidden) as well.
  SpeedUpPage(HWND page, std::wstring appFolder, SpeedUpHost& host);
  SpeedUpPage(const SpeedUpPage&) = delete;
  SpeedUpPage& operator=(const SpeedUpPage&) = delete;
  ~SpeedUpPage();

  // Where the status strip's other occupant (the idle indicator) goes.
  HWND StatusStrip() const { return statusStrip_->hwnd(); }
  // Whole seconds since the last run; nullopt when there was none ("Never."
  // or a stamp that no longer reads as a date).
  std::optional<std::int64_t> SecondsSinceLastRun() const;

  // The controls whose state is kept in the settings.
  ui::CheckBox& OptimizationCheck() { return *optimizationCheck_; }
  ui::CheckBox& RamBoosterCheck() { return *ramBoosterCheck_; }
  ui::CheckBox& InternetCleanCheck() { return *internetCleanCheck_; }
  ui::CheckBox& HardDiskCheck() { return *hardDiskCheck_; }
  ui::Label& LastRunLabel() { return *lastRunLabel_; }
  // The run's optimisation window, hidden until a run shows it; made after
  // the main window's first paint, or by a run that comes sooner.
  OptimizationWindow& Optimization();

 private:
  void SpeedUpNowClick();
  // Every run ends with EndRun, whatever a step did: an error is shown first.
  void Run();
  // The preparation, the optimisation and the RAM booster.
  void RunOptimizationSteps();
  // The steps after the Internet clean-up, which may have to wait for it.
  void Finish();
  // The monitor ticks again, the main window shows, the stamp is written.
  void EndRun();

  std::wstring appFolder_;
  SpeedUpHost& host_;
  std::unique_ptr<ui::CheckBox> optimizationCheck_, ramBoosterCheck_, internetCleanCheck_, hardDiskCheck_;
  std::unique_ptr<ui::Button> speedUpButton_;
  std::unique_ptr<ui::Panel> statusStrip_;
  std::unique_ptr<ui::Label> lastRunCaption_, lastRunLabel_;
  std::unique_ptr<OptimizationWindow> optimizationWindow_;
};

}  // namespace kx
