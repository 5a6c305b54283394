// RAII owners for Win32 handles: one template, one alias per handle kind.
#pragma once

#include <windows.h>

#include <utility>

namespace kx {

// Traits give the handle type, its "no handle" value and how to free it.
template <typename Traits>
class UniqueHandle {
 public:
  using T = typename Traits::Type;
  UniqueHandle() = default;
  explicit UniqueHandle(T h) : h_(h) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  // The source is left holding the invalid value, so its destructor frees nothing.
  UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, Traits::Invalid())) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    // reset frees the handle held so far before taking over the source's.
    if (this != &o) reset(std::exchange(o.h_, Traits::Invalid()));
    return *this;
  }
  ~UniqueHandle() { reset(); }

  T get() const { return h_; }
  // Compares with the traits' own invalid value: null for most kinds, INVALID_HANDLE_VALUE for
  // file and find handles.
  explicit operator bool() const { return h_ != Traits::Invalid(); }
  // Ownership passes to the caller, who must free the handle; this object is left empty.
  T release() { return std::exchange(h_, Traits::Invalid()); }
  // A default-built or released object never calls the close function.
  void reset(T h = Traits::Invalid()) {
    if (h_ != Traits::Invalid()) Traits::Close(h_);
    h_ = h;
  }
  // For out-parameters: frees the current handle and hands out its slot.
  T* put() {
    // Freeing first keeps the old handle from leaking when the call writes into the slot.
    reset();
    return &h_;
  }

 private:
  T h_ = Traits::Invalid();
};

namespace detail {
// The close function is a template argument, so each alias is its own type and the owner stores
// only the handle, no deleter.
template <typename H, auto CloseFn>
struct NullTraits {
  using Type = H;
  static H Invalid() { return nullptr; }
  static void Close(H h) { CloseFn(h); }
};
// CreateFile and FindFirstFile report failure as INVALID_HANDLE_VALUE, not null.
template <auto CloseFn>
struct InvalidValueTraits {
  using Type = HANDLE;
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { CloseFn(h); }
};
inline void CloseKernel(HANDLE h) { ::CloseHandle(h); }
inline void CloseFind(HANDLE h) { ::FindClose(h); }
inline void CloseKey(HKEY h) { ::RegCloseKey(h); }
// DeleteObject frees any GDI object kind, so one template serves bitmaps, fonts, brushes, pens and
// regions.
template <typename G>
void DeleteGdiObject(G h) {
  ::DeleteObject(h);
}
inline void DeleteMemoryDc(HDC h) { ::DeleteDC(h); }
inline void ReleaseModuleHandle(HMODULE h) { ::FreeLibrary(h); }
inline void DestroyIconHandle(HICON h) { ::DestroyIcon(h); }
inline void DestroyMenuHandle(HMENU h) { ::DestroyMenu(h); }
inline void UnhookHook(HHOOK h) { ::UnhookWindowsHookEx(h); }
}  // namespace detail

using UniqueKernelHandle = UniqueHandle<detail::NullTraits<HANDLE, detail::CloseKernel>>;
using UniqueFileHandle = UniqueHandle<detail::InvalidValueTraits<detail::CloseKernel>>;
using UniqueFindHandle = UniqueHandle<detail::InvalidValueTraits<detail::CloseFind>>;
using UniqueKey = UniqueHandle<detail::NullTraits<HKEY, detail::CloseKey>>;
using UniqueBitmap = UniqueHandle<detail::NullTraits<HBITMAP, detail::DeleteGdiObject<HBITMAP>>>;
using UniqueFont = UniqueHandle<detail::NullTraits<HFONT, detail::DeleteGdiObject<HFONT>>>;
using UniqueBrush = UniqueHandle<detail::NullTraits<HBRUSH, detail::DeleteGdiObject<HBRUSH>>>;
using UniquePen = UniqueHandle<detail::NullTraits<HPEN, detail::DeleteGdiObject<HPEN>>>;
using UniqueRgn = UniqueHandle<detail::NullTraits<HRGN, detail::DeleteGdiObject<HRGN>>>;
using UniqueMemDc = UniqueHandle<detail::NullTraits<HDC, detail::DeleteMemoryDc>>;
using UniqueModule = UniqueHandle<detail::NullTraits<HMODULE, detail::ReleaseModuleHandle>>;
using UniqueIcon = UniqueHandle<detail::NullTraits<HICON, detail::DestroyIconHandle>>;
using UniqueMenu = UniqueHandle<detail::NullTraits<HMENU, detail::DestroyMenuHandle>>;
using UniqueHook = UniqueHandle<detail::NullTraits<HHOOK, detail::UnhookHook>>;

// A window DC from GetDC, given back with ReleaseDC.
class WindowDc {
 public:
  // GetDC may return null, and then nothing is released; hwnd_ is kept because ReleaseDC needs the
  // same window.
  explicit WindowDc(HWND hwnd) : hwnd_(hwnd), dc_(::GetDC(hwnd)) {}
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  ~WindowDc() {
    if (dc_) ::ReleaseDC(hwnd_, dc_);
  }
  HDC get() const { return dc_; }

 private:
  HWND hwnd_;
  HDC dc_;
};

// Selects a GDI object into a DC for the lifetime of the guard.
class SelectGuard {
 public:
  // SelectObject returns the object it replaced, which the destructor selects back. A GDI object
  // must not be deleted while selected, so declare the guard after the owner of the object it
  // selects, so that the guard is destroyed first.
  SelectGuard(HDC dc, HGDIOBJ obj) : dc_(dc), old_(::SelectObject(dc, obj)) {}
  SelectGuard(const SelectGuard&) = delete;
  SelectGuard& operator=(const SelectGuard&) = delete;
  ~SelectGuard() { ::SelectObject(dc_, old_); }

 private:
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace kx
