/*
 * Builds the main window's controls, ties the saved check-box states and the last-run text to the
 * registry, and handles the window from creation through log-off. Construction runs in a set
 * order: controls first, then the handlers, the settings bindings, the subsystem wiring, and last
 * FormCreate, which fills the drive list and schedules the library load. Settings are restored on
 * the first showing only. Until then settingsRestored_ blocks every save and any change to the Run
 * entry, and savedSinceRestore_ makes destruction save only when nothing was saved after the
 * restore. The process-wide folder, idle counter and disk-map bitmap are defined here and are set
 * in FormCreate.
 */
#include "app/Main.h"

#include <shellapi.h>

#include <cwctype>

#include "app/FormStorage.h"
#include "app/ProductInfo.h"
#include "app/StartupEntry.h"
#include "defrag/DefragLibrary.h"
#include "forms/MainLayout.h"
#include "forms/Pictures.h"
#include "monitor/MonitorTestSource.h"
#include "monitor/SystemFigures.h"
#include "platform/Paths.h"
#include "speedup/Warn.h"
#include "unattended/WeeklyTask.h"
#include "ui/Application.h"
#include "ui/MessageBox.h"
#include "ui/Skin.h"

namespace kx {

// FormCreate sets this with one trailing backslash, so file names are appended directly.
std::wstring AppFolder;
// FormCreate resets this to zero.
int IdleTicks = 0;
// FormCreate creates this, and FormDestroy releases it.
std::unique_ptr<DiskMapBitmap> DiskMap;

namespace {
namespace layout = forms::main;
using ui::Bounds;

// Markup for the About page's rich label. The version text is joined in at compile time.
constexpr wchar_t kAboutMarkup[] =
    L"<b><font color=\"#1F4E8C\">Kestralix Free " KX_VERSION_TEXT L"</font></b><br>"
    L"Copyright \u00A9 2026 Kestralix Software. Free for home and office use.<br><br>"
    L"<i>Disk defragmentation by JkDefrag.dll, written by the Kestralix Software engineering team. "
    L"JkDefrag.dll is released under the terms of the GNU Lesser General Public License.</i><br><br>"
    L"<a href=\"https://www.kestralix.example/\">www.kestralix.example</a>";

// One check row per entry in the clean-up group, in this order. FormCreate ticks them all.
const wchar_t* const kCleanItems[] = {
    L"Erase AutoCompletes - Typed URLs in Browser!",
    L"Erase Windows Secret files that contains Visited Websites!",
    L"Erase Internet Cache Files.",
    L"Erase AutoCompletes - Form Data.",
    L"Erase Internet History Logs.",
};

// Upper-cases each character by the current C locale, for comparisons that ignore case.
std::wstring Upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

// Adapts GetDriveTypeW to the function-pointer shape that ListDrives takes.
UINT SystemDriveType(const wchar_t* root) { return ::GetDriveTypeW(root); }

// Only the first argument is looked at, and case is ignored, so "-mini" matches but a later
// "-MINI" does not.
bool FirstArgumentIsMini() {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  bool mini = argv && argc >= 2 && Upper(argv[1]) == L"-MINI";
  if (argv) ::LocalFree(argv);
  return mini;
}

// A one-shot thread timer: it kills itself on its first tick, so the library is held once.
void CALLBACK HoldDefragLibraryOnce(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  HoldProgramDefragLibrary();
}

}  // namespace

std::vector<std::wstring> ListDrives(DWORD logicalDrives, UINT (*driveType)(const wchar_t*)) {
  std::vector<std::wstring> drives;
  for (int i = 0; i < 26; ++i) {
    if (!(logicalDrives & (1u << i))) continue;
    std::wstring root{static_cast<wchar_t>(L'A' + i), L':', L'\\'};
    if (driveType(root.c_str()) == DRIVE_REMOVABLE) {
      drives.push_back(root);
    } else if (driveType(root.c_str()) == DRIVE_FIXED) {
      drives.push_back(root);
    }
  }
  return drives;
}

// Returns the combo index of the drive that holds the Windows folder, found by its first letter
// upper-cased. The answer is 0 when the folder is empty, when that drive is first, or when it is
// not listed. For example, drives {A:\, C:\} and "c:\Windows" give 1.
int DriveToSelect(const std::vector<std::wstring>& drives, const std::wstring& windowsFolder) {
  if (windowsFolder.empty()) return 0;
  std::wstring root = Upper(windowsFolder.substr(0, 1)) + L":\\";
  for (size_t i = 1; i < drives.size(); ++i) {
    if (drives[i] == root) return static_cast<int>(i);
  }
  return 0;
}

TMainForm::TMainForm()
    : ui::Form({kMainCaption, kMainWindowClass, layout::kClientWidth, layout::kClientHeight,
                ui::Application::Instance().Handle(), true, ui::skin::kPage}) {
  // The controls must exist before the handlers, the settings bindings and FormCreate below refer
  // to them.
  CreateControls();
  onShow = [this] {
    // The stored settings come back on the first showing only.
    if (!settingsRestored_) {
      formStorage_->Restore();
      settingsRestored_ = true;
      // Nothing has been saved since the restore, so destruction saves once unless a save comes
      // first.
      savedSinceRestore_ = false;
    }
    FormShow();
  };
  onCloseQuery = [this] {
    // Closing is never refused, and the settings are saved on each close request.
    SaveSettings();
    return true;
  };
  onClose = [this] { FormClose(); };
  // Saves only when the settings were restored and nothing was saved since. Destroying the main
  // window then ends the message loop with PostQuitMessage.
  onDestroy = [this] {
    if (settingsRestored_ && !savedSinceRestore_) SaveSettings();
    FormDestroy();
    ::PostQuitMessage(0);
  };
  onMinimize = [this] { spDynamicSkinForm1MinimizeToTray(); };
  // An error that ends a handler is shown in the program's own error box.
  ui::Application::Instance().onException = [](const std::wstring& message) {
    ui::ShowMessage(message, ui::MessageKind::Error, ui::MessageButtons::Ok);
  };
  // HandleMessage returns true for the messages it consumes and sets result for them.
  onMessage = [this](UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) { return HandleMessage(msg, wp, lp, result); };
  // BindSettings needs the check boxes made above, and FormCreate runs after all wiring is done.
  BindSettings();
  WireSubsystems();
  FormCreate();
}

void TMainForm::WireSubsystems() {
  // --- Memory monitor and idle rule ---
  UpdateRamTimer->onTimer = [this] { UpdateRamTimerTimer(); };
  // --- Speed-up run ---
  SpeedUpNow->onClick = [this] { SpeedUpNowClick(); };
  // --- Internet clean-up page ---
  WireCleanPage();
  // --- Hard-disk page ---
  WireDefragPage();
  // --- Weekly speed-up ---
  WireWeeklySpeedUp();
  // --- Online update ---
  WireOnlineUpdate();
}

TMainForm::~TMainForm() = default;

void TMainForm::CreateControls() {
  // The tray icon first: a start to the tray shows nothing else, and the icon
  // is drawn once, with the free-memory percentage (none when it cannot be read).
  TrayProgressBar = std::make_unique<ui::TrayBar>(kProductName);
  TrayProgressBar->onDoubleClick = [this] { TrayProgressBarDblClick(); };
  TrayProgressBar->menu = {
      {L"Show Kestralix", [this] { TrayProgressBarDblClick(); }, true},
      // The system's close command: the same way out as at log-off.
      {L"Exit", [this] { ::PostMessageW(hwnd(), WM_CLOSE, 0, 0); }},
  };
  if (auto freePercent = ReadMonitorTexts().freePercent) TrayProgressBar->SetPosition(*freePercent);
  TrayProgressBar->SetIconVisible(true);
  CreateTopPanel();
  CreatePages();
  // The memory timer takes its interval from the monitor-test helper, with 500 ms as the base. It
  // has no handler yet; WireSubsystems attaches one.
  UpdateRamTimer = std::make_unique<ui::Timer>(monitortest::TickIntervalMs(500), nullptr);
  // The defragmentation timer is set to 9000 ms. FormCreate also calls its handler once right
  // away.
  DefragTimer = std::make_unique<ui::Timer>(9000, [this] { DefragTimerTimer(); });
}

void TMainForm::CreateTopPanel() {
  TopPanel = std::make_unique<ui::Panel>(
      ui::Panel::CreateArgs{Body().hwnd(), layout::kTopPanel, ui::skin::kPanel, L"Kestralix Free"});
  HWND top = TopPanel->hwnd();
  Image1 = std::make_unique<ui::Picture>(ui::Picture::CreateArgs{top, layout::kImage1, false, L"Kestralix"});
  Image1->onPaint = forms::DrawLogo;
  Image2 = std::make_unique<ui::Picture>(ui::Picture::CreateArgs{top, layout::kImage2, false, L""});
  Image2->onPaint = forms::DrawDecoration;

  // Makes one caption label and one value label in the given figure row. The value starts as "0".
  auto figure = [top](int row, const wchar_t* caption, std::unique_ptr<ui::Label>& name,
                      std::unique_ptr<ui::Label>& value) {
    name = std::make_unique<ui::Label>(
        ui::Label::CreateArgs{top, layout::kFigureLabel(row), caption, DT_LEFT, false, false, 9, ui::skin::kMutedText});
    value = std::make_unique<ui::Label>(ui::Label::CreateArgs{top, layout::kFigureValue(row), L"0", DT_LEFT, true});
  };
  figure(0, L"Total RAM:", spSkinStdLabel1, TotalMemLabel);
  figure(1, L"Free RAM:", spSkinStdLabel2, FreeMemLabel);
  figure(2, L"Total Virtual RAM:", spSkinStdLabel3, TotalVRamLabel);
  figure(3, L"Windows Up Time:", spSkinStdLabel4, FreeVRamLabel);

  FreeRamBar = std::make_unique<ui::Bar3D>(ui::Bar3D::CreateArgs{top, layout::kFreeRamBar});
  spSkinLabel1 = std::make_unique<ui::Label>(
      ui::Label::CreateArgs{top, layout::kFreeRamLabel, L"Free Ram", DT_CENTER, true, true, 8});
  MoreWareBtn = std::make_unique<ui::Button>(
      ui::Button::CreateArgs{top, layout::kMoreWareBtn, L"Click here for More Great Software", true});
  MoreWareBtn->onClick = [this] { MoreWareBtnClick(); };
  spSkinButton1 = std::make_unique<ui::Button>(ui::Button::CreateArgs{top, layout::kUpdateBtn, L"Check For Update"});
  HelpBtn = std::make_unique<ui::Button>(ui::Button::CreateArgs{top, layout::kHelpBtn, L"Help"});
  HelpBtn->onClick = [this] { HelpBtnClick(); };
}

void TMainForm::CreatePages() {
  MainPageControl =
      std::make_unique<ui::PageControl>(ui::PageControl::CreateArgs{Body().hwnd(), layout::kTabs, layout::kPageHeight});

  // "Kestralix": the run's steps and the status strip.
  HWND page = MainPageControl->AddPage(L"Kestralix").hwnd();
  CheckWinOpt = std::make_unique<ui::CheckBox>(
      ui::CheckBox::CreateArgs{page, layout::kRunCheck(0), L"Windows Optimization", true});
  CheckRamDef =
      std::make_unique<ui::CheckBox>(ui::CheckBox::CreateArgs{page, layout::kRunCheck(1), L"RAM Booster", true});
  CheckCleanInternet =
      std::make_unique<ui::CheckBox>(ui::CheckBox::CreateArgs{page, layout::kRunCheck(2), L"Internet CleanUp", false});
  CheckHardDiskDef =
      std::make_unique<ui::CheckBox>(ui::CheckBox::CreateArgs{page, layout::kRunCheck(3), L"HardDisk SpeedUp ", true});
  SpeedUpNow = std::make_unique<ui::Button>(
      ui::Button::CreateArgs{page, layout::kSpeedUpNow, L"SpeedUp Computer Now", false, true, true});
  StatusStrip =
      std::make_unique<ui::Panel>(ui::Panel::CreateArgs{page, layout::kStatusStrip, ui::skin::kStatusStrip, L"", true});
  HWND strip = StatusStrip->hwnd();
  LabelTime = std::make_unique<ui::Label>(ui::Label::CreateArgs{strip, layout::kLabelTime,
                                                                L" Last time this computer was Speed up:  ", DT_LEFT,
                                                                false, false, 9, ui::skin::kMutedText});
  LabelLastTime =
      std::make_unique<ui::Label>(ui::Label::CreateArgs{strip, layout::kLabelLastTime, L"Never.", DT_LEFT, true});
  JvLED1 = std::make_unique<ui::Led>(ui::Led::CreateArgs{strip, layout::kLed});

  // "HardDisk SpeedUp": the disk map and the pass's controls.
  page = MainPageControl->AddPage(L"HardDisk SpeedUp").hwnd();
  DefragImage = std::make_unique<ui::Picture>(ui::Picture::CreateArgs{page, layout::kDefragImage, true, L"Disk map"});
  DefragLabel1 = std::make_unique<ui::Label>(ui::Label::CreateArgs{page, layout::kDefragLabel, L""});
  DefragProg = std::make_unique<ui::Gauge>(ui::Gauge::CreateArgs{page, layout::kDefragProg, 0, 100, 0, false});
  DefragComboBox = std::make_unique<ui::ComboBox>(ui::ComboBox::CreateArgs{page, layout::kDefragCombo, L"Drive"});
  DefragStart =
      std::make_unique<ui::Button>(ui::Button::CreateArgs{page, layout::kDefragStart, L"Speedup HardDisk Now"});
  DefragCancel =
      std::make_unique<ui::Button>(ui::Button::CreateArgs{page, layout::kDefragCancel, L"Cancel", false, false});

  // "Internet CleanUp".
  page = MainPageControl->AddPage(L"Internet CleanUp").hwnd();
  CleanList = std::make_unique<ui::CheckGroup>(
      ui::CheckGroup::CreateArgs{page, layout::kCleanList, L"Internet Cleaner..",
                                 std::vector<std::wstring>(std::begin(kCleanItems), std::end(kCleanItems)),
                                 layout::kCleanListFirstRow, layout::kCleanListRowStep});
  ClearGauge = std::make_unique<ui::Gauge>(ui::Gauge::CreateArgs{page, layout::kClearGauge, 0, 100, 0, true});
  CleanBtn = std::make_unique<ui::Button>(ui::Button::CreateArgs{page, layout::kCleanBtn, L"Clean Selected Now"});
  CleanStatus = std::make_unique<ui::Label>(
      ui::Label::CreateArgs{page, layout::kCleanStatus, L"", DT_LEFT, false, false, 8, 0xFFFFFFFF, true});

  // "Options".
  page = MainPageControl->AddPage(L"Options").hwnd();
  CheckStartWithWin = std::make_unique<ui::CheckBox>(
      ui::CheckBox::CreateArgs{page, layout::kOptionCheck(0), L"Start Kestralix when Windows Startup.", true});
  CheckAutoSpeed = std::make_unique<ui::CheckBox>(ui::CheckBox::CreateArgs{
      page, layout::kOptionCheck(1), L"Automatically Speed up computer when System is not busy.", true});
  CheckWeeklySpeedUp =
      std::make_unique<ui::CheckBox>(ui::CheckBox::CreateArgs{page, layout::kOptionCheck(2), kWeeklyBoxCaption, false});

  // "About".
  page = MainPageControl->AddPage(L"About").hwnd();
  JvHTLabel1 = std::make_unique<ui::RichLabel>(ui::RichLabel::CreateArgs{page, layout::kAboutLabel, kAboutMarkup});
  JvHTLabel1->onLink = [this](const std::wstring& link) {
    ::ShellExecuteW(hwnd(), L"open", link.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  };
  // The first page, with the run's steps, is the one shown at start.
  MainPageControl->SetActivePage(0);
}

void TMainForm::BindSettings() {
  // The settings live under the current user's key and are tagged with a settings version.
  formStorage_ = std::make_unique<FormStorage>(HKEY_CURRENT_USER, kSettingsKey, kSettingsVersion);
  // Each item holds a raw pointer to its box, so the boxes must exist whenever the storage
  // restores or saves.
  auto flag = [this](const wchar_t* name, ui::CheckBox* box) {
    formStorage_->Add(FormStorage::BoolItem{name, [box] { return box->Checked(); },
                                            [box](bool checked) { box->SetChecked(checked); }});
  };
  flag(L"CheckAutoSpeed_Checked", CheckAutoSpeed.get());
  flag(L"CheckHardDiskDef_Checked", CheckHardDiskDef.get());
  flag(L"CheckRamDef_Checked", CheckRamDef.get());
  flag(L"CheckCleanInternet_Checked", CheckCleanInternet.get());
  flag(L"CheckStartWithWin_Checked", CheckStartWithWin.get());
  flag(L"CheckWinOpt_Checked", CheckWinOpt.get());
  flag(kWeeklySettingName, CheckWeeklySpeedUp.get());
  // The last-run caption is stored as plain text, so "Never." is kept until a run replaces it.
  formStorage_->Add(FormStorage::TextItem{L"LabelLastTime_Caption", [this] { return LabelLastTime->Text(); },
                                          [this](const std::wstring& text) { LabelLastTime->SetText(text); }});
}

void TMainForm::SaveSettings() {
  // Before the first showing the controls hold design values, not the user's
  // settings: saving them would overwrite what is stored.
  if (!settingsRestored_) return;
  formStorage_->Save();
  savedSinceRestore_ = true;
}

// Adds the removable and fixed roots in letter order, then selects the one that holds the Windows
// folder.
void TMainForm::FillDriveList() {
  auto drives = ListDrives(::GetLogicalDrives(), SystemDriveType);
  for (const auto& d : drives) DefragComboBox->Add(d);
  wchar_t windows[MAX_PATH] = {};
  ::GetWindowsDirectoryW(windows, MAX_PATH);
  // If GetWindowsDirectoryW fails, the buffer stays empty and the first drive is selected.
  DefragComboBox->SetSelectedIndex(DriveToSelect(drives, windows));
}

void TMainForm::FormCreate() {
  AppFolder = ExecutableFolder();  // the executable's folder with one trailing "\"
  IdleTicks = 0;
  // Every clean-up item starts ticked, and no stored setting covers them.
  for (size_t i = 0; i < CleanList->Count(); ++i) CleanList->SetChecked(i, true);
  FillDriveList();
  DiskMap = std::make_unique<DiskMapBitmap>(forms::main::kImage1.width, forms::main::kImage1.height);
  // The defragmentation library is held from the start, but loaded once the
  // window has painted: timer messages come after paint, and loading it is one
  // of the slowest steps of a start. A speed-up run holds it first as well.
  ::SetTimer(nullptr, 0, USER_TIMER_MINIMUM, HoldDefragLibraryOnce);
  // Runs the defragmentation timer's handler once now instead of waiting 9 seconds for its first
  // tick.
  DefragTimerTimer();
  std::wstring note = AppFolder + L"Note.html";
  // A Note.html beside the program is opened in its default handler. FormClose deletes it, so it
  // opens on one start only.
  if (PathExists(note)) {
    ::ShellExecuteW(ui::Application::Instance().Handle(), L"open", note.c_str(), L"", L".", SW_SHOWNORMAL);
  }
  // A tray start keeps the main form hidden, and only the tray icon shows.
  if (FirstArgumentIsMini()) ui::Application::Instance().ShowMainForm = false;
}

void TMainForm::FormShow() {
  // Lets pending messages, painting among them, run before the memory figures are reset and the
  // timer starts.
  ui::ProcessMessages();
  FreeRamBar->SetValue(0);
  FreeRamBar->Tag = 1;
  UpdateRamTimer->SetEnabled(true);
  // When the registry has no stored form version, the settings are written once so that a stored
  // set exists.
  if (!RegValueExists(L"HKCU", L"\\Software\\KestrelFree", L"FormVersion")) SaveSettings();
}

void TMainForm::FormClose() {
  ::DeleteFileW(ToExtendedPath(AppFolder + L"Note.html").c_str());
  // The Run entry follows the user's setting; before the settings were ever
  // restored the box holds only its design value, so the entry stays as it is.
  if (settingsRestored_) {
    // The Run value is set or cleared according to the box, and it points at this executable's
    // start command.
    SetStartupEntry(HKEY_CURRENT_USER, kRunValueName, StartupCommand(ExecutablePath()), kRunSubKey,
                    CheckStartWithWin->Checked());
  }
}

void TMainForm::FormDestroy() {
  // The timers stop first, so no tick arrives while the window is being torn down.
  UpdateRamTimer->SetEnabled(false);
  DefragTimer->SetEnabled(false);
  try {
    // Any exception from freeing the bitmap is swallowed, so destruction goes on to the quit
    // message.
    DiskMap.reset();
  } catch (...) {
  }
}

void TMainForm::EndSession() {
  // An advice dialog still waiting is answered as closed; it goes once this
  // returns. What the user set reaches the registry before a running pass is
  // stopped and awaited, in case that takes longer than Windows waits.
  if (FormWarn && FormWarn->IsModal()) FormWarn->EndModal(2);
  SaveSettings();
  FormClose();
  // The clean-up and hard-disk pages stop their work only after the settings are stored.
  // Destroying the window then posts the quit message through onDestroy.
  ShutdownCleanPage();
  ShutdownDefragPage();
  ::DestroyWindow(hwnd());
}

void TMainForm::GetMainMsg(WPARAM wParam) {
  std::wstring name;
  // The low 16 bits of wParam carry a global atom. It is read and then deleted so it does not stay
  // in the global table, and only the name "ShowMain" brings the window back.
  if (wParam != 0) {
    ATOM atom = static_cast<ATOM>(wParam & 0xFFFF);
    wchar_t buffer[256] = {};
    // At most 255 characters are read, keeping a NUL at the end. A bad atom gives length 0 and so
    // an empty name.
    UINT length = ::GlobalGetAtomNameW(atom, buffer, 255);
    name.assign(buffer, length);
    ::GlobalDeleteAtom(atom);
  }
  if (name == L"ShowMain") TrayProgressBarDblClick();
}

// Restores the application, shows this form and raises it. The tray's double-click, its menu and
// the show request all come here.
void TMainForm::TrayProgressBarDblClick() {
  ui::Application::Instance().Restore();
  Show();
  ui::Application::Instance().BringToFront();
}

void TMainForm::spDynamicSkinForm1MinimizeToTray() {
  // Only the free-memory tray bar stays in the notification area.
  ui::Application::Instance().Minimize();
}

// Opens the help index in the program folder with its default handler.
void TMainForm::HelpBtnClick() {
  ::ShellExecuteW(hwnd(), L"open", (AppFolder + L"help\\index.html").c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void TMainForm::MoreWareBtnClick() { ::ShellExecuteW(hwnd(), L"open", kMakerSite, nullptr, nullptr, SW_SHOWNORMAL); }

// Messages it does not handle go to the page handlers, hard-disk first. False means no one took
// the message.
bool TMainForm::HandleMessage(UINT msg, WPARAM wp, [[maybe_unused]] LPARAM lp, LRESULT& result) {
  if (msg == WM_SHOWMAIN) {
    GetMainMsg(wp);
    result = 0;
    return true;
  }
  if (msg == WM_QUERYENDSESSION) {
    // Log-off or shut-down asks first: the program never objects, and the
    // settings are saved as at any close.
    SaveSettings();
    result = TRUE;
    return true;
  }
  if (msg == WM_ENDSESSION) {
    if (wp) EndSession();  // false: another program refused, the session goes on
    result = 0;
    return true;
  }
  // Subsystems' window messages (the hard-disk page's status and progress, ...).
  if (HandleDefragMessage(msg, wp, lp, result)) return true;
  // The clean-up handler gets only the message and result, not wParam or lParam.
  if (HandleCleanMessage(msg, result)) return true;
  return false;
}

}  // namespace kx
