/*
 * Owns the disk map, a 32-bit top-down DIB section selected into a memory DC, along with a pen
 * cached by its colour. Draw, Clear, Copy, CopyTo and Pixel each take lock_, so the library's
 * drawing thread and the GUI thread never use the DC or the bits at once. The constructor selects
 * the bitmap, pen and black brush into the DC and keeps what each replaced. The destructor selects
 * those back so the bitmap and pen are no longer selected when their own members are destroyed.
 */
#include "defrag/DiskMapBitmap.h"

#include <cstring>
#include <stdexcept>

namespace kx {

namespace {

BITMAPINFO TopDownInfo(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // negative: rows run top-down in memory
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

}  // namespace

DiskMapBitmap::DiskMapBitmap(int width, int height) : width_(width), height_(height) {
  // Sizes are checked before anything is allocated.
  if (width <= 0 || height <= 0) throw std::runtime_error("The disk map needs a positive size.");
  dc_.reset(::CreateCompatibleDC(nullptr));
  BITMAPINFO info = TopDownInfo(width, height);
  void* bits = nullptr;
  bitmap_.reset(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  pen_.reset(::CreatePen(PS_SOLID, 1, penColour_));
  // Any failure throws; the members already built are destroyed by their own destructors, because
  // ~DiskMapBitmap does not run for a throwing constructor.
  if (!dc_ || !bitmap_ || !bits || !pen_) throw std::runtime_error("Could not create the disk map bitmap.");
  bits_ = static_cast<std::uint32_t*>(bits);
  // Zero bytes are black, at 4 bytes per pixel.
  std::memset(bits_, 0, static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  originalBitmap_ = ::SelectObject(dc_.get(), bitmap_.get());
  originalPen_ = ::SelectObject(dc_.get(), pen_.get());
  originalBrush_ = ::SelectObject(dc_.get(), ::GetStockObject(BLACK_BRUSH));
}

DiskMapBitmap::~DiskMapBitmap() {
  // Objects selected into a DC cannot be deleted: hand the DC its own back first.
  ::SelectObject(dc_.get(), originalBrush_);
  ::SelectObject(dc_.get(), originalPen_);
  ::SelectObject(dc_.get(), originalBitmap_);
}

bool DiskMapBitmap::Draw(std::span<const MapSegment> segments, const DiskMapColor& colour) {
  // The wanted colour is compared with the cached one, so a new pen is created only when the
  // colour changes.
  const COLORREF wanted = RGB(colour.red, colour.green, colour.blue);
  std::lock_guard guard(lock_);
  if (wanted != penColour_) {
    UniquePen pen(::CreatePen(PS_SOLID, 1, wanted));
    // On failure the old pen and its colour stay in place.
    if (!pen) return false;
    ::SelectObject(dc_.get(), pen.get());
    pen_ = std::move(pen);  // the old pen is no longer selected, so it can go
    penColour_ = wanted;
  }
  bool ok = true;
  for (const MapSegment& s : segments) {
    // The call comes before "&& ok", so every segment is still drawn after a failure, and a single
    // failure makes the result false.
    ok = ::MoveToEx(dc_.get(), s.x1, s.y1, nullptr) && ok;
    ok = ::LineTo(dc_.get(), s.x2, s.y2) && ok;
  }
  return ok;
}

bool DiskMapBitmap::Clear() {
  std::lock_guard guard(lock_);
  ::SelectObject(dc_.get(), ::GetStockObject(BLACK_BRUSH));
  // The rectangle is filled with the black brush and outlined with whatever pen is selected.
  return ::Rectangle(dc_.get(), 0, 0, width_, height_) != FALSE;
}

UniqueBitmap DiskMapBitmap::Copy() const {
  BITMAPINFO info = TopDownInfo(width_, height_);
  void* bits = nullptr;
  UniqueBitmap copy(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  // The copy is created before the lock is taken, so the allocation does not block drawing.
  if (!copy || !bits) return {};
  std::lock_guard guard(lock_);
  ::GdiFlush();  // drawing may still be batched
  std::memcpy(bits, bits_, static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
  return copy;
}

bool DiskMapBitmap::CopyTo(HDC dc, int x, int y, int width, int height) const {
  std::lock_guard guard(lock_);
  // COLORONCOLOR drops rows and columns when shrinking instead of blending them, so the map's
  // colours stay unmixed; the caller's mode is restored afterwards.
  const int oldMode = ::SetStretchBltMode(dc, COLORONCOLOR);
  const bool ok = ::StretchBlt(dc, x, y, width, height, dc_.get(), 0, 0, width_, height_, SRCCOPY) != FALSE;
  ::SetStretchBltMode(dc, oldMode);
  return ok;
}

COLORREF DiskMapBitmap::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return RGB(0, 0, 0);
  std::lock_guard guard(lock_);
  ::GdiFlush();
  // Rows run top-down at width pixels each: (3, 2) on a map 100 wide is element 203.
  const std::uint32_t v = bits_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + x];
  // The bits hold 0x00RRGGBB while a COLORREF stores 0x00BBGGRR, so the channels are unpacked and
  // rebuilt with RGB.
  return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

}  // namespace kx
