/*
 * Fonts and drawing primitives for the skin. Point sizes become pixel heights at the window's DPI.
 * Every font comes from one program-long cache keyed by face, height and style, each built from
 * the system's message font. FittingFont steps the pixel height down until the text fits its box.
 * The other functions are small GDI fill, frame, blend and text helpers.
 */
#include "ui/Skin.h"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

#include "platform/Handles.h"

namespace kx::ui::skin {

HFONT FontAt(int dpi, int pointSize, bool bold, bool italic, bool underline) {
  // MulDiv rounds the result. For example, 9 pt at 144 dpi gives 18 px.
  return FontOfHeight(::MulDiv(pointSize, dpi, 72), bold, italic, underline);
}

namespace {

std::wstring g_face;

HFONT CachedFont(const std::wstring& face, int pixels, bool bold, bool italic, bool underline) {
  // Fonts live as long as the program: controls hold them between paints.
  static std::map<std::tuple<std::wstring, int, bool, bool, bool>, UniqueFont> cache;
  // The face is part of the key, so fonts made before a SetFontFace call stay cached alongside the
  // new ones.
  auto key = std::make_tuple(face, pixels, bold, italic, underline);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second.get();
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof(ncm);
  ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0);
  // Starting from the message font keeps its other attributes; an empty face also keeps its face
  // name.
  LOGFONTW lf = ncm.lfMessageFont;
  if (!face.empty()) ::lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
  // A negative height asks for the character height rather than the cell height.
  lf.lfHeight = -pixels;
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = italic;
  lf.lfUnderline = underline;
  lf.lfQuality = CLEARTYPE_QUALITY;
  HFONT font = ::CreateFontIndirectW(&lf);
  cache.emplace(key, UniqueFont(font));
  return font;
}

}  // namespace

// The face is cut to LF_FACESIZE - 1 characters so that it fits lfFaceName with its terminator.
void SetFontFace(const std::wstring& face) { g_face = face.substr(0, LF_FACESIZE - 1); }

HFONT FontOfHeight(int pixels, bool bold, bool italic, bool underline) {
  return CachedFont(g_face, pixels, bold, italic, underline);
}

HFONT FontOf(const FontSpec& spec) {
  // Fonts from FontOf are never italic or underlined.
  return CachedFont(spec.face.empty() ? g_face : spec.face, spec.pixels, spec.bold, false, false);
}

HFONT FittingFont(HDC dc, int dpi, const std::wstring& text, SIZE room, const FontSpec& design, bool wrap) {
  constexpr int kSmallestPoints = 7;
  FontSpec spec = design;
  // The floor is 7 pt but never above the design size. For example, at 96 dpi 7 pt is 9 px, so an
  // 8 px design never shrinks and the loop does not run.
  const int smallest = std::min(::MulDiv(kSmallestPoints, dpi, 72), design.pixels);
  const UINT flags = DT_CALCRECT | DT_NOPREFIX | (wrap ? DT_WORDBREAK : DT_SINGLELINE);
  // Pixel steps, not point steps: at 150 % a whole point is a coarse step.
  for (; spec.pixels > smallest; --spec.pixels) {
    HFONT font = FontOf(spec);
    SelectGuard select(dc, font);
    RECT need{0, 0, room.cx, room.cy};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &need, flags);
    // DT_CALCRECT only measures. The first height whose rectangle fits both room.cx and room.cy
    // wins.
    if (need.right - need.left <= room.cx && need.bottom - need.top <= room.cy) return font;
  }
  // If no size above the floor fits, the floor size is returned even though the text may overflow.
  return FontOf(spec);
}

void FillSolid(HDC dc, const RECT& rc, COLORREF color) {
  COLORREF old = ::SetBkColor(dc, color);
  ::ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rc, nullptr, 0, nullptr);
  ::SetBkColor(dc, old);
}

COLORREF Blend(COLORREF a, COLORREF b, int p) {
  // p is the percent of b. For example, Blend(0, 200, 25) gives 50 in each channel.
  auto mix = [p](int x, int y) { return static_cast<BYTE>(x + (y - x) * p / 100); };
  return RGB(mix(GetRValue(a), GetRValue(b)), mix(GetGValue(a), GetGValue(b)), mix(GetBValue(a), GetBValue(b)));
}

void FillVerticalGradient(HDC dc, const RECT& rc, COLORREF top, COLORREF bottom) {
  int h = rc.bottom - rc.top;
  if (h <= 0) return;
  // Bands of two pixels are smooth enough and cheap on every system.
  for (int y = 0; y < h; y += 2) {
    RECT band{rc.left, rc.top + y, rc.right, std::min<LONG>(rc.top + y + 2, rc.bottom)};
    // Each band takes the blend at its top row. With h = 5, the bands at y = 0, 2 and 4 get 0, 50
    // and 100 percent, and the last band is clipped to rc.bottom.
    FillSolid(dc, band, Blend(top, bottom, h > 1 ? y * 100 / (h - 1) : 0));
  }
}

void FrameRect(HDC dc, const RECT& rc, COLORREF color) {
  RECT edges[4] = {{rc.left, rc.top, rc.right, rc.top + 1},
                   {rc.left, rc.bottom - 1, rc.right, rc.bottom},
                   {rc.left, rc.top, rc.left + 1, rc.bottom},
                   {rc.right - 1, rc.top, rc.right, rc.bottom}};
  // The frame lies one pixel inside rc on every edge.
  for (const auto& e : edges) FillSolid(dc, e, color);
}

void RoundRectFill(HDC dc, const RECT& rc, int radius, COLORREF fill, COLORREF border) {
  UniqueBrush brush(::CreateSolidBrush(fill));
  UniquePen pen(::CreatePen(PS_SOLID, 1, border));
  // The guards are declared after the brush and pen, so they deselect them before the brush and
  // pen are destroyed.
  SelectGuard b(dc, brush.get());
  SelectGuard p(dc, pen.get());
  ::RoundRect(dc, rc.left, rc.top, rc.right, rc.bottom, radius, radius);
}

void DrawFocus(HDC dc, const RECT& rc) {
  RECT r = rc;
  ::InflateRect(&r, -3, -3);
  ::SetTextColor(dc, kText);
  ::SetBkColor(dc, RGB(255, 255, 255));
  ::DrawFocusRect(dc, &r);
}

void Text(HDC dc, const std::wstring& text, RECT rc, UINT flags, COLORREF color, HFONT font) {
  SelectGuard f(dc, font);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, color);
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc, flags | DT_NOPREFIX);
}

}  // namespace kx::ui::skin
