// The program's one skin: colours, fonts and the few drawing primitives every
// control shares. All painting goes through here so the look stays consistent.
#pragma once

#include <windows.h>

#include <string>

namespace kx::ui::skin {

// Palette (COLORREF, 0x00BBGGRR).
inline constexpr COLORREF kCaptionTop = RGB(24, 58, 102);
inline constexpr COLORREF kCaptionBottom = RGB(37, 99, 168);
inline constexpr COLORREF kCaptionText = RGB(255, 255, 255);
inline constexpr COLORREF kFrame = RGB(20, 44, 78);
inline constexpr COLORREF kPanel = RGB(255, 255, 255);
inline constexpr COLORREF kPage = RGB(240, 244, 250);
inline constexpr COLORREF kText = RGB(28, 38, 54);
inline constexpr COLORREF kMutedText = RGB(96, 108, 126);
inline constexpr COLORREF kDisabledText = RGB(150, 158, 170);
inline constexpr COLORREF kAccent = RGB(37, 125, 230);
inline constexpr COLORREF kAccentDark = RGB(24, 92, 180);
inline constexpr COLORREF kButtonTop = RGB(252, 253, 255);
inline constexpr COLORREF kButtonBottom = RGB(222, 231, 243);
inline constexpr COLORREF kButtonBorder = RGB(142, 164, 196);
inline constexpr COLORREF kFocus = RGB(37, 125, 230);
inline constexpr COLORREF kTrack = RGB(214, 222, 234);
inline constexpr COLORREF kGaugeTop = RGB(88, 190, 120);
inline constexpr COLORREF kGaugeBottom = RGB(38, 150, 84);
inline constexpr COLORREF kTabActive = RGB(255, 255, 255);
inline constexpr COLORREF kTabInactive = RGB(214, 224, 238);
inline constexpr COLORREF kStatusStrip = RGB(226, 233, 243);

inline constexpr int kCaptionHeight = 30;
inline constexpr int kBorder = 1;

// The message font of the system (Segoe UI on Windows, Tahoma under Wine),
// at the given point size and weight on a window at dpi (the window's Dpi()).
// Cached; never freed by callers.
HFONT FontAt(int dpi, int pointSize, bool bold = false, bool italic = false, bool underline = false);
// The same by its character height in pixels: for text that steps down in
// size to fit its box.
HFONT FontOfHeight(int pixels, bool bold = false, bool italic = false, bool underline = false);
// The face of the fonts above; empty (the default) for the system's message
// font. The layouts are measured with each face a system may give.
void SetFontFace(const std::wstring& face);

// A caption's design font: its height in pixels at the window's DPI, and a
// face of its own where the design asks for one (empty: the skin's face).
struct FontSpec {
  int pixels = 12;
  bool bold = false;
  std::wstring face;
};
HFONT FontOf(const FontSpec& spec);
// The design font where the text fits room (wrapped at room's width when wrap
// is set), else the largest smaller one that does, in pixel steps down to
// 7 points at dpi: a wider system font or a coarse scaling gets a smaller
// caption, never a cut one.
HFONT FittingFont(HDC dc, int dpi, const std::wstring& text, SIZE room, const FontSpec& design, bool wrap = false);

void FillSolid(HDC dc, const RECT& rc, COLORREF color);
void FillVerticalGradient(HDC dc, const RECT& rc, COLORREF top, COLORREF bottom);
void FrameRect(HDC dc, const RECT& rc, COLORREF color);
void RoundRectFill(HDC dc, const RECT& rc, int radius, COLORREF fill, COLORREF border);
void DrawFocus(HDC dc, const RECT& rc);
// Draws text with the given flags (DT_*), transparent background.
void Text(HDC dc, const std::wstring& text, RECT rc, UINT flags, COLORREF color, HFONT font);
COLORREF Blend(COLORREF a, COLORREF b, int percentOfB);

}  // namespace kx::ui::skin
