/*
 * Builds and runs the skinned message box. The text is measured first in 96-DPI layout units, and
 * that size fixes the form, the round kind icon, the message label and the bottom strip with one
 * or two buttons. ShowModal then blocks until a button or the frame ends it, and the result is
 * mapped to IDOK, IDYES or IDNO. Caption, KindColor and KindGlyph give each kind its title, icon
 * colour and icon letter.
 */
#include "ui/MessageBox.h"

#include <algorithm>
#include <memory>

#include "ui/Application.h"
#include "ui/Form.h"
#include "ui/Dpi.h"
#include "ui/Skin.h"

namespace kx::ui {
namespace {

const wchar_t* Caption(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return L"Warning";
    case MessageKind::Confirmation:
      return L"Confirm";
    case MessageKind::Error:
      return L"Error";
    case MessageKind::Information:
      return L"Information";
    case MessageKind::Plain:
      return L"";
  }
  return L"";
}

COLORREF KindColor(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return RGB(240, 170, 30);
    case MessageKind::Confirmation:
      return skin::kAccent;
    case MessageKind::Error:
      return RGB(210, 50, 50);
    case MessageKind::Information:
    case MessageKind::Plain:
      return RGB(40, 150, 200);
  }
  return skin::kAccent;
}

const wchar_t* KindGlyph(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return L"!";
    case MessageKind::Confirmation:
      return L"?";
    case MessageKind::Error:
      return L"\u00D7";
    case MessageKind::Information:
      return L"i";
    case MessageKind::Plain:
      return L"";
  }
  return L"";
}

SIZE MeasureText(const std::wstring& text, int maxWidth) {
  // At the DPI a new window starts at; the box is laid out in design units,
  // which every DPI scales alike.
  const int dpi = WindowDpi(nullptr);
  WindowDc screen(nullptr);
  SelectGuard f(screen.get(), skin::FontAt(dpi, 9));
  // Text wraps where it would at this DPI; the measured size is turned back into layout units, so
  // at 144 DPI a 300 px wide result comes back as 200 + 1.
  RECT rc{0, 0, Scale(maxWidth, dpi), 0};
  ::DrawTextW(screen.get(), text.c_str(), static_cast<int>(text.size()), &rc, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  // Back to layout units (96 DPI): the form scales what it is given.
  return {::MulDiv(rc.right, kDesignDpi, dpi) + 1, ::MulDiv(rc.bottom, kDesignDpi, dpi) + 1};
}

}  // namespace

int ShowMessage(const std::wstring& text, MessageKind kind, MessageButtons buttons) {
  SIZE textSize = MeasureText(text, 380);
  // At least 280 wide, else the text plus 100 for margins and icon: a 150-unit text gets 280, a
  // 380-unit one 480.
  int width = std::max<int>(280, textSize.cx + 100);
  // The 78 below the text holds the 50-unit button strip.
  int height = std::max<int>(48, textSize.cy) + 78;
  bool plain = kind == MessageKind::Plain;
  Form::CreateArgs args;
  args.caption = plain ? Application::Instance().Title() : Caption(kind);
  args.className = kMessageBoxClass;
  args.clientWidth = width;
  args.clientHeight = height;
  args.owner = Application::Instance().Handle();
  args.background = RGB(255, 255, 255);
  Form box(args);

  Picture icon({box.Body().hwnd(), {20, 18, 40, 40}, false, Caption(kind)});
  // A plain box hides the icon and starts the label at 24 instead of 76.
  if (plain) icon.SetVisible(false);
  icon.onPaint = [kind](HDC dc, const RECT& rc, int dpi) {
    UniqueBrush brush(::CreateSolidBrush(KindColor(kind)));
    SelectGuard b(dc, brush.get());
    SelectGuard p(dc, ::GetStockObject(NULL_PEN));
    ::Ellipse(dc, rc.left, rc.top, rc.right + 1, rc.bottom + 1);
    skin::Text(dc, KindGlyph(kind), rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE, RGB(255, 255, 255),
               skin::FontAt(dpi, 16, true));
  };
  Label message({box.Body().hwnd(),
                 {plain ? 24 : 76, 18, textSize.cx + 4, std::max<int>(40, textSize.cy)},
                 text,
                 DT_LEFT,
                 false,
                 false,
                 9,
                 0xFFFFFFFF,
                 true});
  Panel strip({box.Body().hwnd(), {0, height - 50, width, 50}, skin::kPage, L"", true});

  std::unique_ptr<Button> first, second;
  const int bw = 86, bh = 28, top = 11;
  if (buttons == MessageButtons::YesNo) {
    first =
        std::make_unique<Button>(Button::CreateArgs{strip.hwnd(), {width - 2 * bw - 24, top, bw, bh}, L"Yes", true});
    second = std::make_unique<Button>(Button::CreateArgs{strip.hwnd(), {width - bw - 14, top, bw, bh}, L"No"});
    // The handlers hold box by reference; box outlives them, since the buttons are declared after
    // it and destroyed first.
    first->onClick = [&box] { box.EndModal(IDYES); };
    second->onClick = [&box] { box.EndModal(IDNO); };
  } else {
    first = std::make_unique<Button>(Button::CreateArgs{strip.hwnd(), {width - bw - 14, top, bw, bh}, L"OK", true});
    first->onClick = [&box] { box.EndModal(IDOK); };
  }
  // Keyboard focus starts on the first button, Yes or OK.
  first->Focus();
  ::MessageBeep(kind == MessageKind::Error ? MB_ICONERROR : MB_ICONINFORMATION);
  int result = box.ShowModal();
  // Closed by its frame (Escape, the system's close): No for a question, OK otherwise.
  if (result != IDYES && result != IDNO && result != IDOK) result = buttons == MessageButtons::YesNo ? IDNO : IDOK;
  return result;
}

}  // namespace kx::ui
