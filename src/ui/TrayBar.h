// The notification-area icon drawn as a vertical progress bar, with its value
// printed in it. The icon is redrawn only when the value changes.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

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
  bool IconVisible() const { return added_; }
  void SetIconVisible(bool visible);
  std::function<void()> onDoubleClick;

  // Draws the icon for a value (exposed for tests and the screenshot tool).
  static UniqueIcon DrawIcon(int percent, int size);

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void Update(DWORD action);
  std::wstring tip_;
  int position_ = 0;
  bool added_ = false;
  UniqueIcon icon_;
  UINT taskbarCreated_ = 0;
};

}  // namespace kx::ui
