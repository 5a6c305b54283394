/*
 * Ties an AutoUpgrader to the main window. Start creates the updater, points each of its events at
 * a handler here, and wires the Check For Update button. A check from that button sets
 * checkByUser_, and only then are failures and a no-update answer shown in message boxes. The
 * progress dialog is created on first use, and its cancel aborts the updater. TakeUpdater clears
 * every handler before handing the updater out.
 */
#include "update/UpdateController.h"

#include "deletion/FolderPurge.h"
#include "forms/MainLayout.h"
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

// The button's onClick stays unset until Start. CheckUpdateClick uses updater_ without a check.
UpdateController::UpdateController(CreateArgs args) : args_(std::move(args)) {
  checkUpdateButton_ = std::make_unique<ui::Button>(
      ui::Button::CreateArgs{args_.topPanel, forms::main::kCheckUpdateButton, L"Check For Update"});
}

// onCancel checks updater_ because TakeUpdater may have moved it out.
UpgradeProgressDialog& UpdateController::ProgressDialog() {
  if (!progressDialog_) {
    progressDialog_ = std::make_unique<UpgradeProgressDialog>();
    progressDialog_->onCancel = [this] {
      if (updater_) updater_->Abort();
    };
  }
  return *progressDialog_;
}

UpdateController::~UpdateController() = default;

void UpdateController::Start() {
  update::AutoUpgraderOptions options = update::DefaultAutoUpgraderOptions();
  // The updater ends the program as the system's close command does, so the
  // settings are saved and the window's close handlers run.
  options.closeProgram = [window = args_.window] { ::PostMessageW(window, WM_CLOSE, 0, 0); };
  updater_ = std::make_unique<update::AutoUpgrader>(std::move(options));
  update::AutoUpgrader& updater = *updater_;
  updater.onBeginUpgrade = [this](update::BeginUpgradeEvent& e) { BeginUpgrade(e); };
  updater.onProgress = [this](const update::ProgressEvent& e) {
    // Only updates a dialog that BeginUpgrade already created.
    if (progressDialog_) progressDialog_->SetValue(e.percentsDone);
  };
  updater.onEndUpgrade = [this](update::EndUpgradeEvent& e) { EndUpgrade(e); };
  updater.onNoUpdateAvailable = [this] { NoUpdateAvailable(); };
  updater.onHostUnreachable = [this](const update::HostUnreachableEvent&) { HostUnreachable(); };
  updater.onConnLost = [this] { ConnectionLost(); };
  updater.onLostFile = [this](update::LostFileEvent& e) { LostFile(e); };
  updater.onAborted = [this] { Aborted(); };

  checkUpdateButton_->onClick = [this] { CheckUpdateClick(); };
  updater.Start();
}

// Leaves updater_ empty; the returned updater calls nothing in this object.
std::unique_ptr<update::AutoUpgrader> UpdateController::TakeUpdater() {
  if (updater_) {
    // Its events would reach a window that is gone.
    update::AutoUpgrader& updater = *updater_;
    updater.onBeginUpgrade = nullptr;
    updater.onProgress = nullptr;
    updater.onEndUpgrade = nullptr;
    updater.onNoUpdateAvailable = nullptr;
    updater.onHostUnreachable = nullptr;
    updater.onConnLost = nullptr;
    updater.onLostFile = nullptr;
    updater.onAborted = nullptr;
  }
  return std::move(updater_);
}

void UpdateController::CheckUpdateClick() {
  checkByUser_ = true;
  updater_->CheckNow();
}

void UpdateController::BeginUpgrade(update::BeginUpgradeEvent& e) {
  if (args_.showMainWindow) args_.showMainWindow();
  // Only a Yes answer sets canUpgrade, and the progress dialog opens at 0 before the updater goes
  // on.
  if (ui::ShowMessage(kNewerVersion, ui::MessageKind::Confirmation, ui::MessageButtons::YesNo) == IDYES) {
    ProgressDialog().SetValue(0);
    ProgressDialog().Execute();
    e.canUpgrade = true;
  } else {
    e.canUpgrade = false;
  }
}

void UpdateController::EndUpgrade(update::EndUpgradeEvent& e) {
  std::wstring note = args_.appFolder + L"Note.html";
  // The name is appended directly, so appFolder must end with a separator.
  RemoveOwnFile(note);
  ::Sleep(kRestartDelayMs);
  // Set only after the delay, which blocks the GUI thread for 2.5 s.
  e.restartImmediately = true;
}

void UpdateController::Aborted() {
  if (progressDialog_) progressDialog_->SetValue(progressDialog_->MaxValue());
}

void UpdateController::ConnectionLost() {
  if (checkByUser_) ui::ShowMessage(kNoConnection, ui::MessageKind::Error, ui::MessageButtons::Ok);
  updater_->Abort();
}

void UpdateController::LostFile(update::LostFileEvent& e) {
  e.continueUpgrade = false;
  // A refused file is told apart from a lost one only by its message. Both stop the upgrade and
  // abort the updater.
  if (!e.refused) {
    ConnectionLost();
    return;
  }
  if (checkByUser_) ui::ShowMessage(kUpdateRefused, ui::MessageKind::Error, ui::MessageButtons::Ok);
  updater_->Abort();
}

void UpdateController::HostUnreachable() {
  if (checkByUser_) ui::ShowMessage(kHostUnreachable, ui::MessageKind::Error, ui::MessageButtons::Ok);
  updater_->Abort();
}

void UpdateController::NoUpdateAvailable() {
  // Switches off automatic checks after any no-update answer, automatic or user-started.
  // checkByUser_ is cleared only on this path.
  updater_->SetAutoCheck(false);
  if (checkByUser_) {
    ui::ShowMessage(kNoNewUpdates, ui::MessageKind::Information, ui::MessageButtons::Ok);
    updater_->Abort();
    checkByUser_ = false;
  }
}

}  // namespace kx
