// The optimisation window (TOptForm): shown by the speed-up run while it
// optimises Windows and boosts RAM, with the RAM booster MaxMem1 on it and its
// gauge DefragBar following the pass. It lives from program start to program
// end; closing it only hides it.
#pragma once

#include <memory>
#include <string>

#include "speedup/jsMaxMem.h"
#include "ui/Controls.h"
#include "ui/Form.h"

namespace kx {

// Window class of the optimisation window, so tools and tests can find it.
inline constexpr wchar_t kOptFormClass[] = L"KxOptForm";

class TOptForm : public ui::Form, private OptimizationView {
 public:
  // Hidden until the run shows it. system is the memory system MaxMem1 works on.
  explicit TOptForm(MaxMemSystem system = WindowsMaxMemSystem());
  ~TOptForm() override;

  // Closes the window as its OnClose does: FormClose resets the gauge, and the
  // window is hidden, not destroyed. Closing a hidden window only resets the gauge.
  void Close() override;
  // Paints the window at once (the run repaints it right after showing it).
  void Repaint();

  void FormClose();  // DefragBar back to 0

  std::unique_ptr<ui::CheckGroup> spSkinGroupBox1;  // "Kestralix Free 4.50 - Optimization"
  std::unique_ptr<ui::Panel> spSkinPanel1;          // the white panel inside the group box
  std::unique_ptr<ui::Label> Label2;                // "Now optimizing, please wait ..."
  std::unique_ptr<ui::Gauge> DefragBar;             // 0..100, shows its percentage
  std::unique_ptr<ui::Picture> Image1;              // the picture on the right
  std::unique_ptr<ui::Picture> Image2;              // the icon beside the note
  std::unique_ptr<ui::Label> Label1;                // the navy note
  std::unique_ptr<TjsMaxMem> MaxMem1;

 private:
  // OptimizationView, bound to MaxMem1 (BindOptimizationView): each progress
  // value moves the gauge and lets the window respond; after the pass the full
  // gauge stays one second, then the window closes (Close, above).
  void SetGauge(int percent) override;
  void ProcessMessages() override;
  void Pause(unsigned milliseconds) override;

  void CenterOverMainForm();
};

}  // namespace kx
