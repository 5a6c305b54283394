// The online update's progress dialog: "Kestralix - On-Line Update" with its
// label, a percentage gauge with a glint that crosses it every two seconds, and
// "Cancel". It stays on top without blocking the main window. Setting its
// value to the maximum closes it quietly; closing it below the maximum (Cancel)
// is the user's cancel.
#pragma once

#include <functional>
#include <memory>

#include "ui/Controls.h"
#include "ui/Form.h"
#include "ui/Timer.h"

namespace kx {

// Window class of the dialog, so tools and tests can find it.
inline constexpr wchar_t kUpgradeProgressClass[] = L"KxUpgradeProgress";

class UpgradeProgressDialog : public ui::Form {
 public:
  // Hidden until Execute.
  UpgradeProgressDialog();
  ~UpgradeProgressDialog() override;

  int Value() const;
  int MaxValue() const;
  // At the maximum the dialog closes without a cancel event.
  void SetValue(int value);
  // Shows the dialog on top of every window, not modal.
  void Execute();
  // Hides the dialog; below the maximum this is a cancel (onCancel runs).
  void Close();

  std::function<void()> onCancel;

  class GlintGauge;
  std::unique_ptr<ui::Label> Label;
  std::unique_ptr<GlintGauge> Gauge;
  std::unique_ptr<ui::Panel> ButtonStrip;
  std::unique_ptr<ui::Button> CancelButton;

 private:
  void Dismiss();
  HWND previousDialog_ = nullptr;
};

}  // namespace kx
