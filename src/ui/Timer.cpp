/*
 * Thread timers with no window. SetTimer chooses each id, and a static map from id to Timer lets
 * the shared callback find its object. Disabling kills the timer and erases its entry, and the
 * destructor disables it. Exceptions thrown by handlers go to the Application.
 */
#include "ui/Timer.h"

#include <map>

#include "ui/Application.h"

namespace kx::ui {
namespace {
std::map<UINT_PTR, Timer*>& Timers() {
  static std::map<UINT_PTR, Timer*> timers;
  return timers;
}
}  // namespace

Timer::Timer(UINT intervalMs, std::function<void()> handler) : onTimer(std::move(handler)), interval_(intervalMs) {}

Timer::~Timer() { SetEnabled(false); }

void Timer::SetEnabled(bool enabled) {
  if (enabled == Enabled()) return;
  if (enabled) {
    id_ = ::SetTimer(nullptr, 0, interval_, Proc);
    // When SetTimer fails, id_ stays 0, so Enabled() reports false.
    if (id_) Timers()[id_] = this;
  } else {
    ::KillTimer(nullptr, id_);
    Timers().erase(id_);
    id_ = 0;
  }
}

void Timer::SetInterval(UINT intervalMs) {
  interval_ = intervalMs;
  // A running timer is restarted to take the new interval and gets a new id.
  if (Enabled()) {
    SetEnabled(false);
    SetEnabled(true);
  }
}

void CALLBACK Timer::Proc(HWND, UINT, UINT_PTR id, DWORD) {
  auto it = Timers().find(id);
  // An id no longer in the map, for example one killed with its message already queued, is
  // ignored.
  if (it == Timers().end() || !it->second->onTimer) return;
  // An error ends this event only; the application reports it, as for any handler.
  try {
    it->second->onTimer();
  } catch (const std::exception& e) {
    Application::Instance().HandleException(ExceptionText(e));
  }
}

}  // namespace kx::ui
