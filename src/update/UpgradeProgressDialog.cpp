#include "update/UpgradeProgressDialog.h"

#include <algorithm>

#include "forms/UpgradeLayout.h"
#include "platform/Handles.h"
#include "ui/Application.h"
#include "ui/Skin.h"

namespace kx {
namespace {

namespace layout = forms::upgrade;

constexpr wchar_t kCaption[] = L"Kestralix - On-Line Update";
constexpr wchar_t kPleaseWait[] = L"Updating to the latest version, please wait ...";

}  // namespace

// The percentage gauge with its glint: a light band that sweeps over the filled
// part, then rests. The gauge paints itself first; the band and the text under
// it are drawn over that in the same WM_PAINT.
class UpgradeProgressDialog::GlintGauge : public ui::Gauge {
 public:
  explicit GlintGauge(const ui::Gauge::CreateArgs& args)
      : ui::Gauge(args), frames_(layout::kGlintFrameMs, [this] { Tick(); }) {}

  void SetAnimated(bool on) {
    start_ = ::GetTickCount64();
    frames_.SetEnabled(on);
    Invalidate();
  }

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override {
    LRESULT result = ui::Gauge::WndProc(msg, wp, lp);
    if (msg == WM_PAINT && frames_.Enabled()) PaintGlint();
    return result;
  }

 private:
  // Left edge of the band in the sweep, from -width to the end of the fill;
  // nothing during the pause.
  bool GlintAt(const RECT& fill, int& left) const {
    const unsigned cycle = layout::kGlintSweepMs + layout::kGlintPauseMs;
    const unsigned t = static_cast<unsigned>((::GetTickCount64() - start_) % cycle);
    if (t >= layout::kGlintSweepMs) return false;
    const int width = Scale(layout::kGlintWidth);
    left = fill.left - width +
           static_cast<int>((fill.right - fill.left + width) * static_cast<long long>(t) / layout::kGlintSweepMs);
    return true;
  }

  RECT FillRect() const {
    RECT rc;
    ::GetClientRect(hwnd(), &rc);
    rc.right = rc.left + (rc.right - rc.left) * Percent() / 100;
    ::InflateRect(&rc, 0, -1);
    return rc;
  }

  void Tick() {
    int left = 0;
    bool sweeping = GlintAt(FillRect(), left);
    // One more frame after the sweep wipes the band away.
    if (sweeping || wasSweeping_) Invalidate();
    wasSweeping_ = sweeping;
  }

  void PaintGlint() {
    RECT fill = FillRect();
    int left = 0;
    if (fill.right <= fill.left || !GlintAt(fill, left)) return;
    RECT band{std::max<LONG>(left, fill.left), fill.top, std::min<LONG>(left + Scale(layout::kGlintWidth), fill.right),
              fill.bottom};
    if (band.right <= band.left) return;
    WindowDc dc(hwnd());
    RECT client;
    ::GetClientRect(hwnd(), &client);
    UniqueRgn clip(
        ::CreateRoundRectRgn(client.left, client.top, client.right + 1, client.bottom + 1, Scale(8), Scale(8)));
    ::SelectClipRgn(dc.get(), clip.get());
    ::IntersectClipRect(dc.get(), band.left, band.top, band.right, band.bottom);
    ui::skin::FillVerticalGradient(dc.get(), band, ui::skin::Blend(ui::skin::kGaugeTop, RGB(255, 255, 255), 60),
                                   ui::skin::Blend(ui::skin::kGaugeBottom, RGB(255, 255, 255), 35));
    ui::skin::Text(dc.get(), Text(), client, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS, ui::skin::kText,
                   ui::skin::FontAt(Dpi(), 9, true));
    ::SelectClipRgn(dc.get(), nullptr);
  }

  ui::Timer frames_;
  ULONGLONG start_ = 0;
  bool wasSweeping_ = false;
};

UpgradeProgressDialog::UpgradeProgressDialog()
    : ui::Form({kCaption, kUpgradeProgressClass, layout::kClientWidth, layout::kClientHeight,
                ui::Application::Instance().Handle(), false, ui::skin::kPanel}) {
  HWND body = Body().hwnd();
  Label = std::make_unique<ui::Label>(ui::Label::CreateArgs{body, layout::kLabel, kPleaseWait});
  Gauge = std::make_unique<GlintGauge>(ui::Gauge::CreateArgs{body, layout::kGauge, 0, 100, 0, true});
  ButtonStrip =
      std::make_unique<ui::Panel>(ui::Panel::CreateArgs{body, layout::kButtonStrip, ui::skin::kPage, L"", true});
  CancelButton =
      std::make_unique<ui::Button>(ui::Button::CreateArgs{ButtonStrip->hwnd(), layout::kCancelButton, L"Cancel", true});
  CancelButton->onClick = [this] { Close(); };
  onMessage = [this](UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (msg == WM_ENABLE && Visible()) {
      // A modal box of the program disables this window while it asks: the
      // dialog then gives up its place on top so that it cannot hide the box.
      ::SetWindowPos(hwnd(), wp ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      return false;
    }
    // Escape (IDCANCEL from the dialog manager), Alt+F4 and the system's close
    // act as "Cancel"; the window itself lives as long as the main window.
    bool escape = msg == WM_COMMAND && LOWORD(wp) == IDCANCEL && lp == 0;
    if (msg != WM_CLOSE && !escape) return false;
    Close();
    result = 0;
    return true;
  };
}

UpgradeProgressDialog::~UpgradeProgressDialog() = default;

int UpgradeProgressDialog::Value() const { return Gauge->Value(); }
int UpgradeProgressDialog::MaxValue() const { return Gauge->Max(); }

void UpgradeProgressDialog::SetValue(int value) {
  Gauge->SetValue(value);
  if (Gauge->Value() >= Gauge->Max()) Dismiss();
}

void UpgradeProgressDialog::Execute() {
  if (!Visible()) {
    CenterOnScreen();
    previousDialog_ = ui::ActiveDialogWindow();
  }
  ::SetWindowPos(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  Show();
  BringToFront();
  CancelButton->Focus();
  Gauge->SetAnimated(true);
}

void UpgradeProgressDialog::Close() {
  if (!Visible()) return;
  Dismiss();
  if (Gauge->Value() < Gauge->Max() && onCancel) onCancel();
}

void UpgradeProgressDialog::Dismiss() {
  if (!Visible()) return;
  Gauge->SetAnimated(false);
  Hide();
  // Keyboard navigation goes back to the window that had it.
  if (ui::ActiveDialogWindow() == hwnd()) {
    ui::SetActiveDialogWindow(previousDialog_ && ::IsWindow(previousDialog_) ? previousDialog_ : nullptr);
  }
}

}  // namespace kx
