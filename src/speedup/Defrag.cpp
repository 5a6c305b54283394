/*
 * Builds the optimisation window TOptForm. A group box holds a white panel with the red wait
 * label, a 0..100 gauge and the logo, and the body holds an information icon and a navy note. The
 * form owns the booster MaxMem1: its progress callback moves the gauge and pumps messages, and its
 * after-defrag callback waits a second and closes. A close, from Close or from the system's close
 * message, resets the gauge and hides the window, so one object serves every run.
 */
#include "speedup/Defrag.h"

#include <algorithm>

#include "forms/OptLayout.h"
#include "forms/Pictures.h"
#include "ui/Application.h"
#include "ui/Dpi.h"
#include "ui/Skin.h"

namespace kx {

// Held at namespace scope, so the window outlives any single run.
std::unique_ptr<TOptForm> OptForm;

namespace {

namespace layout = forms::opt;

constexpr wchar_t kGroupTitle[] = L"Kestralix Free 4.50 - Optimization";
constexpr wchar_t kPleaseWait[] = L"Now optimizing, please wait ...";
constexpr wchar_t kNote[] =
    L"After the optimization is complete, please do not try to optimize the  system for at least 1 hour.\r\n\r\n"
    L"Please do not shut this application down until the optimization process is complete. "
    L"This may take several minutes.";

// A label in Arial at a size given in pixels: the window's texts are designed
// in that face, unlike the rest of the skin, which uses the system's font.
class ArialLabel : public ui::Label {
 public:
  // wrap_ is copied from the arguments so that painting can choose between word-wrapped drawing
  // and single-line drawing.
  ArialLabel(const ui::Label::CreateArgs& args, int pixels, bool bold, COLORREF color)
      : ui::Label(args), pixels_(pixels), bold_(bold), color_(color), wrap_(args.wrap) {}

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override {
    // Only painting is replaced here; every other message goes to the base Label.
    if (msg != WM_PAINT) return ui::Label::WndProc(msg, wp, lp);
    ui::PaintBuffered(hwnd(), [this](HDC dc, const RECT& rc) {
      // The parent's background is drawn first, so the text sits over the white panel or the page
      // without a box of its own.
      PaintParentBackground(dc, rc);
      // Wrapped text breaks at words from the top, while unwrapped text stays on one line centred
      // vertically. DT_NOPREFIX keeps an "&" literal.
      UINT flags = DT_LEFT | DT_NOPREFIX | (wrap_ ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER);
      ui::skin::Text(dc, Text(), rc, flags, color_, Font());
    });
    return 0;
  }

 private:
  HFONT Font() {
    // Recreated when the window moves to a display of another scale.
    if (!font_ || fontDpi_ != ui::Dpi()) {
      // The negative height asks GDI for the character height rather than the cell height, at the
      // current DPI.
      font_.reset(::CreateFontW(-ui::Scale(pixels_), 0, 0, 0, bold_ ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                                DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                DEFAULT_PITCH | FF_SWISS, L"Arial"));
      fontDpi_ = ui::Dpi();
    }
    return font_.get();
  }

