// The one-click run: "SpeedUp Computer Now" runs the ticked steps in order,
// reports the memory freed, and stamps the run.
#include <algorithm>

#include "app/Main.h"
#include "defrag/DefragLibrary.h"
#include "monitor/MonitorText.h"
#include "speedup/Defrag.h"
#include "speedup/FolderPurge.h"
#include "speedup/LastRunStamp.h"
#include "speedup/SystemFolders.h"
#include "ui/DecimalText.h"
#include "ui/MessageBox.h"

namespace kx {
namespace {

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

void TMainForm::SpeedUpNowClick() {
  SaveSettings();
  // "Never." and a stamp that no longer reads as a date (the regional format
  // changed since) both count as no previous run.
  if (RunNeedsConfirmation(LabelLastTime->Text(), CurrentDateTime())) {
    if (ui::ShowMessage(kOncePerHourQuestion, ui::MessageKind::Warning, ui::MessageButtons::YesNo) != ui::kResultYes)
      return;
  }
  RunSpeedUp();
}

void TMainForm::RunSpeedUp() {
  // Before the purge can reach a program folder inside the temporary folder.
  HoldProgramDefragLibrary();
  TOptForm& opt = *OptForm;
  // Each step reads its own box when it comes.
  if (CheckWinOpt->Checked() || CheckRamDef->Checked()) {
    Hide();
    UpdateRamTimer->SetEnabled(false);
    opt.Show();
    opt.Repaint();
    ::Sleep(1000);
    ui::ProcessMessages();
  }

  if (CheckWinOpt->Checked()) {
    opt.DefragBar->SetValue(0);
    for (int v = 0; v <= 100; ++v) {
      ui::ProcessMessages();
      ::Sleep(10);
      opt.DefragBar->SetValue(v);
    }
    // Without a temporary folder of its own there is nothing to purge: never
    // another folder in its place.
    std::wstring temp = SystemTempFolder(AppFolder);
    if (!temp.empty()) DeleteFolderTree(temp);
  }

  if (CheckRamDef->Checked()) {
    std::int64_t before = opt.MaxMem1->FreeMemory();
    opt.MaxMem1->DefragAllMemory();
    std::int64_t after = opt.MaxMem1->FreeMemory();
    ui::ShowMessage(FreedMessage(Megabytes(after) - Megabytes(before)), ui::MessageKind::Information,
                    ui::MessageButtons::Ok);
  }

  if (CheckCleanInternet->Checked()) {
    opt.Close();
    MainPageControl->SetActivePage(2);
    // The clean runs on its own thread; the run goes on when it is over.
    CleanBtnClick([this] { FinishSpeedUp(); });
    return;
  }
  FinishSpeedUp();
}

void TMainForm::FinishSpeedUp() {
  TOptForm& opt = *OptForm;
  if (CheckHardDiskDef->Checked()) {
    opt.Close();
    MainPageControl->SetActivePage(1);
    DefragStartClick();
  } else {
    MainPageControl->SetActivePage(0);
    OfferCompanionScan();
  }

  // With only the optimisation ticked, nothing else has closed its window.
  if (opt.Visible()) opt.Close();
  UpdateRamTimer->SetEnabled(true);
  Show();
  LabelLastTime->SetText(FormatStamp(CurrentDateTime()));
}

}  // namespace kx
