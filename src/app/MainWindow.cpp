#include "app/MainWindow.h"

#include <shellapi.h>

#include <chrono>

#include "platform/FormStorage.h"
#include "platform/ProductInfo.h"
#include "speedup/LastRunStamp.h"
#include "app/StartupEntry.h"
#include "defrag/DefragLibrary.h"
#include "deletion/FolderPurge.h"
#include "forms/MainLayout.h"
#include "forms/Pictures.h"
#include "monitor/SystemFigures.h"
#include "platform/Paths.h"
#include "ui/Application.h"
#include "ui/MessageBox.h"
#include "ui/Skin.h"
#include "ui/WindowMessages.h"
#include "unattended/WeeklyTask.h"

namespace kx {
namespace {
namespace layout = forms::main;

constexpr wchar_t kAboutMarkup[] =
    L"<b><font color=\"#1F4E8C\">Kestralix Free " KX_VERSION_TEXT L"</font></b><br>"
    L"Copyright \u00A9 2026 Kestralix Software. Free for home and office use.<br><br>"
    L"<i>Disk defragmentation by JkDefrag.dll, written by the Kestralix Software engineering team. "
    L"JkDefrag.dll is released under the terms of the GNU Lesser General Public License.</i><br><br>"
    L"<a href=\"https://www.kestralix.example/\">www.kestralix.example</a>";

// Windows offers to end a program that has not returned from WM_ENDSESSION
// about 5 s after sending it (https://learn.microsoft.com/windows/win32/shutdown/wm-endsession,
// https://learn.microsoft.com/windows/win32/shutdown/shutdown-changes-for-windows-vista).
// The workers share this part of it; the settings come before and the
// window's end after.
constexpr std::chrono::milliseconds kWorkersEndBudget{2000};

// The pages in the order of their tabs.
enum PageIndex { kSpeedUpPageIndex, kHardDiskPageIndex, kInternetCleanPageIndex, kOptionsPageIndex, kAboutPageIndex };

}  // namespace

std::unique_ptr<ui::TrayBar> MainWindow::MakeTrayIcon() {
  auto tray = std::make_unique<ui::TrayBar>(kProductName);
  if (auto freePercent = ReadMonitorTexts().freePercent) tray->SetPosition(*freePercent);
  return tray;
}

MainWindow::MainWindow(std::unique_ptr<ui::TrayBar> trayIcon)
    : ui::Form({kMainCaption, kMainWindowClass, layout::kClientWidth, layout::kClientHeight,
                ui::Application::Instance().Handle(), true, ui::skin::kPage}),
      appFolder_(ExecutableFolder()) {
  // An error that ends a handler is shown in the program's own error box.
  ui::Application::Instance().onException = [](const std::wstring& message) {
    ui::ShowMessage(message, ui::MessageKind::Error, ui::MessageButtons::Ok);
  };
  // A start to the tray ("-MINI", as the program's entry reads its command
  // line) shows nothing else: its icon comes first, from the entry before any
  // other window is made. A start with the window adds it once the window has
  // painted (AfterFirstPaint): talking to the task bar takes a good part of a start.
  const bool startToTray = trayIcon != nullptr;
  tray_ = startToTray ? std::move(trayIcon) : MakeTrayIcon();
  tray_->onDoubleClick = [this] { RestoreFromTray(); };
  tray_->menu = {
      {L"Show Kestralix", [this] { RestoreFromTray(); }, true},
      // The system's close command: the same way out as at log-off.
      {L"Exit", [this] { ::PostMessageW(hwnd(), WM_CLOSE, 0, 0); }},
  };
  if (startToTray) {
    tray_->SetIconVisible(true);
    ArmAfterFirstPaint();
  }
  CreateTopPanel();
  CreatePages();
  monitor_ = std::make_unique<MonitorPanel>(MonitorPanel::CreateArgs{
      topPanel_->hwnd(), speedUpPage_->StatusStrip(), tray_.get(), [this] { return autoSpeedUpCheck_->Checked(); },
      [this] {
        // The idle rule asks only when it has come that far: the stored
        // stamp may be newer.
        formStorage_->TakeOverChanges();
        return speedUpPage_->SecondsSinceLastRun();
      }});

  onShow = [this] { FirstShow(); };
  onCloseQuery = [this] { return CanClose(); };
  onClose = [this] { Closing(); };
  onDestroy = [this] { Destroying(); };
  // Only the free-memory tray icon stays in the notification area (added here
  // should the window be minimised before the icon's turn after the first paint).
  onMinimize = [this] {
    tray_->SetIconVisible(true);
    ui::Application::Instance().Minimize();
  };
  onMessage = [this](UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) { return HandleMessage(msg, wp, lp, result); };
  BindSettings();
  if (startToTray) ui::Application::Instance().ShowMainForm = false;
  // Closed by Restart Manager for an installer or an update of Windows, the
  // program comes back to the tray afterwards. Not after a crash or a hang,
  // and not after a restart of Windows, where the Run entry starts it:
  // https://learn.microsoft.com/windows/win32/api/winbase/nf-winbase-registerapplicationrestart
  ::RegisterApplicationRestart(L"-MINI", RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT);
}

MainWindow::~MainWindow() = default;

void MainWindow::CreateTopPanel() {
  topPanel_ = std::make_unique<ui::Panel>(
      ui::Panel::CreateArgs{Body().hwnd(), layout::kTopPanel, ui::skin::kPanel, L"Kestralix Free"});
  HWND top = topPanel_->hwnd();
  logo_ = std::make_unique<ui::Picture>(ui::Picture::CreateArgs{top, layout::kLogo, false, L"Kestralix"});
  logo_->onPaint = forms::DrawLogo;
  decoration_ = std::make_unique<ui::Picture>(ui::Picture::CreateArgs{top, layout::kDecoration, false, L""});
  decoration_->onPaint = forms::DrawDecoration;
  moreSoftwareButton_ = std::make_unique<ui::Button>(
      ui::Button::CreateArgs{top, layout::kMoreSoftwareButton, L"Click here for More Great Software", true});
  moreSoftwareButton_->onClick = [this] {
    ::ShellExecuteW(hwnd(), L"open", kMakerSite, nullptr, nullptr, SW_SHOWNORMAL);
  };
  update_ = std::make_unique<UpdateController>(
      UpdateController::CreateArgs{top, hwnd(), appFolder_, [this] { RestoreFromTray(); }});
  helpButton_ = std::make_unique<ui::Button>(ui::Button::CreateArgs{top, layout::kHelpButton, L"Help"});
  helpButton_->onClick = [this] {
    ::ShellExecuteW(hwnd(), L"open", (appFolder_ + L"help\\index.html").c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  };
}

void MainWindow::CreatePages() {
  pages_ =
      std::make_unique<ui::PageControl>(ui::PageControl::CreateArgs{Body().hwnd(), layout::kTabs, layout::kPageHeight});
  pages_->AddPages({L"Kestralix", L"HardDisk SpeedUp", L"Internet CleanUp", L"Options", L"About"});
  pages_->SetActivePage(kSpeedUpPageIndex);
  SpeedUpHost& host = *this;
  speedUpPage_ = std::make_unique<SpeedUpPage>(pages_->Page(kSpeedUpPageIndex).hwnd(), appFolder_, host);
  // The hard-disk, Internet and About pages come after the first paint
  // (CreateHiddenPages). The options are stored settings, restored as the
  // window is first shown.
  HWND page = pages_->Page(kOptionsPageIndex).hwnd();
  startWithWindowsCheck_ = std::make_unique<ui::CheckBox>(
      ui::CheckBox::CreateArgs{page, layout::kOptionCheck(0), L"Start Kestralix when Windows Startup.", true});
  autoSpeedUpCheck_ = std::make_unique<ui::CheckBox>(ui::CheckBox::CreateArgs{
      page, layout::kOptionCheck(1), L"Automatically Speed up computer when System is not busy.", true});
  weeklySpeedUp_ = std::make_unique<WeeklySpeedUpOption>(page, layout::kOptionCheck(2));
}

void MainWindow::BindSettings() {
  formStorage_ = std::make_unique<FormStorage>(HKEY_CURRENT_USER, kSettingsKey, kSettingsVersion);
  // The value names are the stored ones and stay as they are.
  auto flag = [this](const wchar_t* name, ui::CheckBox& box) {
    formStorage_->Add(FormStorage::BoolItem{name, [&box] { return box.Checked(); },
                                            [&box](bool checked) { box.SetChecked(checked); }});
  };
  flag(L"CheckAutoSpeed_Checked", *autoSpeedUpCheck_);
  flag(L"CheckHardDiskDef_Checked", speedUpPage_->HardDiskCheck());
  flag(L"CheckRamDef_Checked", speedUpPage_->RamBoosterCheck());
  flag(L"CheckCleanInternet_Checked", speedUpPage_->InternetCleanCheck());
  flag(L"CheckStartWithWin_Checked", *startWithWindowsCheck_);
  flag(L"CheckWinOpt_Checked", speedUpPage_->OptimizationCheck());
  flag(kWeeklySettingName, weeklySpeedUp_->Box());
  ui::Label& lastRun = speedUpPage_->LastRunLabel();
  // A run without a window (the weekly task's) stores its own stamp while this
  // copy may sit in the tray: taken over, never written back over.
  formStorage_->Add(FormStorage::TextItem{L"LabelLastTime_Caption", [&lastRun] { return lastRun.Text(); },
                                          [&lastRun](const std::wstring& text) { lastRun.SetText(text); },
                                          LaterLastRunStamp});
}

// What runs once the window has painted (or a start to the tray has its
// icon), in this order.
void MainWindow::StartPages() {
  update_->Start();
  std::wstring note = appFolder_ + L"Note.html";
  if (PathExists(note)) {
    ::ShellExecuteW(ui::Application::Instance().Handle(), L"open", note.c_str(), L"", L".", SW_SHOWNORMAL);
  }
}

// Timer messages come only once nothing is left to paint, and only from the
// message loop: armed as the window is first shown (or, in a start to the tray,
// at once), the tick comes after the first paint. Not before: the first
// showing processes pending messages before the window appears.
void MainWindow::ArmAfterFirstPaint() {
  if (afterFirstPaintArmed_) return;
  afterFirstPaintArmed_ = true;
  ::SetTimer(hwnd(), kAfterFirstPaintTimer, USER_TIMER_MINIMUM, nullptr);
}

void MainWindow::AfterFirstPaint() {
  firstPaintDone_ = true;
  tray_->SetIconVisible(true);
  StartPages();
  if (weeklySyncAfterFirstPaint_) {
    weeklySyncAfterFirstPaint_ = false;
    weeklySpeedUp_->SyncInBackground();
  }
  CreateHiddenPages();
  // The hidden windows: nothing shows them before a run or an update, and
  // whatever comes sooner makes its own.
  speedUpPage_->Optimization();
  Advice();
  update_->ProgressDialog();
  // The defragmentation library is held from the start but loaded now:
  // loading it is one of the slowest steps of a start. A speed-up run holds
  // it first as well.
  HoldDefragLibrary();
}

// The hard-disk, Internet and About pages are not on screen at a start: they
// are made after the first paint, or sooner by a run that needs them.
void MainWindow::CreateHiddenPages() {
  if (hardDiskPage_) return;
  hardDiskPage_ =
      std::make_unique<HardDiskPage>(pages_->Page(kHardDiskPageIndex).hwnd(), hwnd(), [this] { OfferCompanionScan(); });
  cleanPage_ = std::make_unique<InternetCleanPage>(pages_->Page(kInternetCleanPageIndex).hwnd(), hwnd(), appFolder_);
  aboutLabel_ = std::make_unique<ui::RichLabel>(
      ui::RichLabel::CreateArgs{pages_->Page(kAboutPageIndex).hwnd(), layout::kAboutLabel, kAboutMarkup});
  aboutLabel_->onLink = [this](const std::wstring& link) {
    ::ShellExecuteW(hwnd(), L"open", link.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  };
  hardDiskPage_->Start();
}

void MainWindow::StopPages() {
  if (!hardDiskPage_) return;
  // The pass first: its callbacks reach the window and the map.
  hardDiskPage_->Shutdown();
  cleanPage_->Shutdown();
}

void MainWindow::FirstShow() {
  // The stored settings come back on the first showing only.
  const bool restoring = !settingsRestored_;
  if (restoring) {
    formStorage_->Restore();
    settingsRestored_ = true;
    savedSinceRestore_ = false;
  } else {
    // A run without a window may have stamped itself since the last showing.
    formStorage_->TakeOverChanges();
  }
  ui::ProcessMessages();
  monitor_->Start();
  if (!RegValueExists(L"HKCU", L"\\Software\\KestrelFree", L"FormVersion")) SaveSettings();
  // The weekly task follows the restored setting (a program folder moved since
  // gets the task's path right again), once the window has painted: the task
  // scheduler's libraries would otherwise load beside the first paint.
  if (restoring) {
    if (firstPaintDone_) {
      weeklySpeedUp_->SyncInBackground();
    } else {
      weeklySyncAfterFirstPaint_ = true;
    }
  }
}

bool MainWindow::CanClose() {
  // A close that arrives while the advice dialog is up (it may be answering
  // the end of a pass, whose worker waits on it) is taken up again once the
  // dialog's loop has returned. Not sooner: a loop that runs inside the
  // dialog's (the free-memory bar's sweep) would meet the close again at
  // once, and again, and never return to let the dialog go.
  if (adviceDialog_ && adviceDialog_->IsModal()) {
    adviceDialog_->EndModal(IDCANCEL);
    closeAfterAdvice_ = true;
    return false;
  }
  SaveSettings();
  return true;
}

void MainWindow::Closing() {
  LeaveNoteAndRunEntry();
  StopPages();
}

void MainWindow::LeaveNoteAndRunEntry() {
  RemoveOwnFile(appFolder_ + L"Note.html");
  // The Run entry follows the user's setting; before the settings were ever
  // restored the box holds only its design value, so the entry stays as it is.
  if (settingsRestored_) {
    SetStartupEntry(HKEY_CURRENT_USER, kRunValueName, StartupCommand(ExecutablePath()), kRunSubKey,
                    startWithWindowsCheck_->Checked());
  }
}

void MainWindow::Destroying() {
  StopPages();
  if (settingsRestored_ && !savedSinceRestore_) SaveSettings();
  monitor_->SetTicking(false);
  ::PostQuitMessage(0);
}

void MainWindow::EndSession() {
  const auto deadline = std::chrono::steady_clock::now() + kWorkersEndBudget;
  // An advice dialog still waiting is answered as closed; it goes once this
  // returns. What the user set reaches the registry first.
  if (adviceDialog_ && adviceDialog_->IsModal()) adviceDialog_->EndModal(IDCANCEL);
  SaveSettings();
  LeaveNoteAndRunEntry();
  // Every worker is told at once, then they share what is left of the budget.
  bool workersEnded = true;
  if (hardDiskPage_) {
    hardDiskPage_->RequestStop();
    cleanPage_->RequestStop();
    workersEnded = hardDiskPage_->EndedBy(deadline);
    workersEnded = cleanPage_->EndedBy(deadline) && workersEnded;
  }
  if (workersEnded) {
    ::DestroyWindow(hwnd());
    return;
  }
  // A worker still ending is cut off from the window and touches nothing of
  // the program's any more. The window goes (hidden first by DestroyWindow)
  // once this has returned, waiting for the worker then: Restart Manager's
  // close ends no session, so the program must end by itself.
  ::SetTimer(hwnd(), kSessionEndCloseTimer, USER_TIMER_MINIMUM, nullptr);
}

void MainWindow::SaveSettings() {
  // Before the first showing the controls hold design values, not the user's
  // settings: saving them would overwrite what is stored.
  if (!settingsRestored_) return;
  formStorage_->Save();
  savedSinceRestore_ = true;
}

void MainWindow::ShowMainAtom(WPARAM atomParam) {
  if (atomParam == 0) return;
  ATOM atom = static_cast<ATOM>(atomParam & 0xFFFF);
  wchar_t buffer[256] = {};
  UINT length = ::GlobalGetAtomNameW(atom, buffer, 255);
  // Only the atom a second start made with the text it documents is ours to
  // delete. Any program can post this message with another program's atom
  // (a DDE topic, a clipboard format), and deleting that one would take it
  // from its owner.
  if (std::wstring(buffer, length) != L"ShowMain") return;
  ::GlobalDeleteAtom(atom);
  RestoreFromTray();
}

void MainWindow::RestoreFromTray() {
  ui::Application::Instance().Restore();
  Show();
  ui::Application::Instance().BringToFront();
}

void MainWindow::StartInternetClean(std::function<void()> finished) {
  CreateHiddenPages();
  pages_->SetActivePage(kInternetCleanPageIndex);
  cleanPage_->StartClean(std::move(finished));
}

void MainWindow::StartHardDiskPass() {
  CreateHiddenPages();
  pages_->SetActivePage(kHardDiskPageIndex);
  hardDiskPage_->StartPass(CompanionOffer::Always);
}

void MainWindow::HoldDefragLibrary() { HoldProgramDefragLibrary(); }

void MainWindow::ShowSpeedUpPage() { pages_->SetActivePage(kSpeedUpPageIndex); }

void MainWindow::OfferCompanionScan() {
  kx::OfferCompanionScan(Advice(), appFolder_);
  if (closeAfterAdvice_) {
    closeAfterAdvice_ = false;
    ::PostMessageW(hwnd(), WM_CLOSE, 0, 0);
  }
}

AdviceDialog& MainWindow::Advice() {
  if (!adviceDialog_) adviceDialog_ = std::make_unique<AdviceDialog>();
  return *adviceDialog_;
}

bool MainWindow::HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WMAPP_SHOWMAIN_ATOM:
      ShowMainAtom(wp);
      result = 0;
      return true;
    case WM_QUERYENDSESSION:
      // Log-off or shut-down asks first: the program never objects, and the
      // settings are saved as at any close.
      SaveSettings();
      result = TRUE;
      return true;
    case WM_SHOWWINDOW:
      if (wp) ArmAfterFirstPaint();
      return false;
    case WM_TIMER:
      if (wp == kSessionEndCloseTimer) {
        ::KillTimer(hwnd(), kSessionEndCloseTimer);
        ::DestroyWindow(hwnd());
        result = 0;
        return true;
      }
      if (wp != kAfterFirstPaintTimer) return false;
      ::KillTimer(hwnd(), kAfterFirstPaintTimer);
      AfterFirstPaint();
      result = 0;
      return true;
    case WM_ENDSESSION:
      // False: another program refused, the session goes on. lParam
      // ENDSESSION_CLOSEAPP is Restart Manager's close (an installer needs
      // the program's files): the same end, and the program is started again
      // afterwards (RegisterApplicationRestart).
      if (wp) EndSession();
      result = 0;
      return true;
    default:
      // The pages' threads report through messages of their own.
      return hardDiskPage_ &&
             (hardDiskPage_->HandleMessage(msg, wp, lp, result) || cleanPage_->HandleMessage(msg, result));
  }
}

}  // namespace kx