  int pixels_;
  bool bold_;
  COLORREF color_;
  bool wrap_;
  UniqueFont font_;
  // Records the DPI the current font was made for, so Font can tell when the scale has changed.
  int fontDpi_ = 0;
};

// The system's information icon, stretched to the picture's bounds.
void DrawInformationIcon(HDC dc, const RECT& rc) {
  ::DrawIconEx(dc, rc.left, rc.top, ::LoadIconW(nullptr, IDI_INFORMATION), rc.right - rc.left, rc.bottom - rc.top, 0,
               nullptr, DI_NORMAL);
}

}  // namespace

// Parents are created before their children, because each child needs its parent's hwnd: the group
// box first, then the panel, then the panel's contents.
TOptForm::TOptForm(MaxMemSystem system)
    : ui::Form({L"Kestralix - Optimization", kOptFormClass, layout::kClientWidth, layout::kClientHeight,
                ui::Application::Instance().Handle(), false, ui::skin::kPage}) {
  HWND body = Body().hwnd();
  spSkinGroupBox1 = std::make_unique<ui::CheckGroup>(ui::CheckGroup::CreateArgs{body, layout::kGroupBox, kGroupTitle});
  spSkinPanel1 = std::make_unique<ui::Panel>(
      ui::Panel::CreateArgs{spSkinGroupBox1->hwnd(), layout::kInnerPanel, RGB(255, 255, 255), L"Optimization"});
  HWND panel = spSkinPanel1->hwnd();
  Label2 = std::make_unique<ArialLabel>(ui::Label::CreateArgs{panel, layout::kLabel2, kPleaseWait},
                                        layout::kLabel2FontPixels, false, RGB(255, 0, 0));
  DefragBar = std::make_unique<ui::Gauge>(ui::Gauge::CreateArgs{panel, layout::kDefragBar, 0, 100, 0, true});
  Image1 = std::make_unique<ui::Picture>(ui::Picture::CreateArgs{panel, layout::kPicture, false, L"Kestralix"});
  Image1->onPaint = forms::DrawLogo;

  Image2 = std::make_unique<ui::Picture>(ui::Picture::CreateArgs{body, layout::kIcon, false, L"Information"});
  Image2->onPaint = DrawInformationIcon;
  // The note's arguments are built by name only to turn on wrapping, which the wait label leaves
  // off.
  ui::Label::CreateArgs note{body, layout::kLabel1, kNote};
  note.wrap = true;
  Label1 = std::make_unique<ArialLabel>(note, layout::kLabel1FontPixels, true, RGB(0, 0, 128));

  // The form owns MaxMem1, so the this captured by both callbacks stays valid for as long as the
  // booster can call them.
  MaxMem1 = std::make_unique<TjsMaxMem>(std::move(system));
  MaxMem1->OnProgress = [this](TjsMaxMem&, int progress) { MaxMem1Progress(progress); };
  MaxMem1->OnAfterDefrag = [this](TjsMaxMem&) { MaxMem1AfterDefrag(); };

  onShow = [this] { CenterOverMainForm(); };
  // Answers WM_CLOSE itself and returns true, so the close is not passed on; every other message
  // returns false.
  onMessage = [this](UINT msg, WPARAM, LPARAM, LRESULT& result) {
    // The window lives until the program ends: a close hides it.
    if (msg != WM_CLOSE) return false;
    Close();
    result = 0;
    return true;
  };
}

TOptForm::~TOptForm() = default;

// The gauge is reset before hiding, so the window next appears at 0.
void TOptForm::Close() {
  FormClose();
  Hide();
}

void TOptForm::Repaint() { ::RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW); }

void TOptForm::MaxMem1Progress(int progress) {
  DefragBar->SetValue(progress);
  // Pumps pending messages so the gauge repaints while the pass keeps control.
  ui::ProcessMessages();
}

void TOptForm::MaxMem1AfterDefrag() {
  ::Sleep(1000);
  Close();
}

void TOptForm::FormClose() { DefragBar->SetValue(0); }

void TOptForm::CenterOverMainForm() {
  ui::Form* main = ui::Application::Instance().MainForm();
  // With no main form, or when this window is the main form, it falls back to centring on the
  // screen.
  if (!main || main == this) {
    CenterOnScreen();
    return;
  }
  RECT owner, own, work{};
  ::GetWindowRect(main->hwnd(), &owner);
  ::GetWindowRect(hwnd(), &own);
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int width = own.right - own.left, height = own.bottom - own.top;
  // Centred on the main window. For example, a main window at x=1700 and 600 wide, with this
  // window 500 wide, gives x = 1700 + 50 = 1750.
  int x = owner.left + (owner.right - owner.left - width) / 2;
  int y = owner.top + (owner.bottom - owner.top - height) / 2;
  // Kept on the work area, as the main window may sit half off the screen.
  x = std::max<int>(work.left, std::min<int>(x, work.right - width));
  // In a 0..1920 work area, the x of 1750 is clamped to min(1750, 1420) = 1420. If the window is
  // larger than the work area, max wins and the top-left corner stays visible.
  y = std::max<int>(work.top, std::min<int>(y, work.bottom - height));
  ::SetWindowPos(hwnd(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace kx
