// The optimisation window: shown by the speed-up run while it optimises Windows
// and boosts RAM, with the RAM booster on it and its gauge following the pass.
// It lives as long as the speed-up page; closing it only hides it.
#pragma once

#include <memory>
#include <string>

#include "speedup/RamBooster.h"
#include "ui/Controls.h"
#include "ui/Form.h"

namespace kx {

// Window class of the optimisation window, so tools and tests can find it. The
// name is older than the class's and stays: tools find the window by it.
inline constexpr wchar_t kOptimizationWindowClass[] = L"KxOptForm";

class OptimizationWindow : public ui::Form, private OptimizationView {
 public:
  // Hidden until the run shows it. system is the memory system ramBooster works on.
  explicit OptimizationWindow(RamBoosterSystem system = WindowsRamBoosterSystem());
  ~OptimizationWindow() override;

  // Closes the window as its OnClose does: FormClose resets the gauge, and the
  // window is hidden, not destroyed. Closing a hidden window only resets the gauge.
  void Close() override;
  // Paints the window at once (the run repaints it right after showing it).
  void Repaint();

  void FormClose();  // gauge back to 0

  std::unique_ptr<ui::CheckGroup> groupBox;    // "Kestralix Free 4.50 - Optimization"
  std::unique_ptr<ui::Panel> innerPanel;       // the white panel inside the group box
  std::unique_ptr<ui::Label> pleaseWaitLabel;  // "Now optimizing, please wait ..."
  std::unique_ptr<ui::Gauge> gauge;            // 0..100, shows its percentage
  std::unique_ptr<ui::Picture> memoryPicture;  // the picture on the right
  std::unique_ptr<ui::Picture> infoIcon;       // the icon beside the note
  std::unique_ptr<ui::Label> noteLabel;        // the navy note
  std::unique_ptr<RamBooster> ramBooster;

 private:
  // OptimizationView, bound to ramBooster (BindOptimizationView): each progress
  // value moves the gauge and lets the window respond; after the pass the full
  // gauge stays one second, then the window closes (Close, above).
  void SetGauge(int percent) override;
  void ProcessMessages() override;
  void Pause(unsigned milliseconds) override;

  void CenterOverMainForm();
};

}  // namespace kx
