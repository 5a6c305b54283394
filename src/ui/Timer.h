// A timer whose event runs on the GUI thread (a thread timer, dispatched by the
// message loop like WM_TIMER of a window).
#pragma once

#include <windows.h>

#include <functional>

namespace kx::ui {

class Timer {
 public:
  Timer(UINT intervalMs, std::function<void()> onTimer);
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

  bool Enabled() const { return id_ != 0; }
  void SetEnabled(bool enabled);
  UINT Interval() const { return interval_; }
  void SetInterval(UINT intervalMs);
  std::function<void()> onTimer;

 private:
  static void CALLBACK Proc(HWND, UINT, UINT_PTR id, DWORD);
  UINT interval_;
  UINT_PTR id_ = 0;
};

}  // namespace kx::ui
