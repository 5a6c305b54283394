#include "speedup/SpeedUpPage.h"

#include <algorithm>

#include "forms/MainLayout.h"
#include "monitor/MonitorText.h"
#include "deletion/FolderPurge.h"
#include "speedup/LastRunStamp.h"
#include "deletion/SystemFolders.h"
#include "ui/Application.h"
#include "ui/DecimalText.h"
#include "ui/MessageBox.h"
#include "ui/Skin.h"

namespace kx {
namespace {
namespace layout = forms::main;

constexpr wchar_t kOncePerHourQuestion[] =
    L"It is not recommended to speed up your pc for more than once per hour.\r\n"
    L"Do you want to speed up your computer now anyway?";

std::wstring FreedMessage(std::int64_t freedMegabytes) {
  return L"Kestralix managed to free " + DecimalText(freedMegabytes) +
         L" Mega Bytes of RAM.\r\nYou will see the increase in speed within minutes.\r\n\r\n"
         L"P.S.  It is not recommended to speed up your pc for more than once per hour.";
}

std::int64_t Megabytes(std::int64_t bytes) {
  return static_cast<std::int64_t>(BytesToMegabytes(static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0))));
}

}  // namespace

SpeedUpPage::SpeedUpPage(HWND page, std::wstring appFolder, SpeedUpHost& host)
    : appFolder_(std::move(appFolder)), host_(host) {
  auto check = [page](int column, const wchar_t* caption) {
    return std::make_unique<ui::CheckBox>(
        ui::CheckBox::CreateArgs{page, layout::kRunCheck(column), caption, column != 2});
  };
  optimizationCheck_ = check(0, L"Windows Optimization");
  ramBoosterCheck_ = check(1, L"RAM Booster");
  internetCleanCheck_ = check(2, L"Internet CleanUp");
  hardDiskCheck_ = check(3, L"HardDisk SpeedUp ");
  speedUpButton_ = std::make_unique<ui::Button>(
      ui::Button::CreateArgs{page, layout::kSpeedUpNow, L"SpeedUp Computer Now", false, true, true});
  speedUpButton_->onClick = [this] { SpeedUpNowClick(); };
  statusStrip_ =
      std::make_unique<ui::Panel>(ui::Panel::CreateArgs{page, layout::kStatusStrip, ui::skin::kStatusStrip, L"", true});
  HWND strip = statusStrip_->hwnd();
  lastRunCaption_ = std::make_unique<ui::Label>(ui::Label::CreateArgs{strip, layout::kLastRunCaption,
                                                                      L" Last time this computer was Speed up:  ",
                                                                      DT_LEFT, false, false, 9, ui::skin::kMutedText});
  lastRunLabel_ =
      std::make_unique<ui::Label>(ui::Label::CreateArgs{strip, layout::kLastRunLabel, kNeverStamp, DT_LEFT, true});
}

SpeedUpPage::~SpeedUpPage() = default;

OptimizationWindow& SpeedUpPage::Optimization() {
  if (!optimizationWindow_) optimizationWindow_ = std::make_unique<OptimizationWindow>();
  return *optimizationWindow_;
}

std::optional<std::int64_t> SpeedUpPage::SecondsSinceLastRun() const {
  return kx::SecondsSinceLastRun(lastRunLabel_->Text(), CurrentDateTime());
}

void SpeedUpPage::SpeedUpNowClick() {
  host_.SaveSettings();
  // "Never." and a stamp that no longer reads as a date (the regional format
  // changed since) both count as no previous run.
  if (RunNeedsConfirmation(lastRunLabel_->Text(), CurrentDateTime())) {
    if (ui::ShowMessage(kOncePerHourQuestion, ui::MessageKind::Warning, ui::MessageButtons::YesNo) != IDYES) return;
  }
  Run();
}

void SpeedUpPage::Run() {
  try {
    RunOptimizationSteps();
    if (internetCleanCheck_->Checked()) {
      Optimization().Close();
      // The clean runs on its own thread (or is under way already, from the
      // page's button); the run goes on when it is over.
      host_.StartInternetClean([this] { Finish(); });
      return;
    }
  } catch (const std::exception& e) {
    ui::Application::Instance().HandleException(ui::ExceptionText(e));
    EndRun();
    return;
  }
  Finish();
}

void SpeedUpPage::RunOptimizationSteps() {
  // Before the purge can reach a program folder inside the temporary folder.
  host_.HoldDefragLibrary();
  OptimizationWindow& opt = Optimization();
  // Each step reads its own box when it comes.
  if (optimizationCheck_->Checked() || ramBoosterCheck_->Checked()) {
    host_.HideMainWindow();
    host_.SetMonitorTicking(false);
    opt.Show();
    opt.Repaint();
    ::Sleep(1000);
    ui::ProcessMessages();
  }

  if (optimizationCheck_->Checked()) {
    opt.gauge->SetValue(0);
    for (int v = 0; v <= 100; ++v) {
      ui::ProcessMessages();
      ::Sleep(10);
      opt.gauge->SetValue(v);
    }
    // Without a temporary folder of its own there is nothing to purge: never
    // another folder in its place (the purge's scope guard refuses any folder
    // that is not a temporary one).
    std::wstring temp = SystemTempFolder();
    if (!temp.empty()) DeleteFolderTree(temp);
  }

  if (ramBoosterCheck_->Checked()) {
    std::int64_t before = opt.ramBooster->FreeMemory();
    opt.ramBooster->DefragAllMemory();
    std::int64_t after = opt.ramBooster->FreeMemory();
    ui::ShowMessage(FreedMessage(Megabytes(after) - Megabytes(before)), ui::MessageKind::Information,
                    ui::MessageButtons::Ok);
  }
}

void SpeedUpPage::Finish() {
  try {
    if (hardDiskCheck_->Checked()) {
      Optimization().Close();
      // The pass's end makes the run's offer.
      host_.StartHardDiskPass();
    } else {
      host_.ShowSpeedUpPage();
      host_.OfferCompanionScan();
    }
  } catch (const std::exception& e) {
    // A step that fails (no defragmentation library) says so; the run still ends.
    ui::Application::Instance().HandleException(ui::ExceptionText(e));
  }
  EndRun();
}

void SpeedUpPage::EndRun() {
  OptimizationWindow& opt = Optimization();
  // With only the optimisation ticked, nothing else has closed its window.
  if (opt.Visible()) opt.Close();
  host_.SetMonitorTicking(true);
  host_.ShowMainWindow();
  lastRunLabel_->SetText(FormatStamp(CurrentDateTime()));
}

}  // namespace kx
