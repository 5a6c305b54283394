#include "ui/Form.h"

#include <windowsx.h>

#include <vector>

#include "ui/Application.h"
#include "ui/Dpi.h"
#include "ui/MessageOrigin.h"
#include "ui/Skin.h"

namespace kx::ui {
namespace {

// The caption's minimise button: a real button, painted as a caption glyph.
class CaptionButton : public Button {
 public:
  using Button::Button;

 protected:
  void OnPaint(HDC dc, const RECT& rc) override {
    bool pressed = (::SendMessageW(hwnd(), BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
    POINT pt;
    ::GetCursorPos(&pt);
    RECT wr;
    ::GetWindowRect(hwnd(), &wr);
    bool hot = ::PtInRect(&wr, pt) != FALSE;
    skin::FillVerticalGradient(dc, rc, skin::kCaptionTop, skin::kCaptionBottom);
    if (hot || pressed) {
      RECT r = rc;
      ::InflateRect(&r, -2, -3);
      skin::RoundRectFill(dc, r, 6, skin::Blend(skin::kCaptionBottom, RGB(255, 255, 255), pressed ? 35 : 20),
                          skin::Blend(skin::kCaptionBottom, RGB(255, 255, 255), 45));
    }
    int cx = (rc.left + rc.right) / 2;
    int cy = (rc.top + rc.bottom) / 2 + Scale(4);
    skin::FillSolid(dc, {cx - Scale(6), cy, cx + Scale(6), cy + Scale(2)}, skin::kCaptionText);
  }

  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_MOUSEMOVE || msg == WM_MOUSELEAVE) Invalidate();
    return Button::WndProc(msg, wp, lp);
  }
};

HFONT CaptionFont(int dpi) { return skin::FontAt(dpi, 10, true); }

}  // namespace

Form::Form(const CreateArgs& a) : background_(a.background) {
  int width = a.clientWidth + 2 * skin::kBorder;
  int height = a.clientHeight + skin::kCaptionHeight + skin::kBorder;
  DWORD style = WS_POPUP | WS_CLIPCHILDREN | (a.minimizeButton ? WS_MINIMIZEBOX : 0);
  Create(a.className, style, WS_EX_CONTROLPARENT, a.caption, a.owner, {0, 0, width, height}, CS_DBLCLKS);
  Panel::CreateArgs body;
  body.parent = hwnd();
  body.bounds = {skin::kBorder, skin::kCaptionHeight, a.clientWidth, a.clientHeight};
  body.background = a.background;
  body.text = a.caption;
  body_ = std::make_unique<Panel>(body);
  if (a.minimizeButton) {
    minimize_ = std::make_unique<CaptionButton>(
        Button::CreateArgs{hwnd(), {width - skin::kBorder - 36, 1, 34, skin::kCaptionHeight - 3}, L"Minimize"});
    ::SetWindowLongPtrW(minimize_->hwnd(), GWL_STYLE,
                        ::GetWindowLongPtrW(minimize_->hwnd(), GWL_STYLE) & ~static_cast<LONG_PTR>(WS_TABSTOP));
    minimize_->onClick = [this] {
      if (onMinimize) onMinimize();
    };
  }
  CenterOnScreen();
}

Form::~Form() {
  // Destroy the children's objects while the frame still exists.
  minimize_.reset();
  body_.reset();
}

COLORREF Form::Background() const { return background_; }

void Form::CenterOnScreen() {
  RECT wr;
  ::GetWindowRect(hwnd(), &wr);
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  int w = wr.right - wr.left, h = wr.bottom - wr.top;
  ::SetWindowPos(hwnd(), nullptr, work.left + (work.right - work.left - w) / 2,
                 work.top + (work.bottom - work.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::Show() {
  if (!Visible()) {
    TakeMonitorDpi();
    if (onShow) onShow();
  }
  Application::Instance().ForgetHiddenWindow(hwnd());
  ::ShowWindow(hwnd(), SW_SHOW);
  SetActiveDialogWindow(hwnd());
}

void Form::Hide() {
  Application::Instance().ForgetHiddenWindow(hwnd());
  ::ShowWindow(hwnd(), SW_HIDE);
}

void Form::BringToFront() {
  ::SetWindowPos(hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  ::SetForegroundWindow(hwnd());
  SetActiveDialogWindow(hwnd());
}

int Form::ShowModal() {
  // Disable every other visible window of the program while this one is up.
  std::vector<HWND> disabled;
  std::pair<HWND, std::vector<HWND>*> context(hwnd(), &disabled);
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND w, LPARAM p) -> BOOL {
        auto* list = reinterpret_cast<std::pair<HWND, std::vector<HWND>*>*>(p);
        if (w != list->first && ::IsWindowVisible(w) && ::IsWindowEnabled(w)) list->second->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&context));
  for (HWND w : disabled) ::EnableWindow(w, FALSE);
  HWND previousDialog = ActiveDialogWindow();
  modal_ = true;
  modalDone_ = false;
  modalResult_ = 0;
  Show();
  BringToFront();
  MSG msg;
  while (!modalDone_) {
    BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      ::PostQuitMessage(got == 0 ? static_cast<int>(msg.wParam) : 0);
      break;
    }
    if (!::IsDialogMessageW(hwnd(), &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  for (HWND w : disabled) {
    if (::IsWindow(w)) ::EnableWindow(w, TRUE);
  }
  modal_ = false;
  Hide();
  SetActiveDialogWindow(previousDialog);
  return modalResult_;
}

void Form::EndModal(int result) {
  modalResult_ = result;
  modalDone_ = true;
  ::PostMessageW(hwnd(), WM_NULL, 0, 0);  // wakes the modal loop
}

void Form::TakeMonitorDpi() {
  // A window hidden (in the tray, say) while its monitor's scale changed may
  // not have been told: it takes the scale it is about to show at, where it is.
  const int shown = WindowDpi(hwnd());
  if (shown == Dpi()) return;
  RECT wr;
  ::GetWindowRect(hwnd(), &wr);
  Rescale(shown, {wr.left, wr.top, wr.left + ui::Scale(DesignBounds().width, shown),
                  wr.top + ui::Scale(DesignBounds().height, shown)});
}

void Form::Rescale(int dpi, const RECT& suggested) {
  // Every time, even at the DPI the form already has: Windows moves a window
  // between monitors through this message, and the rectangle it suggests is
  // where the window now belongs.
  TakeDpi(dpi);
  // Each window of ours takes the form's DPI and its place from its design
  // bounds. Windows the system made inside a control are the control's to
  // place. Children are moved before their parents' paint.
  ::EnumChildWindows(
      hwnd(),
      [](HWND w, LPARAM p) -> BOOL {
        const int dpi = static_cast<int>(p);
        if (Window* child = FromHandle(w)) {
          child->LayOutAt(dpi);
          ::SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(skin::FontAt(dpi, 9)), FALSE);
        }
        return TRUE;
      },
      static_cast<LPARAM>(dpi));
  ::SetWindowPos(hwnd(), nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  ::RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_ERASE);
}

void Form::OnPaint(HDC dc, const RECT& rc) {
  RECT caption{rc.left, rc.top, rc.right, rc.top + Scale(skin::kCaptionHeight)};
  skin::FillVerticalGradient(dc, caption, skin::kCaptionTop, skin::kCaptionBottom);
  // Product mark: a small rounded square with a bolt-like stroke.
  RECT mark{rc.left + Scale(9), rc.top + Scale(7), rc.left + Scale(25), rc.top + Scale(23)};
  skin::RoundRectFill(dc, mark, Scale(5), RGB(255, 196, 64), RGB(255, 220, 120));
  {
    UniquePen pen(::CreatePen(PS_SOLID, Scale(2), skin::kCaptionTop));
    SelectGuard p(dc, pen.get());
    POINT bolt[4] = {{mark.left + Scale(9), mark.top + Scale(2)},
                     {mark.left + Scale(5), mark.top + Scale(9)},
                     {mark.left + Scale(11), mark.top + Scale(8)},
                     {mark.left + Scale(7), mark.top + Scale(14)}};
    ::Polyline(dc, bolt, 4);
  }
  RECT text{rc.left + Scale(32), rc.top, rc.right - Scale(44), rc.top + Scale(skin::kCaptionHeight)};
  skin::Text(dc, Text(), text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS, skin::kCaptionText,
             CaptionFont(Dpi()));
  skin::FrameRect(dc, rc, skin::kFrame);
}

LRESULT Form::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT result = 0;
  if (onMessage && onMessage(msg, wp, lp, result)) return result;
  if (ReflectToChild(msg, wp, lp, result)) return result;
  switch (msg) {
    case WM_GETFONT:  // the caption's
      return reinterpret_cast<LRESULT>(CaptionFont(Dpi()));
    case WM_SETTEXT: {
      LRESULT r = DefaultProc(msg, wp, lp);
      RECT caption;
      ::GetClientRect(hwnd(), &caption);
      caption.bottom = Scale(skin::kCaptionHeight);
      ::InvalidateRect(hwnd(), &caption, FALSE);
      return r;
    }
    case WM_NCHITTEST: {
      // The painted caption drags the window like a system caption does.
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      ::ScreenToClient(hwnd(), &pt);
      if (pt.y >= 0 && pt.y < Scale(skin::kCaptionHeight)) return HTCAPTION;
      return HTCLIENT;
    }
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE) SetActiveDialogWindow(hwnd());
      break;
    case WM_SYSCOMMAND:
      if ((wp & 0xFFF0) == SC_MINIMIZE && onMinimize) {
        onMinimize();
        return 0;
      }
      break;
    case WM_CLOSE:
      if (modal_) {
        EndModal(IDCANCEL);
        return 0;
      }
      if (onCloseQuery && !onCloseQuery()) return 0;
      if (onClose) onClose();
      ::DestroyWindow(hwnd());
      return 0;
    case WM_DESTROY:
      if (onDestroy) onDestroy();
      break;
    case WM_GETDPISCALEDSIZE: {
      // Before a move to a monitor of another DPI, Windows asks the size the
      // window will have there: its design size at that DPI, so that the
      // rectangle WM_DPICHANGED then suggests is exact and a window moved
      // back is as big as it was. Sent on this thread like WM_DPICHANGED.
      // https://learn.microsoft.com/windows/win32/hidpi/wm-getdpiscaledsize
      if (SentFromAnotherThread() || !lp) return FALSE;
      const int dpi = static_cast<int>(wp);
      *reinterpret_cast<SIZE*>(lp) = {ui::Scale(DesignBounds().width, dpi), ui::Scale(DesignBounds().height, dpi)};
      return TRUE;
    }
    case WM_DPICHANGED:
      // The system sends it on this thread (the move that crosses monitors,
      // the display change); from another program the rectangle's address
      // could be anything, and the message is not taken. The new DPI is the
      // same on both axes (HIWORD: y, LOWORD: x).
      // https://learn.microsoft.com/windows/win32/hidpi/wm-dpichanged
      if (SentFromAnotherThread() || !lp) return 0;
      Rescale(HIWORD(wp), *reinterpret_cast<const RECT*>(lp));
      return 0;
  }
  return DefaultProc(msg, wp, lp);
}

}  // namespace kx::ui
