// The main window's share of the online update: the "Check For Update" button,
// the handlers of the updater's events (what the user sees and answers), the
// progress dialog's Cancel, and the flag that tells a check the user asked for
// from the automatic one.
#include <windows.h>

#include "app/Main.h"
#include "platform/Paths.h"
#include "ui/MessageBox.h"

namespace kx {
namespace {

constexpr wchar_t kNewerVersion[] = L"A newer version of Kestralix is available.\r\n\r\nDo you want to update now?";
constexpr wchar_t kNoConnection[] = L"Internet Error.., No active internet connection..";
constexpr wchar_t kHostUnreachable[] = L"Internet Error.., Host server unreachable..";
constexpr wchar_t kNoNewUpdates[] = L"No New Updates.., Please try again later.";
// A refused update is not a network failure: the connection worked, what came
// did not verify (or could not be put in place) and the program is unchanged.
constexpr wchar_t kUpdateRefused[] = L"The update could not be verified, nothing was changed.";

// The end of an update waits this long on the GUI thread before the restart.
constexpr DWORD kRestartDelayMs = 2500;

}  // namespace

void TMainForm::WireOnlineUpdate() {
  UpGradeProgressDialog = std::make_unique<UpgradeProgressDialog>();
  UpGradeProgressDialog->onCancel = [this] { UpGradeProgressDialogCancel(); };

  update::AutoUpgraderOptions options = update::DefaultAutoUpgraderOptions();
  // The updater ends the program as the system's close command does, so the
  // settings are saved and the window's close handlers run.
  options.closeProgram = [window = hwnd()] { ::PostMessageW(window, WM_CLOSE, 0, 0); };
  acAutoUpgrader = std::make_unique<update::AutoUpgrader>(std::move(options));
  update::AutoUpgrader& upgrader = *acAutoUpgrader;
  upgrader.onBeginUpgrade = [this](update::BeginUpgradeEvent& e) { acAutoUpgraderBeginUpgrade(e); };
  upgrader.onProgress = [this](const update::ProgressEvent& e) { acAutoUpgraderProgress(e); };
  upgrader.onEndUpgrade = [this](update::EndUpgradeEvent& e) { acAutoUpgraderEndUpgrade(e); };
  upgrader.onNoUpdateAvailable = [this] { acAutoUpgraderNoUpdateAvailable(); };
  upgrader.onHostUnreachable = [this](const update::HostUnreachableEvent& e) { acAutoUpgraderHostUnreachable(e); };
  upgrader.onConnLost = [this] { acAutoUpgraderConnLost(); };
  upgrader.onLostFile = [this](update::LostFileEvent& e) { acAutoUpgraderLostFile(e); };
  upgrader.onAborted = [this] { acAutoUpgraderAborted(); };

  spSkinButton1->onClick = [this] { spSkinButton1Click(); };
  upgrader.Start();
}

std::unique_ptr<update::AutoUpgrader> TMainForm::TakeAutoUpgrader() {
  if (acAutoUpgrader) {
    // Its events would reach a window that is gone.
    update::AutoUpgrader& upgrader = *acAutoUpgrader;
    upgrader.onBeginUpgrade = nullptr;
    upgrader.onProgress = nullptr;
    upgrader.onEndUpgrade = nullptr;
    upgrader.onNoUpdateAvailable = nullptr;
    upgrader.onHostUnreachable = nullptr;
    upgrader.onConnLost = nullptr;
    upgrader.onLostFile = nullptr;
    upgrader.onAborted = nullptr;
  }
  return std::move(acAutoUpgrader);
}

void TMainForm::spSkinButton1Click() {
  UpdateCheckByUser = true;
  acAutoUpgrader->CheckNow();
}

void TMainForm::UpGradeProgressDialogCancel() { acAutoUpgrader->Abort(); }

void TMainForm::acAutoUpgraderBeginUpgrade(update::BeginUpgradeEvent& e) {
  TrayProgressBarDblClick();
  if (ui::ShowMessage(kNewerVersion, ui::MessageKind::Confirmation, ui::MessageButtons::YesNo) == IDYES) {
    UpGradeProgressDialog->SetValue(0);
    UpGradeProgressDialog->Execute();
    e.canUpgrade = true;
  } else {
    e.canUpgrade = false;
  }
}

void TMainForm::acAutoUpgraderProgress(const update::ProgressEvent& e) {
  UpGradeProgressDialog->SetValue(e.percentsDone);
}

void TMainForm::acAutoUpgraderEndUpgrade(update::EndUpgradeEvent& e) {
  std::wstring note = AppFolder + L"Note.html";
  if (PathExists(note)) ::DeleteFileW(ToExtendedPath(note).c_str());
  ::Sleep(kRestartDelayMs);
  e.restartImmediately = true;
}

void TMainForm::acAutoUpgraderAborted() { UpGradeProgressDialog->SetValue(UpGradeProgressDialog->MaxValue()); }

void TMainForm::acAutoUpgraderConnLost() {
  if (UpdateCheckByUser) ui::ShowMessage(kNoConnection, ui::MessageKind::Error, ui::MessageButtons::Ok);
  acAutoUpgrader->Abort();
}

void TMainForm::acAutoUpgraderLostFile(update::LostFileEvent& e) {
  e.continueUpgrade = false;
  if (!e.refused) {
    acAutoUpgraderConnLost();
    return;
  }
  if (UpdateCheckByUser) ui::ShowMessage(kUpdateRefused, ui::MessageKind::Error, ui::MessageButtons::Ok);
  acAutoUpgrader->Abort();
}

void TMainForm::acAutoUpgraderHostUnreachable(const update::HostUnreachableEvent&) {
  if (UpdateCheckByUser) ui::ShowMessage(kHostUnreachable, ui::MessageKind::Error, ui::MessageButtons::Ok);
  acAutoUpgrader->Abort();
}

void TMainForm::acAutoUpgraderNoUpdateAvailable() {
  acAutoUpgrader->SetAutoCheck(false);
  if (UpdateCheckByUser) {
    ui::ShowMessage(kNoNewUpdates, ui::MessageKind::Information, ui::MessageButtons::Ok);
    acAutoUpgrader->Abort();
    UpdateCheckByUser = false;
  }
}

}  // namespace kx
