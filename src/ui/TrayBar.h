// The notification-area icon drawn as a vertical progress bar, with its value
// printed in it. The icon is redrawn only when the value changes.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Handles.h"
#include "ui/Window.h"

namespace kx::ui {

class TrayBar : public Window {
 public:
  explicit TrayBar(const std::wstring& tip);
  ~TrayBar() override;

  int Position() const { return position_; }
  // Clamped into 0..100.
  void SetPosition(int position);
  // No figure is known: the icon shows an empty bar and no number, and
  // Position() keeps the last figure.
  void ClearPosition();
  bool HasPosition() const { return hasPosition_; }
  // Whether the icon should be in the notification area. The shell may not
  // have it yet: a refused icon is tried again until the shell takes it, and
  // a restarted shell gets it again.
  bool IconVisible() const { return wanted_; }
  void SetIconVisible(bool visible);
  // A double-click on the icon, a click on it under the current shell, or
  // Enter or Space on it from the keyboard.
  std::function<void()> onDoubleClick;

  // The menu of a right-click on the icon, or of Shift+F10 or the menu key
  // on it. The default item is drawn in bold.
  struct MenuItem {
    std::wstring text;
    std::function<void()> onClick;
    bool isDefault = false;
  };
  std::vector<MenuItem> menu;

  // Draws the icon for a value, or for no figure (exposed for tests and the
  // screenshot tool).
  static UniqueIcon DrawIcon(std::optional<int> percent, int size);

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  NOTIFYICONDATAW IconData(UINT flags) const;
  void Modify();
  // NIM_ADD, and on a refusal the next attempt after a pause that doubles.
  void Add();
  void ShowMenu(POINT at);
  std::wstring tip_;
  int position_ = 0;
  bool hasPosition_ = false;
  bool wanted_ = false;
  bool inShell_ = false;
  UINT retryDelayMs_ = 0;
  UniqueIcon icon_;
  UINT taskbarCreated_ = 0;
  // The shell reports in the current form (keyboard events, WM_CONTEXTMENU);
  // an older shell sends plain mouse messages.
  bool currentVersion_ = false;
};

}  // namespace kx::ui
