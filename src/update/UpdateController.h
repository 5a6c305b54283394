// The main window's share of the online update: the "Check For Update" button,
// the updater and the answers to its events (what the user sees and decides),
// the progress dialog and its Cancel, and the flag that tells a check the user
// asked for from the automatic one.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "update/AutoUpgrader.h"
#include "update/UpgradeProgressDialog.h"
#include "ui/Controls.h"

namespace kx {

class UpdateController {
 public:
  struct CreateArgs {
    HWND topPanel = nullptr;               // where the button goes
    HWND window = nullptr;                 // the main window: the updater ends the program by closing it
    std::wstring appFolder;                // the program's folder, ending in "\"
    std::function<void()> showMainWindow;  // before the question about a newer version
  };
  // Creates the button and the (hidden) progress dialog; the updater waits for Start.
  explicit UpdateController(CreateArgs args);
  UpdateController(const UpdateController&) = delete;
  UpdateController& operator=(const UpdateController&) = delete;
  ~UpdateController();

  // Makes the updater and starts its automatic check.
  void Start();
  // Hands the updater to the program's entry once the window is gone: an
  // installed update restarts the program from there. Its events are unbound.
  std::unique_ptr<update::AutoUpgrader> TakeUpdater();
  // The progress dialog, hidden until an update is accepted; made after the
  // main window's first paint, or by an update that comes sooner.
  UpgradeProgressDialog& ProgressDialog();

 private:
  void CheckUpdateClick();
  void BeginUpgrade(update::BeginUpgradeEvent& e);
  void EndUpgrade(update::EndUpgradeEvent& e);
  void Aborted();
  void ConnectionLost();
  void LostFile(update::LostFileEvent& e);
  void HostUnreachable();
  void NoUpdateAvailable();

  CreateArgs args_;
  std::unique_ptr<ui::Button> checkUpdateButton_;
  std::unique_ptr<UpgradeProgressDialog> progressDialog_;
  std::unique_ptr<update::AutoUpgrader> updater_;
  // Set by "Check For Update", cleared when the no-update outcome has been
  // shown; while set, failures and "no update" are reported to the user.
  bool checkByUser_ = false;
};

}  // namespace kx
