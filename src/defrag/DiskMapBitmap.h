// The off-screen disk map: a 32-bit DIB section the library's thread paints and
// the GUI thread clears and copies. Every access takes the map's own lock, so
// callers never hold it themselves.
#pragma once

#include <windows.h>

#include <mutex>
#include <span>

#include "defrag/DefragMessages.h"
#include "defrag/DiskMapGeometry.h"
#include "platform/Handles.h"

namespace kx {

class DiskMapBitmap {
 public:
  // A black map of width x height pixels. Throws std::runtime_error when GDI
  // cannot create it.
  DiskMapBitmap(int width, int height);
  ~DiskMapBitmap();
  DiskMapBitmap(const DiskMapBitmap&) = delete;
  DiskMapBitmap& operator=(const DiskMapBitmap&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }

  // Sets the pen to colour, then draws each segment with move-to / line-to (end
  // points not painted). The pen keeps its colour for later clears.
  bool Draw(std::span<const MapSegment> segments, const DiskMapColor& colour);

  // Black brush, rectangle (0, 0)-(W, H) with the current pen: the map turns
  // black, its one-pixel border in the colour of the last draw. False when GDI
  // failed.
  bool Clear();

  // A copy of the whole map for a picture control; null when GDI failed.
  UniqueBitmap Copy() const;

  // The map stretched onto (x, y, width, height) of dc.
  bool CopyTo(HDC dc, int x, int y, int width, int height) const;

  // The colour of one pixel (black outside the map).
  COLORREF Pixel(int x, int y) const;

 private:
  int width_;
  int height_;
  mutable std::mutex lock_;
  UniqueMemDc dc_;
  UniqueBitmap bitmap_;
  std::uint32_t* bits_ = nullptr;  // top-down rows of 0x00RRGGBB
  UniquePen pen_;
  COLORREF penColour_ = RGB(0, 0, 0);
  HGDIOBJ originalBitmap_ = nullptr;
  HGDIOBJ originalPen_ = nullptr;
  HGDIOBJ originalBrush_ = nullptr;
};

}  // namespace kx
