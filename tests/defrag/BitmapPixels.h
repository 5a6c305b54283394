// Reads a bitmap handle's pixels once, for checking what was painted.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "platform/Handles.h"

namespace kx {

// Copies a bitmap's pixels once, at construction, into one 32-bit value per pixel, so At can read
// any pixel's colour later without touching the bitmap again.
struct BitmapPixels {
  explicit BitmapPixels(HBITMAP bitmap) {
    BITMAP info{};
    ::GetObjectW(bitmap, sizeof info, &info);
    width = info.bmWidth;
    height = info.bmHeight;
    BITMAPINFO header{};
    // The negative height asks for top-down rows, so row 0 of the vector is the image's top line
    // and At(x, y) uses screen coordinates.
    header.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB};
    pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    UniqueMemDc dc(::CreateCompatibleDC(nullptr));
    ::GetDIBits(dc.get(), bitmap, 0, static_cast<UINT>(height), pixels.data(), &header, DIB_RGB_COLORS);
  }
  COLORREF At(int x, int y) const {
    const std::uint32_t v = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x];
    // Each pixel arrives as 0x00RRGGBB while COLORREF holds 0x00BBGGRR, so the channels are
    // swapped: 0x00FF0000 becomes RGB(255, 0, 0).
    return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  }
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

}  // namespace kx
