// RAII owners for Win32 handles: one template, one alias per handle kind.
#pragma once

#include <windows.h>

#include <utility>

namespace kx {

template <typename T, T Invalid, auto Close>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(T h) : h_(h) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, Invalid)) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(std::exchange(o.h_, Invalid));
    return *this;
  }
  ~UniqueHandle() { reset(); }

  T get() const { return h_; }
  explicit operator bool() const { return h_ != Invalid; }
  T release() { return std::exchange(h_, Invalid); }
  void reset(T h = Invalid) {
    if (h_ != Invalid) Close(h_);
    h_ = h;
  }
  // For out-parameters: frees the current handle and hands out its slot.
  T* put() {
    reset();
    return &h_;
  }

 private:
  T h_ = Invalid;
};

namespace detail {
inline void CloseKernel(HANDLE h) { ::CloseHandle(h); }
inline void CloseFind(HANDLE h) { ::FindClose(h); }
inline void CloseKey(HKEY h) { ::RegCloseKey(h); }
inline void DeleteGdi(HGDIOBJ h) { ::DeleteObject(h); }
inline void DeleteBitmap(HBITMAP h) { ::DeleteObject(h); }
inline void DeleteFont(HFONT h) { ::DeleteObject(h); }
inline void DeleteBrush(HBRUSH h) { ::DeleteObject(h); }
inline void DeletePen(HPEN h) { ::DeleteObject(h); }
inline void DeleteRgn(HRGN h) { ::DeleteObject(h); }
inline void DeleteMemDc(HDC h) { ::DeleteDC(h); }
inline void FreeLib(HMODULE h) { ::FreeLibrary(h); }
inline void DestroyIconHandle(HICON h) { ::DestroyIcon(h); }
}  // namespace detail

using UniqueKernelHandle = UniqueHandle<HANDLE, nullptr, detail::CloseKernel>;
// CreateFile and FindFirstFile report failure as INVALID_HANDLE_VALUE, not null.
using UniqueFileHandle = UniqueHandle<HANDLE, INVALID_HANDLE_VALUE, detail::CloseKernel>;
using UniqueFindHandle = UniqueHandle<HANDLE, INVALID_HANDLE_VALUE, detail::CloseFind>;
using UniqueKey = UniqueHandle<HKEY, nullptr, detail::CloseKey>;
using UniqueBitmap = UniqueHandle<HBITMAP, nullptr, detail::DeleteBitmap>;
using UniqueFont = UniqueHandle<HFONT, nullptr, detail::DeleteFont>;
using UniqueBrush = UniqueHandle<HBRUSH, nullptr, detail::DeleteBrush>;
using UniquePen = UniqueHandle<HPEN, nullptr, detail::DeletePen>;
using UniqueRgn = UniqueHandle<HRGN, nullptr, detail::DeleteRgn>;
using UniqueMemDc = UniqueHandle<HDC, nullptr, detail::DeleteMemDc>;
using UniqueModule = UniqueHandle<HMODULE, nullptr, detail::FreeLib>;
using UniqueIcon = UniqueHandle<HICON, nullptr, detail::DestroyIconHandle>;

// A window DC from GetDC, given back with ReleaseDC.
class WindowDc {
 public:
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
  SelectGuard(HDC dc, HGDIOBJ obj) : dc_(dc), old_(::SelectObject(dc, obj)) {}
  SelectGuard(const SelectGuard&) = delete;
  SelectGuard& operator=(const SelectGuard&) = delete;
  ~SelectGuard() { ::SelectObject(dc_, old_); }

 private:
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace kx
