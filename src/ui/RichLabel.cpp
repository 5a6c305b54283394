// Word-wrapping painter for the markup runs of ui/Markup.h.
#include <windowsx.h>

#include <algorithm>

#include "ui/Controls.h"
#include "ui/Skin.h"

namespace kx::ui {

RichLabel::RichLabel(const CreateArgs& a) : pointSize_(a.pointSize), color_(a.color) {
  Create(L"KxRichLabel", WS_CHILD | WS_VISIBLE, 0, L"", a.parent, a.bounds);
  SetMarkup(a.markup);
}

// The plain text becomes the window text, while the parsed runs drive layout and painting.
void RichLabel::SetMarkup(const std::wstring& markup) {
  runs_ = ParseMarkup(markup);
  SetText(MarkupPlainText(runs_));
  Invalidate();
}

// Measuring reuses the painting layout with drawing turned off, so the size always matches what
// gets painted. It also rebuilds hits_.
SIZE RichLabel::TextExtent() {
  WindowDc dc(hwnd());
  return Paint(dc.get(), true);
}

SIZE RichLabel::Paint(HDC dc, bool measureOnly) {
  RECT rc;
  ::GetClientRect(hwnd(), &rc);
  // Every pass, whether it measures or paints, rebuilds the link rectangles in client coordinates.
  hits_.clear();
  int x = 0, y = 0, lineHeight = 0;
  SIZE extent{0, 0};
  ::SetBkMode(dc, TRANSPARENT);
  for (const auto& run : runs_) {
    HFONT font = skin::FontAt(Dpi(), pointSize_, run.bold, run.italic, run.underline);
    SelectGuard f(dc, font);
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    // A line is as tall as the tallest font used on it so far.
    lineHeight = std::max<int>(lineHeight, tm.tmHeight);
    // A line break moves y down and starts the next line at this run's own height.
    if (run.lineBreak) {
      x = 0;
      y += lineHeight;
      lineHeight = tm.tmHeight;
      continue;
    }
    // The colour is chosen in this order: the run's own colour, then the accent for links, then
    // the label's colour unless it is 0xFFFFFFFF, then the skin's text colour.
    COLORREF color =
        run.hasColor ? run.color : (!run.link.empty() ? skin::kAccent : (color_ != 0xFFFFFFFF ? color_ : skin::kText));
    ::SetTextColor(dc, color);
    // Words are laid out one by one so that long runs wrap at blanks.
    size_t pos = 0;
    const std::wstring& t = run.text;
    while (pos < t.size()) {
      size_t end = t.find(L' ', pos);
      // Each word keeps its trailing blank. For example, "ab cd" splits into "ab " and "cd".
      end = (end == std::wstring::npos) ? t.size() : end + 1;
      std::wstring word = t.substr(pos, end - pos);
      SIZE size{};
      ::GetTextExtentPoint32W(dc, word.c_str(), static_cast<int>(word.size()), &size);
      // A word wraps only when it is not first on its line, so a word wider than the line stays
      // there and overflows instead of wrapping forever.
      if (x > 0 && x + size.cx > rc.right) {
        x = 0;
        y += lineHeight;
      }
      if (!measureOnly) ::TextOutW(dc, x, y, word.c_str(), static_cast<int>(word.size()));
      // Each word of a link gets its own rectangle, so a link that wraps stays clickable on both
      // lines.
      if (!run.link.empty()) hits_.push_back({{x, y, x + size.cx, y + size.cy}, run.link});
      x += size.cx;
      // A blank at the end of a line takes no room.
      SIZE blank{};
      if (end > pos && t[end - 1] == L' ') ::GetTextExtentPoint32W(dc, L" ", 1, &blank);
      // For example, a word "ab " 20 px wide that starts at x = 0, with a 5 px blank, leaves x at
      // 20 but extent.cx at 15.
      extent.cx = std::max<LONG>(extent.cx, x - blank.cx);
      extent.cy = std::max<LONG>(extent.cy, y + lineHeight);
      pos = end;
    }
  }
  return extent;
}

void RichLabel::OnPaint(HDC dc, const RECT& rc) {
  PaintParentBackground(dc, rc);
  Paint(dc, false);
}

LRESULT RichLabel::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_GETFONT:  // the plain runs'; bold, italic and underlined runs are its variants
      return reinterpret_cast<LRESULT>(skin::FontAt(Dpi(), pointSize_));
    // The hand cursor shows over the link rectangles from the last layout; elsewhere the default
    // cursor applies.
    case WM_SETCURSOR: {
      POINT pt;
      ::GetCursorPos(&pt);
      ::ScreenToClient(hwnd(), &pt);
      for (const auto& h : hits_) {
        if (::PtInRect(&h.rc, pt)) {
          ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
          return TRUE;
        }
      }
      break;
    }
    case WM_LBUTTONUP: {
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      for (const auto& h : hits_) {
        // The first rectangle under the point calls onLink. Without an onLink handler the click
        // falls through to DefaultProc.
        if (::PtInRect(&h.rc, pt) && onLink) {
          onLink(h.link);
          return 0;
        }
      }
      break;
    }
  }
  return DefaultProc(msg, wp, lp);
}

}  // namespace kx::ui
